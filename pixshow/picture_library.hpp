// libvips, started once for the run, and the loaders pixshow lets it use.
//
// Loaders that libvips marks untrusted are blocked, but for SVG and JPEG XL
// (the reference decoder).  SVG is safe to read because pixshow gives
// librsvg only the file's bytes, never its path: without a base location
// librsvg resolves no reference (images, <use>, CSS url() and @import,
// XInclude, entities) to any file or URL, only to the document itself and
// to inline data.  PBM, PGM and PPM never reach libvips.
#pragma once

#include <string>

#include "pixshow/picture_source.hpp"

// Starts libvips.  Returns false, with the reason, when it cannot start.
bool start_picture_library(const char* program, std::string& reason);

// The name of the libvips loader for the bytes, by their content, opening
// libvips's optional modules the first time no built-in loader knows them.
// Throws picture_error when none does.
std::string loader_for(const picture_source& source);

// True for a loader that draws vectors at any size asked (SVG): its
// declared size is no measure of the work or memory it takes.
bool draws_vectors(const std::string& loader);
