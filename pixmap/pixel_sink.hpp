// Where the image reader puts the pixels it reads: the reader parses the
// header and the raster; a sink decides where each run of pixels goes.  One
// sink keeps the whole image (ppm_readppm), another a strip of rows that it
// hands over when full (ppm_readppm_strips).
//
// The reader fills the image front to back in runs: it asks room() for
// space from pixel `first` on, writes some pixels there, and reports with
// written() how far it got.  Pixels are numbered from 0, row after row.
#pragma once

#include <cstddef>

#include "pixmap.hpp"

class pixel_sink {
 public:
  virtual ~pixel_sink() = default;

  // Called once, when the header has been read and before any raster byte
  // is; `pixels` is cols * rows, which the reader has checked for overflow
  // with sizeof(pixel_triple).  May throw to refuse the image.
  virtual void start(const pm_image_header& header, std::size_t pixels) = 0;

  // A hint before a raw raster: this many pixels are certain to follow in
  // the input (capped at the image), so a sink may allocate for them at once.
  virtual void expect(std::size_t pixels) = 0;

  // Space for the pixels from `first` on, of which `proved` (>= 1) have
  // their bytes in the input already: returns where pixel `first` goes and
  // sets `granted` to how many may be written there, at least 1.  A sink
  // grants at most what it holds; it allocates only for proved pixels.
  virtual pixel_triple* room(std::size_t first, std::size_t proved, std::size_t& granted) = 0;

  // Every pixel before `end` is written (`end` never lies past the room last
  // granted).
  virtual void written(std::size_t end) = 0;
};

// Reads the first image of `in` into `sink`, reporting any departure from
// the format with pm_error.  The header is returned once the raster is in.
pm_image_header read_image(pm_stream& in, pixel_sink& sink);

// "out of memory for an image of COLS x ROWS pixels", for a sink whose
// allocation failed.
[[noreturn]] void pm_out_of_memory_for(const pm_image_header& header);
