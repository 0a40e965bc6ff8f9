#!/bin/sh
# Animated image fixtures for the animation control tests, made with ImageMagick and Debian's webp
# tools: three-frame GIFs and WebPs (red, green, blue), still ones, and files cut short.
set -e
out="$1"
mkdir -p "$out"
cd "$out"
convert -size 8x8 xc:'#FF0000' PNG32:red.png
convert -size 8x8 xc:'#00FF00' PNG32:green.png
convert -size 8x8 xc:'#0000FF' PNG32:blue.png
# Delays in hundredths of a second: 5 (50 ms), 20 (200 ms) and 0 (played for 100 ms).
convert -delay 5 red.png -delay 20 green.png -delay 0 blue.png -loop 0 anim.gif
convert red.png still.gif
# Every WebP frame lasts 80 ms; the control shows each for 100 ms regardless.
img2webp -loop 0 -lossless -d 80 red.png green.png blue.png -o anim.webp >/dev/null 2>&1
img2webp -lossless red.png -o still.webp >/dev/null 2>&1
# Cut short: the header and part of the frames survive.
size=$(stat -c %s anim.gif)
head -c $((size * 2 / 3)) anim.gif > truncated.gif
size=$(stat -c %s anim.webp)
head -c $((size * 2 / 3)) anim.webp > truncated.webp
