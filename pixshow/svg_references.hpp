// SVG may draw other files into the picture (<image href="...">, CSS url(),
// XInclude, external entities).  pixshow draws only what the file itself
// holds: it refuses an SVG that refers to anything but its own fragments
// ("#id") and inline data ("data:").
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The first outside reference in the SVG text, or nothing.
std::optional<std::string> find_outside_reference(std::string_view svg);
