// A GIF file read record by record with giflib, from bytes in memory: the
// frames one at a time, each painted onto an RGBA canvas, never the whole
// file's pixels at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pixshow/pixel_types.hpp"

struct GifFileType;

struct gif_frame_header {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int transparent_index = -1;  // -1: none
  int disposal = 0;            // as the graphic control extension stores it
  int delay_cs = 0;            // hundredths of a second
};

// What a pass over the whole file finds, without decoding any frame.
struct gif_survey {
  pixel_size screen;          // as the logical screen descriptor gives it
  pixel_size canvas;          // the screen, grown to hold the first frame
  int frames = 0;             // frames whose descriptor could be read
  int loop_count = -1;        // the NETSCAPE2.0 block's count, -1 when absent
  bool transparency = false;  // some frame has a transparent colour
};

class gif_stream {
 public:
  // Throws picture_error ("GIF: ...") when the bytes are not a GIF file.
  gif_stream(const std::uint8_t* data, std::size_t size);
  ~gif_stream();
  gif_stream(const gif_stream&) = delete;
  gif_stream& operator=(const gif_stream&) = delete;

  pixel_size screen() const;
  int loop_count() const { return loop_count_; }  // -1 until a NETSCAPE2.0 block is read

  // Reads up to the next frame's descriptor.  False at the end of the file,
  // or when the file is damaged before it (`problem` then says what).
  bool next_frame(gif_frame_header& frame, std::string& problem);
  // Paints the frame just found onto `canvas` (rgba, `canvas_size`), its
  // transparent pixels leaving the canvas as it is, what falls outside the
  // canvas left out.  False when its data is damaged part-way: the rows
  // read are painted, `problem` says what, and `cut_short` whether the
  // data simply ends.
  bool paint_frame(const gif_frame_header& frame, std::vector<std::uint8_t>& canvas,
                   pixel_size canvas_size, std::string& problem, bool& cut_short);
  // Passes over the frame just found without decoding it.
  bool skip_frame(std::string& problem);

 private:
  struct bytes_left {
    const std::uint8_t* next;
    std::size_t size;
  };
  static int read_bytes(GifFileType* gif, std::uint8_t* into, int length);
  std::string giflib_problem() const;
  void read_extension(int code, gif_frame_header& frame);

  bytes_left input_;
  GifFileType* gif_ = nullptr;
  int loop_count_ = -1;
};

// The whole file surveyed; throws picture_error when it is not a GIF file
// or has no frame.
gif_survey survey_gif(const std::uint8_t* data, std::size_t size);
