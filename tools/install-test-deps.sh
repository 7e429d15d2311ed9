#!/bin/sh
# Installs, from Debian's packages, what the tests need and the machine lacks:
# GoogleTest, pkg-config, libsixel's decoder (the independent checker), the
# codec libraries that pixshow reads JPEG, PNG, WebP and GIF with, lcms2 for
# their colour profiles, libvips (pixshow's module for the other formats,
# and the reference its tests compare with), and strace, which shows the
# files pixshow opens for an SVG.
set -eu
missing=""
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
command -v pkg-config >/dev/null 2>&1 || missing="$missing pkg-config"
[ -f /usr/include/sixel/sixel.h ] || missing="$missing libsixel-dev"
[ -f /usr/include/vips/vips.h ] || missing="$missing libvips-dev"
[ -f /usr/include/jpeglib.h ] || [ -f /usr/include/x86_64-linux-gnu/jpeglib.h ] ||
  missing="$missing libjpeg-dev"
[ -f /usr/include/png.h ] || missing="$missing libpng-dev"
[ -f /usr/include/webp/demux.h ] || missing="$missing libwebp-dev"
[ -f /usr/include/gif_lib.h ] || missing="$missing libgif-dev"
[ -f /usr/include/lcms2.h ] || missing="$missing liblcms2-dev"
command -v ninja >/dev/null 2>&1 || missing="$missing ninja-build"
command -v strace >/dev/null 2>&1 || missing="$missing strace"
[ -n "$missing" ] || exit 0
echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null
