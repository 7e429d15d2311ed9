#!/bin/sh
# Runs pixshow on a photograph in xterm (VT340 mode, UTF-8, under Xvfb), as
# a user types it, and saves what the terminal shows as
# docs/xterm-pixshow.png, the picture in the README's pixshow section.
# The photograph is libjxl-testdata's flower.png (fetched with apt-get
# download into bench/work, never committed).  Needs xvfb, xterm, x11-apps
# (xwd) and ImageMagick (xwd to PNG: its own /usr/bin/convert).
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja > /dev/null && cmake --build build --target pixshow > /dev/null
work=bench/work/screenshot
mkdir -p "$work"
testdata=bench/work/libjxl-testdata
if [ ! -d "$testdata" ]; then
  (cd bench/work && apt-get download libjxl-testdata > /dev/null 2>&1 &&
    dpkg-deb -x libjxl-testdata_*.deb libjxl-testdata)
fi
cp "$testdata/usr/share/libjxl-testdata/jxl/flower/flower.png" "$work/flower.png"

display=:93
Xvfb "$display" -screen 0 1024x768x24 > /dev/null 2>&1 &
server=$!
trap 'kill "$server" 2> /dev/null || true' EXIT
sleep 2
# The prompt and the command as typed, then pixshow itself, which asks the
# terminal for its window and fits the photograph into it.
DISPLAY=$display xterm -geometry 84x30+0+0 -fn 6x13 -bg black -fg grey90 -ti vt340 -u8 \
  -xrm 'XTerm*numColorRegisters: 256' -xrm 'XTerm*maxGraphicSize: 4096x4096' \
  -e sh -c "cd $work && printf '\$ pixshow flower.png\n' && $PWD/build/pixshow flower.png && sleep 60" &
term=$!
sleep 6
DISPLAY=$display xwd -root -silent > "$work/screen.xwd"
kill "$term" 2> /dev/null || true
# The window only (84 x 30 cells of 6 x 13 pixels, and xterm's border), in
# at most 256 colours, which the sixel picture and the text share.
/usr/bin/convert "xwd:$work/screen.xwd" -crop 508x394+0+0 +repage +dither -colors 256 PNG8:docs/xterm-pixshow.png
ls -l docs/xterm-pixshow.png
