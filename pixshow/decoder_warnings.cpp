#include "pixshow/decoder_warnings.hpp"

#include <algorithm>
#include <string_view>

namespace {

constexpr const char* general_complaint = "the decoder reported errors";

// More than this many distinct complaints say nothing more.
constexpr std::size_t max_warnings = 8;

}  // namespace

decoder_warnings::decoder_warnings() {
  handler_ = g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING),
                               &decoder_warnings::collect, &warnings_);
}

decoder_warnings::~decoder_warnings() {
  g_log_remove_handler("VIPS", handler_);
}

std::vector<std::string> decoder_warnings::take() {
  std::stable_partition(warnings_.begin(), warnings_.end(),
                        [](const std::string& w) { return w != general_complaint; });
  return std::move(warnings_);
}

// A message may carry the lines of the ones before it (libvips passes on
// its error buffer, which grows with each complaint): each line is taken
// by itself, without the loader's name before it ("VipsJpeg: "); the count
// that some loaders add ("read gave 2 warnings") is only the general
// complaint.
void decoder_warnings::collect(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
  auto* warnings = static_cast<std::vector<std::string>*>(data);
  const std::string_view all = message != nullptr ? message : "";
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    std::string text(all.substr(start, end - start));
    start = end + 1;
    if (text.starts_with("Vips")) {
      if (const std::size_t colon = text.find(": "); colon != std::string::npos) {
        text.erase(0, colon + 2);
      }
    }
    if (text.starts_with("read gave ")) text = general_complaint;
    if (text.empty() || std::find(warnings->begin(), warnings->end(), text) != warnings->end()) {
      continue;
    }
    if (warnings->size() < max_warnings) warnings->push_back(std::move(text));
  }
}
