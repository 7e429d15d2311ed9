#include "pixshow/picture_library.hpp"

#include <gmodule.h>
#include <vips/vips.h>

#include <cstdlib>

#include "pixshow/vips_objects.hpp"

namespace {

void block_loaders() {
  vips_block_untrusted_set(TRUE);
  vips_operation_block_set("VipsForeignLoadSvg", FALSE);
  vips_operation_block_set("VipsForeignLoadJxl", FALSE);
}

// libvips's optional modules (HEIF and AVIF, JPEG XL, PDF, slides, and the
// ImageMagick bridge) take as long to open as the rest of its start and
// bring their own libraries, so libvips starts without them and they are
// opened, as libvips itself would open them, only when a picture comes
// that no built-in loader reads.
bool modules_open = false;

void open_modules() {
  modules_open = true;
  const std::string version =
      std::to_string(vips_version(0)) + "." + std::to_string(vips_version(1));
  // The folders libvips's start opens: its modules, then plugins of the same kind.
  for (const char* kind : {"/vips-modules-", "/vips-plugins-"}) {
    const std::string folder = VIPS_LIBRARY_FOLDER + std::string(kind) + version;
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (dir == nullptr) continue;
    while (const gchar* name = g_dir_read_name(dir)) {
      if (!g_str_has_suffix(name, "." G_MODULE_SUFFIX)) continue;
      gchar* path = g_build_filename(folder.c_str(), name, nullptr);
      // Opening runs the module's g_module_check_init, which adds its loaders.
      if (GModule* module = g_module_open(path, G_MODULE_BIND_LAZY)) {
        g_module_make_resident(module);
      }
      g_free(path);
    }
    g_dir_close(dir);
  }
  // The modules' loaders come under the same policy.
  block_loaders();
}

const char* find_loader(const picture_source& source) {
  const char* name = vips_foreign_find_load_buffer(source.data(), source.size());
  vips_error_clear();
  return name;
}

}  // namespace

bool start_picture_library(const char* program, std::string& reason) {
  // libvips opens its modules from the folder below $VIPSHOME while it
  // starts: a home without one keeps them closed (open_modules opens them
  // later).  A VIPSHOME of the user's own is left alone, modules and all.
  const bool own_home = std::getenv("VIPSHOME") != nullptr;
  if (!own_home) setenv("VIPSHOME", "/nonexistent", 1);
  const int status = VIPS_INIT(program);
  if (!own_home) unsetenv("VIPSHOME");
  modules_open = own_home;
  if (status != 0) {
    reason = vips_reason();
    return false;
  }
  block_loaders();
  // Each picture is read once: nothing to gain from keeping results.
  vips_cache_set_max(0);
  // Two workers decode and resample as fast as one per core, and each more
  // keeps a malloc arena of its own (docs/design.md).  VIPS_CONCURRENCY,
  // where the user sets it, has the last word.
  if (std::getenv("VIPS_CONCURRENCY") == nullptr) vips_concurrency_set(2);
  return true;
}

std::string loader_for(const picture_source& source) {
  const char* name = find_loader(source);
  if (name == nullptr && !modules_open) {
    open_modules();
    name = find_loader(source);
  }
  if (name == nullptr) throw picture_error("not a picture in a format pixshow reads");
  return name;
}

bool draws_vectors(const std::string& loader) {
  return loader.starts_with("VipsForeignLoadSvg");
}
