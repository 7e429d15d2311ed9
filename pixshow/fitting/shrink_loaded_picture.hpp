// A picture already fitted, made smaller (tmux caps the size of a graphic).
#pragma once

#include "pixshow/picture_types.hpp"

// `picture` fitted into `box` with lanczos3; never made larger.
loaded_picture shrink_loaded_picture(const loaded_picture& picture, pixel_size box);
