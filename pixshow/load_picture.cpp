/*
 * Recognises a picture by its first bytes and sends it down one of two paths. Formats with a
 * decoder of pixshow's own are decoded under one shared decode_request, then fitted by
 * fit_decoded_picture. Any other goes to the libvips module, whose result is returned as it comes.
 * Either way the source is given up as soon as its bytes have been handed on or decoded.
 */
#include "pixshow/load_picture.hpp"

#include <cstdint>
#include <string_view>

#include "pixshow/decoders/gif_decoder.hpp"
#include "pixshow/decoders/jpeg_decoder.hpp"
#include "pixshow/decoders/picture_format.hpp"
#include "pixshow/decoders/png_decoder.hpp"
#include "pixshow/decoders/pnm_decoder.hpp"
#include "pixshow/decoders/webp_decoder.hpp"
#include "pixshow/fitting/fit_decoded_picture.hpp"
#include "pixshow/vips_reader.hpp"

namespace {

// The first bytes of the formats that libvips reads and pixshow's own
// decoders do not: what a missing libvips is named for.
bool libvips_format(std::string_view head) {
  // The size test comes first because substr throws when the offset lies past the end: three bytes
  // of data make at(4, ...) false, not an exception.
  const auto at = [&](std::size_t offset, std::string_view magic) {
    return head.size() >= offset + magic.size() && head.substr(offset, magic.size()) == magic;
  };
  // Magics holding a NUL need their length given, since a view made from a bare literal stops at
  // the first one: the JPEG XL box would become an empty view, which matches everything.
  return at(0, std::string_view("II*\0", 4)) || at(0, std::string_view("MM\0*", 4)) ||  // TIFF
         at(4, "ftyp") ||                                                      // HEIF, AVIF
         at(0, "\xFF\x0A") || at(0, std::string_view("\0\0\0\x0CJXL ", 8)) ||  // JPEG XL
         at(0, "<svg") || at(0, "<?xml") || at(0, "\x1F\x8B") ||               // SVG, svgz
         at(0, "%PDF") || at(0, "BM") || at(0, "#?RADIANCE") || at(0, "\x76\x2F\x31\x01");
}

loaded_picture load_with_module(picture_source source, const load_settings& settings) {
  std::string why;
  const vips_reader_calls* vips = open_vips_reader(why);
  if (vips != nullptr) {
    loaded_picture picture;
    if (!vips->load(std::move(source), settings, picture, why)) throw picture_error(why);
    return picture;
  }
  // Reached only when the module did not open, and only to choose the message: `why` matters just
  // for a picture libvips could have read.
  if (!libvips_format(source.view())) {
    throw picture_error("not a picture in a format pixshow reads");
  }
  throw picture_error(
      "this format needs libvips, which is not installed (Debian: apt install libvips42): " + why);
}

}  // namespace

loaded_picture load_picture(picture_source source, const load_settings& settings) {
  const decode_request request{settings.box, settings.enlarge, settings.max_pixels};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(source.data());
  decoded_picture decoded;
  switch (sniff_format(source.view())) {
    case picture_format::pnm:
      // Takes the source itself, not bytes and size, since the rest may still have to come from
      // its descriptor.
      decoded = decode_pnm(source, request);
      break;
    case picture_format::webp:
      decoded = decode_webp(bytes, source.size(), request);
      break;
    case picture_format::gif:
      decoded = decode_gif(bytes, source.size(), request);
      break;
    case picture_format::jpeg:
      decoded = decode_jpeg(bytes, source.size(), request);
      break;
    case picture_format::png:
      decoded = decode_png(bytes, source.size(), request);
      break;
    case picture_format::other:
      return load_with_module(std::move(source), settings);
  }
  source = picture_source();  // the file's bytes are all in the picture now
  return fit_decoded_picture(std::move(decoded), settings);
}

loaded_picture load_picture_file(const std::string& path, const load_settings& settings) {
  return load_picture(read_picture_source(path, starts_pnm), settings);
}
