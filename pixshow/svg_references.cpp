/*
 * Searches SVG text for references that lead out of the file, and returns the first one it meets,
 * shortened for a message. It scans the characters without building an XML tree: a lowercase copy
 * is searched, and the findings are cut from the original at the same offsets. Entity declarations
 * and XInclude are looked for first, then attributes, then CSS url(). The attribute and url()
 * searches share one test of what counts as inside.
 */
#include "pixshow/svg_references.hpp"

#include <algorithm>
#include <cctype>

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Changes byte for byte, so the result has the length of the input and an index into one fits the
// other. The searches depend on this. The unsigned char parameter keeps bytes above 127 valid for
// tolower.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A reference that stays inside the file.
bool is_inside(std::string_view target) {
  while (!target.empty() && is_space(target.front())) target.remove_prefix(1);
  // An empty target counts as inside. The scheme is compared in lower case, so "DATA:" passes as
  // well.
  return target.empty() || target.front() == '#' || lower(target.substr(0, 5)) == "data:";
}

// Keeps at most 60 bytes, and marks a cut with three dots.
std::string shortened(std::string_view target) {
  constexpr std::size_t longest = 60;
  std::string out(target.substr(0, longest));
  if (target.size() > longest) out += "...";
  return out;
}

// Every value of an attribute ending in "href" (href, xlink:href, any
// prefix) or of "src".
std::optional<std::string> outside_attribute(std::string_view svg, const std::string& low) {
  // Works backwards from each '=' to the name and forwards to the value. The search resumes right
  // after the '=', not after the value.
  for (std::size_t at = 0; (at = low.find('=', at)) != std::string::npos; ++at) {
    std::size_t name_end = at;
    while (name_end > 0 && is_space(low[name_end - 1])) --name_end;
    std::size_t name_start = name_end;
    while (name_start > 0 && (std::isalnum(static_cast<unsigned char>(low[name_start - 1])) ||
                              low[name_start - 1] == ':' || low[name_start - 1] == '-' ||
                              low[name_start - 1] == '_')) {
      --name_start;
    }
    const std::string_view name = std::string_view(low).substr(name_start, name_end - name_start);
    // The name comes from the lowercase copy, so "xlink:HREF" matches too.
    const bool href = name.size() >= 4 && name.substr(name.size() - 4) == "href";
    if (!href && name != "src") continue;
    // A hyperlink (<a href>) names a target and loads nothing.
    const std::size_t tag = low.rfind('<', name_start);
    // The character after the 'a' must end the tag name, or <animate> would be taken for a
    // hyperlink.
    if (tag != std::string::npos && tag + 2 < low.size() && low[tag + 1] == 'a' &&
        (is_space(low[tag + 2]) || low[tag + 2] == '>')) {
      continue;
    }
    std::size_t v = at + 1;
    while (v < low.size() && is_space(low[v])) ++v;
    if (v >= low.size()) break;
    const char quote = low[v];
    std::size_t end;
    if (quote == '"' || quote == '\'') {
      // The value ends at the same kind of quote that opened it, so the other kind may stand
      // inside.
      end = low.find(quote, v + 1);
      ++v;
    } else {
      // An unquoted value runs to the next space or '>'.
      end = v;
      while (end < low.size() && !is_space(low[end]) && low[end] != '>') ++end;
    }
    // A quote that is never closed makes the rest of the text the value.
    if (end == std::string::npos) end = low.size();
    const std::string_view target = svg.substr(v, end - v);
    if (!is_inside(target)) return shortened(target);
  }
  return std::nullopt;
}

// CSS url(...) in style attributes and style elements.
std::optional<std::string> outside_url(std::string_view svg, const std::string& low) {
  for (std::size_t at = 0; (at = low.find("url(", at)) != std::string::npos; at += 4) {
    std::size_t v = at + 4;
    const std::size_t end = low.find(')', v);
    // Without a closing parenthesis the target is all that remains.
    std::string_view target = svg.substr(v, end == std::string::npos ? end : end - v);
    while (!target.empty() && is_space(target.front())) target.remove_prefix(1);
    // Spaces and quotes are peeled from both ends, so that url( '#g' ) is judged as #g and not by
    // its quote.
    if (!target.empty() && (target.front() == '"' || target.front() == '\'')) {
      target.remove_prefix(1);
    }
    while (!target.empty() &&
           (is_space(target.back()) || target.back() == '"' || target.back() == '\'')) {
      target.remove_suffix(1);
    }
    if (!is_inside(target)) return shortened(target);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_outside_reference(std::string_view svg) {
  const std::string low = lower(svg);
  // External entities (<!ENTITY name SYSTEM "file">) and XInclude name
  // files by other means.  A DOCTYPE's public identifier loads nothing.
  for (std::size_t at = 0; (at = low.find("<!entity", at)) != std::string::npos; ++at) {
    const std::size_t end = low.find('>', at);
    // When no '>' follows, end is npos and the count is huge; substr then clips it to the end of
    // the text.
    const std::string_view declaration = std::string_view(low).substr(at, end - at);
    if (declaration.find("system") != std::string_view::npos ||
        declaration.find("public") != std::string_view::npos) {
      return shortened(svg.substr(at, end == std::string::npos ? end : end - at + 1));
    }
  }
  // The bare word is enough, wherever it stands, so the namespace declaration is found whatever
  // prefix it binds. The message shows the text from that word on.
  if (const std::size_t at = low.find("xinclude"); at != std::string::npos) {
    return shortened(svg.substr(at));
  }
  // The kinds are tried in turn, so an outside attribute is reported before a url() that stands
  // earlier in the text.
  if (auto target = outside_attribute(svg, low)) return target;
  return outside_url(svg, low);
}
