#!/usr/bin/env bash
# Draws the program's icons into resources/Img with ImageMagick (installed by scripts/install-deps).
# Each icon is drawn at four times its size and scaled down, which smooths its edges. The PNGs are
# committed; run this again after changing a drawing.
set -euo pipefail
out="$(cd "$(dirname "$0")/../Img" && pwd)"

# draw NAME SIZE DRAW-ARGS...: a transparent canvas of 4*SIZE, the drawing, scaled to SIZE.
draw() {
  local name=$1 size=$2; shift 2
  local big=$((size * 4))
  convert -size ${big}x${big} xc:none "$@" -resize ${size}x${size} -strip "PNG32:$out/$name"
}

# Status cell (16 x 16): play on green, error on red.
draw StatusPlay.png 16 \
  -fill '#2e9e44' -draw 'circle 32,32 32,2' \
  -fill white -draw 'polygon 24,17 24,47 48,32'
draw StatusError.png 16 \
  -fill '#d33a2c' -draw 'circle 32,32 32,2' \
  -fill white -draw 'roundrectangle 28,13 36,38 3,3' -draw 'circle 32,47 32,52'

# Toolbar (32 x 32).
draw PlusToolbar.png 32 \
  -fill '#2e9e44' -draw 'circle 64,64 64,6' \
  -fill white -draw 'roundrectangle 56,30 72,98 5,5' -draw 'roundrectangle 30,56 98,72 5,5'
draw MinusToolbar.png 32 \
  -fill '#d33a2c' -draw 'circle 64,64 64,6' \
  -fill white -draw 'roundrectangle 30,56 98,72 5,5'
draw DownloadToolbar.png 32 \
  -fill '#2f6fd0' -draw 'circle 64,64 64,6' \
  -fill white -draw 'roundrectangle 55,26 73,70 4,4' -draw 'polygon 34,62 94,62 64,98'
draw StopToolbar.png 32 \
  -fill '#d33a2c' -draw 'polygon 42,8 86,8 120,42 120,86 86,120 42,120 8,86 8,42' \
  -fill white -draw 'roundrectangle 40,40 88,88 6,6'
draw OptionsToolbar.png 32 \
  -fill '#5b6470' -draw 'circle 64,64 64,22' \
  -stroke '#5b6470' -strokewidth 18 \
  -draw 'line 64,10 64,118' -draw 'line 10,64 118,64' -draw 'line 26,26 102,102' -draw 'line 102,26 26,102' \
  -stroke none -fill white -draw 'circle 64,64 64,50'

# Preference pages (32 x 32).
draw General.png 32 \
  -fill '#5b6470' -draw 'roundrectangle 14,22 114,106 12,12' \
  -fill white -draw 'rectangle 28,40 100,50' -draw 'rectangle 28,60 100,70' -draw 'rectangle 28,80 76,90'
draw Updater.png 32 \
  -fill none -stroke '#2e9e44' -strokewidth 16 -draw 'arc 18,18 110,110 200,500' \
  -stroke none -fill '#2e9e44' -draw 'polygon 14,30 50,56 14,72'
draw ConnectionSettings.png 32 \
  -fill '#2f6fd0' -draw 'circle 64,64 64,8' \
  -fill none -stroke white -strokewidth 7 -draw 'ellipse 64,64 22,56 0,360' -draw 'line 8,64 120,64' \
  -draw 'line 20,38 108,38' -draw 'line 20,90 108,90'
draw Advanced.png 32 \
  -fill '#5b6470' -draw 'roundrectangle 10,20 118,108 10,10' \
  -fill white -draw 'rectangle 24,40 104,46' -draw 'rectangle 24,62 104,68' -draw 'rectangle 24,84 104,90' \
  -fill '#f0a020' -draw 'circle 44,43 44,53' -draw 'circle 84,65 84,75' -draw 'circle 60,87 60,97'

# The program's own icon: a film reel on the accent blue. Drawn on a 256-unit grid, scaled to the
# size (64 x 64 for the about window and the program's message boxes).
reel() {
  local name=$1 size=$2 scale
  scale=$(echo "scale=4; $size * 4 / 256" | bc)
  convert -size $((size * 4))x$((size * 4)) xc:none -affine "$scale,0,0,$scale,0,0" \
    -fill '#2f6fd0' -draw 'roundrectangle 8,8 248,248 48,48' \
    -fill white -draw 'circle 128,128 128,44' \
    -fill '#2f6fd0' -draw 'circle 128,88 128,106' -draw 'circle 128,168 128,186' \
    -draw 'circle 88,128 88,146' -draw 'circle 168,128 168,146' -draw 'circle 128,128 128,136' \
    -resize ${size}x${size} -strip "PNG32:$name"
}
reel "$out/Reelwink.png" 64

# Message boxes (64 x 64), one symbol per kind: information, warning, error, question.
draw MsgInformation.png 64 \
  -fill '#2f6fd0' -draw 'circle 128,128 128,12' \
  -fill white -draw 'circle 128,72 128,88' -draw 'roundrectangle 114,104 142,200 8,8'
draw MsgWarning.png 64 \
  -fill '#e8a317' -stroke '#e8a317' -strokewidth 24 -draw 'stroke-linejoin round polygon 128,28 232,220 24,220' \
  -stroke none -fill white -draw 'roundrectangle 114,84 142,168 8,8' -draw 'circle 128,194 128,209'
draw MsgError.png 64 \
  -fill '#d33a2c' -draw 'circle 128,128 128,12' \
  -stroke white -strokewidth 28 -draw 'stroke-linecap round line 86,86 170,170' \
  -draw 'stroke-linecap round line 170,86 86,170'
draw MsgQuestion.png 64 \
  -fill '#2f6fd0' -draw 'circle 128,128 128,12' \
  -fill none -stroke white -strokewidth 24 \
  -draw 'stroke-linecap round arc 88,48 168,128 200,405' \
  -draw 'stroke-linecap round stroke-linejoin round polyline 156,116 128,138 128,154' \
  -stroke none -fill white -draw 'circle 128,194 128,209'

# The same icon for the desktop's icon theme (hicolor), at the sizes desktops ask for.
desktop="$(cd "$(dirname "$0")/../Desktop" && pwd)"
for size in 48 64 128 256; do
  reel "$desktop/reelwink-$size.png" $size
done
