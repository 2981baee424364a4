#!/usr/bin/env bash
# Draws the home picture (a night view over jagged ridges under a pale moon) with ImageMagick and
# writes it as src/assets/home-sundered-reach.webp, 1392 x 724, lossy WebP. The committed file was
# made with this script; run it again only to change the picture.
set -euo pipefail
cd "$(dirname "$0")/.."
W=1392 H=724
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Sky: deep blue towards the top, a cold teal haze over the horizon, soft cloud noise.
convert -size ${W}x${H} gradient:'#0b1d3a-#2a5877' "$tmp/sky.png"
convert -size 348x181 -seed 7 plasma:'#1a3a63-#0a1426' -blur 0x6 -resize ${W}x${H}! "$tmp/clouds.png"
convert "$tmp/sky.png" "$tmp/clouds.png" -compose soft-light -composite "$tmp/sky2.png"

# Moon with a wide glow.
convert -size ${W}x${H} xc:none -fill '#cfe6ff' -draw "circle 930,190 930,236" \
  \( +clone -blur 0x40 \) -compose screen -composite "$tmp/moon.png"

# Ridges from far (light, hazy) to near (dark): random jagged polylines.
ridge() { # seed baseline amplitude colour step
  awk -v seed="$1" -v base="$2" -v amp="$3" -v w=$W -v h=$H -v step="$5" 'BEGIN {
    srand(seed); y = base; printf "polygon 0,%d ", h;
    for (x = 0; x <= w + step; x += step) {
      y += (rand() - 0.5) * amp; if (y < base - amp * 2) y = base - amp * 2; if (y > base + amp * 2) y = base + amp * 2;
      peak = (rand() < 0.12) ? amp * 1.6 : 0; printf "%d,%d ", x, y - peak;
    }
    printf "%d,%d", w, h }'
}
convert "$tmp/sky2.png" "$tmp/moon.png" -compose screen -composite \
  -fill '#35597acc' -draw "$(ridge 3 430 60 x 24)" \
  -fill '#203e5cdd' -draw "$(ridge 11 500 70 x 30)" \
  -fill '#12263e' -draw "$(ridge 5 575 80 x 36)" \
  -fill '#08111f' -draw "$(ridge 9 650 70 x 44)" \
  "$tmp/land.png"

# A few lit windows of a far settlement and a light vignette.
convert "$tmp/land.png" -fill '#ffcf8a' \
  -draw "rectangle 402,598 405,601" -draw "rectangle 418,604 421,607" -draw "rectangle 433,596 436,599" \
  \( +clone -fill black -colorize 100 -fill white -draw "ellipse 696,362 820,460 0,360" -blur 0x120 \) \
  -compose multiply -composite \
  -quality 86 -define webp:method=6 src/assets/home-sundered-reach.webp
identify src/assets/home-sundered-reach.webp
