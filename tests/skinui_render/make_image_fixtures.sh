#!/bin/sh
# Image fixtures for the render tests, made with ImageMagick and Debian's webp tools.
set -e
out="$1"
mkdir -p "$out"
cd "$out"
convert -size 6x4 xc:'#FF0000' red.gif
convert -size 8x8 xc:'#0000FF' -quality 100 blue.jpg
convert -size 5x3 xc:'#00FF00' BMP3:green.bmp
convert -size 4x4 xc:'#FF0000' PNG32:red.png
convert -size 4x4 xc:'#0000FF' PNG32:blue.png
cwebp -quiet -lossless red.png -o red.webp
img2webp -lossless red.png blue.png -o anim.webp >/dev/null
