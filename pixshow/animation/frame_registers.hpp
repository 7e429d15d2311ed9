// Each frame of an animation to the animation's registers, dithered, with
// the pixels that did not change keeping the register they had, so that
// the dithering's noise never makes a still area flicker.
#pragma once

#include "pixmap.hpp"
#include "pixshow/animation/animation_palette.hpp"
#include "pixshow/picture_stream.hpp"
#include "sixel_writer.hpp"

// Each pixel of `frame` to its register of `palette`, dithered as
// settings ask, into `registers` (frame.pixels() of them).  With a
// previous frame (`previous`, the same size, and `previous_registers`, its
// registers), every pixel whose colour equals the previous frame's at the
// same place takes the previous register instead of the one dithered.
//
// The frame is dithered whole and the still pixels' registers put back
// afterwards: the error diffused into a moving area from the still pixels
// next to it is the error of this frame's dithering of them, not of the
// registers kept, which differs only along the edges of what moved
// (docs/design.md).
void map_frame(const pixel_image& frame, const animation_palette& palette,
               const stream_settings& settings, const pixel_image* previous,
               const register_plane* previous_registers, register_plane& registers);
