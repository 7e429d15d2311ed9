#!/bin/sh
# Draws the sample image in xterm (VT340 mode, under Xvfb) and saves what the
# terminal shows as docs/xterm-mandelbrot.png, the picture in the README.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja > /dev/null && cmake --build build > /dev/null
python3 tests/terminal/terminal_test.py --pixsix build/pixsix --sample examples/mandelbrot.ppm --cell xterm_8bit \
  --only sample --save-png docs/xterm-mandelbrot.png
