#!/bin/sh
# Installs the build into a temporary prefix and runs the installed pixsix and
# palshrink on the sample image: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
for f in bin/pixsix bin/palshrink share/man/man1/pixsix.1 share/man/man1/palshrink.1 \
  share/bash-completion/completions/pixsix share/bash-completion/completions/palshrink; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
"$prefix/bin/pixsix" "$source/examples/mandelbrot.ppm" > "$prefix/installed.six" 2> /dev/null
"$build/pixsix" "$source/examples/mandelbrot.ppm" > "$prefix/built.six" 2> /dev/null
cmp "$prefix/installed.six" "$prefix/built.six"
[ "$(head -c 1 "$prefix/installed.six" | od -An -tx1 | tr -d ' ')" = 90 ]
"$prefix/bin/palshrink" 16 "$source/examples/mandelbrot.ppm" 2> /dev/null | "$prefix/bin/pixsix" > /dev/null 2>&1
# pixshow, where libvips let it be built, with its page and completion.
if [ -x "$build/pixshow" ]; then
  for f in bin/pixshow share/man/man1/pixshow.1 share/bash-completion/completions/pixshow; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
  done
  "$prefix/bin/pixshow" "$source/examples/mandelbrot.ppm" > "$prefix/shown.six"
  "$build/pixshow" "$source/examples/mandelbrot.ppm" | cmp - "$prefix/shown.six"
fi
echo "installed and ran from $prefix"
