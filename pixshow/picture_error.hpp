// The one kind of failure a picture can have: it cannot be shown.
#pragma once

#include <stdexcept>

// A picture that cannot be shown; what() says why, without the file's name,
// which the caller puts before it.
class picture_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
