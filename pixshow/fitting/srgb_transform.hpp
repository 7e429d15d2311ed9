// Conversion of 8-bit samples to sRGB by an ICC profile, with lcms2, as
// libvips's thumbnail does it: relative colorimetric intent, alpha passed
// through.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pixshow/decoders/decoded_picture.hpp"

class srgb_transform {
 public:
  // A transform from `profile` for samples laid out as `layout`; empty
  // (converts nothing) when the profile cannot be read or does not
  // describe such samples, as libvips then keeps the samples as they are.
  // The transforms of the last few profiles are kept for the run: making
  // one takes longer than converting a small picture, and the pictures of
  // a folder mostly share their profile.
  // A CMYK layout without a usable profile is turned into RGB by the inks
  // alone (see convert).
  srgb_transform(const std::vector<std::uint8_t>& profile, sample_layout layout,
                 bool adobe_inverted);
  srgb_transform(const srgb_transform&) = delete;
  srgb_transform& operator=(const srgb_transform&) = delete;

  bool converts() const { return transform_ != nullptr; }

  // Converts `pixels` pixels from `in` into `out`: RGB or RGBA in, the same
  // out; CMYK in, RGB out.  Safe to call from several threads at once.
  void convert(const std::uint8_t* in, std::uint8_t* out, int pixels) const;

 private:
  std::shared_ptr<void> transform_;
  sample_layout layout_;
  bool adobe_inverted_ = false;
};
