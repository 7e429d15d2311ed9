#include "pixshow/load_picture.hpp"

#include "pixshow/decoders/picture_format.hpp"
#include "pixshow/vips_reader.hpp"

loaded_picture load_picture(picture_source source, const load_settings& settings) {
  return vips_reader().load(std::move(source), settings);
}

loaded_picture load_picture_file(const std::string& path, const load_settings& settings) {
  return load_picture(read_picture_source(path, starts_pnm), settings);
}
