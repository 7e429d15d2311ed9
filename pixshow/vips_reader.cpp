#include "pixshow/vips_reader.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include "pixmap.hpp"
#include "platform.hpp"

namespace {

// Opened once; a module that failed to open is not tried again.
struct opened_reader {
  const vips_reader_calls* calls = nullptr;
  std::string reason;
};

opened_reader open_reader() {
  opened_reader opened;
  // Beside the program (in the build tree) or in the project's library
  // folder relative to it (once installed), by the program's own path
  // where the kernel tells it; else by name alone, which the dynamic
  // loader looks for in pixshow's run path, naming the same two folders.
  // Nowhere a picture or the environment could name.  (A sanitizer's
  // dlopen looks up names from its own library, without pixshow's run
  // path: hence the full path first.)
  void* module = nullptr;
  const std::string folder = platform::program_folder();
  if (!folder.empty()) {
    for (const std::string& path :
         {folder + "/" + vips_reader_module,
          folder + "/" + PIXSHOW_MODULE_FROM_PROGRAM + "/" + vips_reader_module}) {
      if (access(path.c_str(), F_OK) == 0) {
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        break;
      }
    }
  }
  if (module == nullptr) module = dlopen(vips_reader_module, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    opened.reason = why != nullptr ? why : "cannot open it";
    return opened;
  }
  auto start = reinterpret_cast<vips_reader_start>(dlsym(module, vips_reader_entry));
  if (start == nullptr) {
    opened.reason = std::string(vips_reader_module) + " is not pixshow's libvips module";
    return opened;
  }
  std::string reason;
  opened.calls = start(pm_program_name(), &reason);
  if (opened.calls == nullptr) opened.reason = "cannot start libvips: " + reason;
  return opened;
}

}  // namespace

const vips_reader_calls* open_vips_reader(std::string& why) {
  static const opened_reader opened = open_reader();
  why = opened.reason;
  return opened.calls;
}
