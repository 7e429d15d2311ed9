// The decoders' complaints about data they could not read, collected during
// one picture's load instead of printed as they come.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

class decoder_warnings {
 public:
  decoder_warnings();
  ~decoder_warnings();
  decoder_warnings(const decoder_warnings&) = delete;
  decoder_warnings& operator=(const decoder_warnings&) = delete;

  // Each distinct complaint once, the general "the decoder reported errors"
  // after the ones that say what went wrong.
  std::vector<std::string> take();

 private:
  static void collect(const gchar* domain, GLogLevelFlags level, const gchar* message,
                      gpointer data);
  guint handler_ = 0;
  std::vector<std::string> warnings_;
};
