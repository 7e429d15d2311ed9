#include "pixshow/vips_reader.hpp"

#include <dlfcn.h>

#include "pixmap.hpp"

namespace {

// Opened once; a module that failed to open is not tried again.
struct opened_reader {
  const vips_reader_calls* calls = nullptr;
  std::string reason;
};

opened_reader open_reader() {
  opened_reader opened;
  // By name alone: the dynamic loader looks in pixshow's run path, the
  // folder it was installed with, and nowhere a picture could name.
  void* module = dlopen(vips_reader_module, RTLD_NOW | RTLD_LOCAL);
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
