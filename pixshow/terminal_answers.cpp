#include "pixshow/terminal_answers.hpp"

#include <array>
#include <cstddef>

namespace {

constexpr unsigned char esc = 0x1B;
constexpr unsigned char bel = 0x07;
constexpr unsigned char c1_dcs = 0x90;
constexpr unsigned char c1_csi = 0x9B;
constexpr unsigned char c1_osc = 0x9D;
constexpr unsigned char c1_st = 0x9C;

// Parameters beyond these are read and dropped.
constexpr std::size_t max_parameters = 16;
// A parameter saturates here, far above any size that is believed.
constexpr int parameter_ceiling = 1000000000;
// An OSC string longer than this is not an answer to our query.
constexpr std::size_t max_osc_length = 128;

struct control_sequence {
  unsigned char marker = 0;  // '?', '>', '=' or '<' before the parameters, else 0
  unsigned char final = 0;
  std::array<int, max_parameters> parameters{};
  std::size_t count = 0;  // parameters given, empty ones as 0
};

// Reads a CSI whose parameters start at bytes[at].  Returns the index after
// its final byte, or `at` unchanged when the bytes there do not finish one.
std::size_t read_csi(std::string_view bytes, std::size_t at, control_sequence& seq) {
  std::size_t i = at;
  if (i < bytes.size() && bytes[i] >= '<' && bytes[i] <= '?') seq.marker = bytes[i++];
  bool any = false;
  long value = 0;
  for (; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > parameter_ceiling) value = parameter_ceiling;
      any = true;
    } else if (c == ';') {
      if (seq.count < max_parameters) seq.parameters[seq.count] = static_cast<int>(value);
      ++seq.count;
      value = 0;
      any = false;
    } else if (c >= 0x20 && c <= 0x2F) {
      // intermediate bytes: none of our answers has them
    } else if (c >= 0x40 && c <= 0x7E) {
      if (any || seq.count > 0) {
        if (seq.count < max_parameters) seq.parameters[seq.count] = static_cast<int>(value);
        ++seq.count;
      }
      if (seq.count > max_parameters) seq.count = max_parameters;
      seq.final = c;
      return i + 1;
    } else {
      return at;  // cut short by another control or a typed key
    }
  }
  return at;
}

std::optional<pixel_size> believable(int width, int height) {
  if (width < 1 || height < 1 || width > max_answered_size || height > max_answered_size) {
    return std::nullopt;
  }
  return pixel_size{width, height};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One component of "rgb:R/G/B": 1 to 4 hex digits, scaled to 8 bits.
std::optional<std::uint8_t> colour_component(std::string_view digits) {
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    const int v = hex_value(c);
    if (v < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(v);
  }
  const unsigned largest = (1u << (4 * digits.size())) - 1;
  return static_cast<std::uint8_t>((value * 255 + largest / 2) / largest);
}

// "11;rgb:RRRR/GGGG/BBBB" (or "rgba:" with a fourth, ignored component).
std::optional<rgb8> background_colour(std::string_view text) {
  constexpr std::string_view rgb = "11;rgb:";
  constexpr std::string_view rgba = "11;rgba:";
  if (text.starts_with(rgb)) {
    text.remove_prefix(rgb.size());
  } else if (text.starts_with(rgba)) {
    text.remove_prefix(rgba.size());
  } else {
    return std::nullopt;
  }
  std::array<std::uint8_t, 3> values{};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t slash = text.find('/');
    const std::string_view digits =
        k < 2 || slash != std::string_view::npos ? text.substr(0, slash) : text;
    const auto v = colour_component(digits);
    if (!v) return std::nullopt;
    values[k] = *v;
    if (k < 2) {
      if (slash == std::string_view::npos) return std::nullopt;
      text.remove_prefix(slash + 1);
    }
  }
  return rgb8{values[0], values[1], values[2]};
}

void take_csi(const control_sequence& seq, terminal_answers& answers) {
  const auto& p = seq.parameters;
  if (seq.final == 'c' && seq.marker == '?') {
    answers.device_attributes = true;
    answers.sixel = false;
    for (std::size_t k = 1; k < seq.count; ++k) {
      if (p[k] == 4) answers.sixel = true;
    }
  } else if (seq.final == 't' && seq.marker == 0 && seq.count >= 3) {
    if (p[0] == 4) {
      if (auto size = believable(p[2], p[1])) answers.text_area = size;
    } else if (p[0] == 6) {
      if (auto size = believable(p[2], p[1])) answers.cell = size;
    }
  } else if (seq.final == 'S' && seq.marker == '?' && seq.count >= 3 && p[1] == 0) {
    if (p[0] == 2 && seq.count >= 4) {
      if (auto size = believable(p[2], p[3])) answers.max_graphic = size;
    } else if (p[0] == 1 && p[2] >= 1 && p[2] <= max_answered_size) {
      answers.colour_registers = p[2];
    }
  }
}

// Reads an OSC whose text starts at bytes[at]; returns the index after its
// terminator, or `at` when it is not finished or too long.
std::size_t read_osc(std::string_view bytes, std::size_t at, terminal_answers& answers) {
  for (std::size_t i = at; i < bytes.size() && i - at <= max_osc_length; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t end = 0;
    if (c == bel || c == c1_st) {
      end = i + 1;
    } else if (c == esc) {
      if (i + 1 < bytes.size() && bytes[i + 1] == '\\') {
        end = i + 2;
      } else {
        return at;
      }
    } else if (c < 0x20) {
      return at;
    } else {
      continue;
    }
    if (auto colour = background_colour(bytes.substr(at, i - at))) answers.background = colour;
    return end;
  }
  return at;
}

// Reads a DCS whose text starts at bytes[at]: XTVERSION's "> | name" and
// its ST.  Returns the index after ST, or `at` for any other string, one
// not finished, too long, or with a byte that no name has.
std::size_t read_dcs(std::string_view bytes, std::size_t at, terminal_answers& answers) {
  constexpr std::string_view intro = ">|";
  if (bytes.substr(at, intro.size()) != intro) return at;
  const std::size_t name = at + intro.size();
  for (std::size_t i = name; i < bytes.size() && i - name <= max_version_length; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t end = 0;
    if (c == c1_st) {
      end = i + 1;
    } else if (c == esc && i + 1 < bytes.size() && bytes[i + 1] == '\\') {
      end = i + 2;
    } else if (c >= 0x20 && c <= 0x7E) {
      continue;
    } else {
      return at;
    }
    answers.version = std::string(bytes.substr(name, i - name));
    return end;
  }
  return at;
}

}  // namespace

bool names_tmux(std::string_view version) {
  constexpr std::string_view tmux = "tmux";
  return version.starts_with(tmux) && (version.size() == tmux.size() || version[4] == ' ');
}

bool draws_updates_over(std::string_view version) {
  return version.starts_with("XTerm(") || version.starts_with("foot(");
}

terminal_answers parse_terminal_answers(std::string_view bytes) {
  terminal_answers answers;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The kind of string, as its 8-bit introducer.
    unsigned char kind = 0;
    std::size_t body = 0;
    if (c == esc && i + 1 < bytes.size() &&
        (bytes[i + 1] == '[' || bytes[i + 1] == ']' || bytes[i + 1] == 'P')) {
      kind = static_cast<unsigned char>(bytes[i + 1] + 0x40);
      body = i + 2;
    } else if (c == c1_csi || c == c1_osc || c == c1_dcs) {
      kind = c;
      body = i + 1;
    } else {
      ++i;
      continue;
    }
    std::size_t next = body;
    if (kind == c1_csi) {
      control_sequence seq;
      next = read_csi(bytes, body, seq);
      if (next != body) take_csi(seq, answers);
    } else if (kind == c1_osc) {
      next = read_osc(bytes, body, answers);
    } else {
      next = read_dcs(bytes, body, answers);
    }
    // An unfinished sequence is skipped from its first byte on: what cut it
    // short may begin the next answer.
    i = next != body ? next : body;
  }
  return answers;
}
