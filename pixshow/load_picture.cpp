#include "pixshow/load_picture.hpp"

#include <fcntl.h>
#include <gmodule.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "pixmap.hpp"
#include "pixshow/pnm_header.hpp"
#include "pixshow/svg_references.hpp"

namespace {

// ---- libvips objects and messages ---------------------------------------

struct unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using image_ptr = std::unique_ptr<VipsImage, unref>;

// libvips's last error, one line, and the error buffer cleared.
std::string vips_reason() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Several lines name the same failure from the inside out: the first says it best.
  if (const std::size_t line = text.find('\n'); line != std::string::npos) text.resize(line);
  return text.empty() ? "libvips could not read it" : text;
}

// `image` is read after the call that fills it: it is taken by reference,
// since the order in which a call's arguments are evaluated is unspecified.
image_ptr checked(int status, VipsImage*& image) {
  if (status != 0 || image == nullptr) {
    if (image != nullptr) g_object_unref(image);
    throw picture_error(vips_reason());
  }
  return image_ptr(image);
}

// The image that a libvips operation makes: `run` gets the place for it and
// returns the operation's status.  The status is known before the place is
// read (as arguments of one call, the two would be read in either order,
// and the place perhaps before the operation filled it).
template <class Operation>
image_ptr made(Operation run) {
  VipsImage* out = nullptr;
  const int status = run(&out);
  return checked(status, out);
}

// The decoders' warnings during one load, collected instead of printed.
class warning_catcher {
 public:
  warning_catcher() {
    handler_ = g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING),
                                 &warning_catcher::collect, &warnings_);
  }
  ~warning_catcher() { g_log_remove_handler("VIPS", handler_); }
  warning_catcher(const warning_catcher&) = delete;
  warning_catcher& operator=(const warning_catcher&) = delete;
  std::vector<std::string> take() {
    // The general complaint last, after the ones that say what went wrong.
    std::stable_partition(warnings_.begin(), warnings_.end(),
                          [](const std::string& w) { return w != "the decoder reported errors"; });
    return std::move(warnings_);
  }

 private:
  // Each distinct complaint once, without the loader's name before it; the
  // count that some loaders add ("read gave 2 warnings") says nothing more.
  static void collect(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
    auto* warnings = static_cast<std::vector<std::string>*>(data);
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.starts_with("Vips")) {
      if (const std::size_t colon = text.find(": "); colon != std::string::npos) {
        text.erase(0, colon + 2);
      }
    }
    if (text.starts_with("read gave ")) text = "the decoder reported errors";
    if (std::find(warnings->begin(), warnings->end(), text) != warnings->end()) return;
    if (warnings->size() < 8) warnings->push_back(text);
  }
  guint handler_ = 0;
  std::vector<std::string> warnings_;
};

// ---- where the bytes come from -------------------------------------------

struct source {
  std::string path;              // a file; empty for standard input
  std::vector<char> bytes;       // standard input, read whole
  std::string_view head;         // the first bytes, to recognise the format
  std::vector<char> head_bytes;  // their storage for a file
};

std::string system_error(int error) {
  return std::strerror(error);
}

// No picture pixshow shows takes more bytes than this as a file.
constexpr std::size_t max_file_bytes = std::size_t{1} << 30;

// Reads all of `fd`, growing as the data arrives.
std::vector<char> read_all(int fd) {
  std::vector<char> bytes;
  std::size_t used = 0;
  for (;;) {
    if (used >= max_file_bytes) throw picture_error("more than 1 GiB of data");
    if (bytes.size() - used < 65536) {
      bytes.resize(
          std::min(std::max<std::size_t>(bytes.size() * 2, 1 << 16), max_file_bytes + 65536));
    }
    const ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw picture_error(system_error(errno));
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  return bytes;
}

constexpr std::size_t head_size = 4096;

source open_source(const std::string& path) {
  source s;
  if (path == "-") {
    s.bytes = read_all(STDIN_FILENO);
    if (s.bytes.empty()) throw picture_error("empty file");
    s.head = std::string_view(s.bytes.data(), std::min(s.bytes.size(), head_size));
    return s;
  }
  s.path = path;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw picture_error(system_error(errno));
  struct stat info {};
  const bool ok = fstat(fd, &info) == 0;
  const int stat_error = errno;
  if (!ok) {
    close(fd);
    throw picture_error(system_error(stat_error));
  }
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    throw picture_error("is a directory");
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    throw picture_error("not a regular file");
  }
  if (info.st_size == 0) {
    close(fd);
    throw picture_error("empty file");
  }
  s.head_bytes.resize(head_size);
  ssize_t n;
  do {
    n = pread(fd, s.head_bytes.data(), head_size, 0);
  } while (n < 0 && errno == EINTR);
  const int read_error = errno;
  close(fd);
  if (n < 0) throw picture_error(system_error(read_error));
  s.head_bytes.resize(static_cast<std::size_t>(n));
  s.head = std::string_view(s.head_bytes.data(), s.head_bytes.size());
  return s;
}

void check_pixels(std::uint64_t width, std::uint64_t height, std::uint64_t limit) {
  if (width * height > limit) {
    throw picture_error(std::to_string(width) + " x " + std::to_string(height) +
                        " pixels is more than the limit of " + std::to_string(limit) +
                        " (--max-pixels raises it)");
  }
}

// ---- PBM, PGM and PPM: this project's reader -------------------------------

image_ptr read_netpbm(const source& s, const load_settings& settings) {
  const auto header = read_pnm_header(s.head);
  if (header) check_pixels(header->width, header->height, settings.max_pixels);
  int cols = 0, rows = 0;
  std::uint32_t maxval = 0;
  pixel_image image;
  try {
    pm_stream_ptr input(s.path.empty() ? pm_openmem(s.bytes.data(), s.bytes.size())
                                       : pm_openr(s.path.c_str()));
    image = ppm_readppm(input.get(), &cols, &rows, &maxval);
  } catch (const pm_failure& failure) {
    // The reader's message, without the program's name before it.
    std::string text = failure.what();
    const std::string prefix = std::string(pm_program_name()) + ": ";
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    throw picture_error(text);
  }
  if (cols == 0 || rows == 0) throw picture_error("the picture has no pixels");
  check_pixels(static_cast<std::uint64_t>(cols), static_cast<std::uint64_t>(rows),
               settings.max_pixels);
  image_ptr memory(vips_image_new_memory());
  const std::size_t pixels = image.pixels();
  auto* rgb = static_cast<std::uint8_t*>(vips_malloc(nullptr, pixels * 3));
  if (rgb == nullptr) throw std::bad_alloc();
  for (int r = 0; r < rows; ++r) {
    const pixel_triple* row = image[static_cast<std::size_t>(r)];
    std::uint8_t* out = rgb + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) * 3;
    for (int c = 0; c < cols; ++c) {
      const pixel_triple& p = row[c];
      out[3 * c] = static_cast<std::uint8_t>((std::uint64_t{p.r} * 255 + maxval / 2) / maxval);
      out[3 * c + 1] = static_cast<std::uint8_t>((std::uint64_t{p.g} * 255 + maxval / 2) / maxval);
      out[3 * c + 2] = static_cast<std::uint8_t>((std::uint64_t{p.b} * 255 + maxval / 2) / maxval);
    }
  }
  VipsImage* wrapped =
      vips_image_new_from_memory(rgb, pixels * 3, cols, rows, 3, VIPS_FORMAT_UCHAR);
  if (wrapped == nullptr) {
    g_free(rgb);
    throw picture_error(vips_reason());
  }
  // The pixels belong to the image from now on.
  g_signal_connect(wrapped, "postclose",
                   G_CALLBACK(+[](VipsImage*, gpointer data) { g_free(data); }), rgb);
  wrapped->Type = VIPS_INTERPRETATION_sRGB;
  return image_ptr(wrapped);
}

// ---- everything else: libvips ---------------------------------------------

// Loaders that libvips marks untrusted are blocked, but for SVG (read only
// once it is known to refer to no outside file) and JPEG XL (the reference
// decoder).  PBM, PGM and PPM never reach libvips.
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
  block_loaders();
}

const char* find_loader(const source& s) {
  const char* name = s.path.empty() ? vips_foreign_find_load_buffer(s.bytes.data(), s.bytes.size())
                                    : vips_foreign_find_load(s.path.c_str());
  vips_error_clear();
  return name;
}

// The loader libvips picks for the bytes, by their content.
std::string loader_for(const source& s) {
  const char* name = find_loader(s);
  if (name == nullptr && !modules_open) {
    open_modules();
    name = find_loader(s);
  }
  if (name == nullptr) throw picture_error("not a picture in a format pixshow reads");
  return name;
}

void check_svg(const source& s) {
  std::string text;
  if (s.path.empty()) {
    text.assign(s.bytes.data(), s.bytes.size());
  } else {
    const int fd = open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw picture_error(system_error(errno));
    const std::vector<char> bytes = read_all(fd);
    close(fd);
    text.assign(bytes.data(), bytes.size());
  }
  if (auto target = find_outside_reference(text)) {
    throw picture_error("refers to an outside file (" + *target + "), which pixshow does not read");
  }
}

image_ptr header_of(const source& s) {
  VipsImage* image = s.path.empty()
                         ? vips_image_new_from_buffer(s.bytes.data(), s.bytes.size(), "", nullptr)
                         : vips_image_new_from_file(s.path.c_str(), nullptr);
  return checked(0, image);
}

// `profiled`: the picture carries an ICC profile, which libvips's thumbnail
// imports; it exports to sRGB only when told to.  Pictures without one are
// taken as sRGB and left as they are.
image_ptr thumbnail(const source& s, const load_settings& settings, bool profiled) {
  const VipsSize size = settings.enlarge ? VIPS_SIZE_BOTH : VIPS_SIZE_DOWN;
  const char* export_profile = profiled ? "srgb" : nullptr;
  return made([&](VipsImage** out) {
    return s.path.empty()
               ? vips_thumbnail_buffer(const_cast<char*>(s.bytes.data()), s.bytes.size(), out,
                                       settings.box.width, "height", settings.box.height, "size",
                                       size, "fail_on", VIPS_FAIL_ON_NONE, "export_profile",
                                       export_profile, nullptr)
               : vips_thumbnail(s.path.c_str(), out, settings.box.width, "height",
                                settings.box.height, "size", size, "fail_on", VIPS_FAIL_ON_NONE,
                                "export_profile", export_profile, nullptr);
  });
}

// sRGB, 8 bits, three bands: transparency over the background.
loaded_picture to_rgb(image_ptr image, const rgb8& background) {
  if (image->Type != VIPS_INTERPRETATION_sRGB || image->BandFmt != VIPS_FORMAT_UCHAR) {
    image = made([&](VipsImage** out) {
      return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
    });
  }
  if (vips_image_hasalpha(image.get())) {
    VipsArrayDouble* colour = vips_array_double_newv(3, static_cast<double>(background.r),
                                                     static_cast<double>(background.g),
                                                     static_cast<double>(background.b));
    image_ptr flat = made([&](VipsImage** out) {
      const int status = vips_flatten(image.get(), out, "background", colour, nullptr);
      vips_area_unref(VIPS_AREA(colour));
      return status;
    });
    image = std::move(flat);
  }
  if (image->BandFmt != VIPS_FORMAT_UCHAR) {
    image = made([&](VipsImage** out) { return vips_cast_uchar(image.get(), out, nullptr); });
  }
  if (image->Bands > 3) {
    image = made(
        [&](VipsImage** out) { return vips_extract_band(image.get(), out, 0, "n", 3, nullptr); });
  } else if (image->Bands < 3) {
    throw picture_error("its colours could not be turned into RGB");
  }
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(image.get(), &size);
  if (memory == nullptr) throw picture_error(vips_reason());
  loaded_picture picture;
  picture.width = vips_image_get_width(image.get());
  picture.height = vips_image_get_height(image.get());
  picture.rgb.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
  g_free(memory);
  return picture;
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
  return true;
}

loaded_picture load_picture(const std::string& path, const load_settings& settings) {
  warning_catcher warnings;
  const source s = open_source(path);
  image_ptr fitted;
  if (read_pnm_header(s.head) ||
      (s.head.size() >= 2 && s.head[0] == 'P' && s.head[1] >= '1' && s.head[1] <= '6')) {
    image_ptr whole = read_netpbm(s, settings);
    const bool fits = whole->Xsize <= settings.box.width && whole->Ysize <= settings.box.height;
    if (fits && !settings.enlarge) {
      fitted = std::move(whole);
    } else {
      const VipsSize size = settings.enlarge ? VIPS_SIZE_BOTH : VIPS_SIZE_DOWN;
      fitted = made([&](VipsImage** out) {
        return vips_thumbnail_image(whole.get(), out, settings.box.width, "height",
                                    settings.box.height, "size", size, nullptr);
      });
    }
  } else {
    const std::string loader = loader_for(s);
    if (loader.starts_with("VipsForeignLoadSvg")) check_svg(s);
    const image_ptr header = header_of(s);
    check_pixels(static_cast<std::uint64_t>(vips_image_get_width(header.get())),
                 static_cast<std::uint64_t>(vips_image_get_height(header.get())),
                 settings.max_pixels);
    fitted = thumbnail(s, settings, vips_image_get_typeof(header.get(), VIPS_META_ICC_NAME) != 0);
  }
  loaded_picture picture = to_rgb(std::move(fitted), settings.background);
  picture.warnings = warnings.take();
  return picture;
}

loaded_picture shrink_picture(const loaded_picture& picture, pixel_size box) {
  image_ptr memory(vips_image_new_from_memory(picture.rgb.data(), picture.rgb.size(), picture.width,
                                              picture.height, 3, VIPS_FORMAT_UCHAR));
  if (!memory) throw picture_error(vips_reason());
  memory->Type = VIPS_INTERPRETATION_sRGB;
  image_ptr smaller = made([&](VipsImage** out) {
    return vips_thumbnail_image(memory.get(), out, box.width, "height", box.height, "size",
                                VIPS_SIZE_DOWN, nullptr);
  });
  return to_rgb(std::move(smaller), rgb8{});
}
