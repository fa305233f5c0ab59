#!/bin/sh
# Draws the launcher's artwork and writes it into the tree:
#   Resources/kavrenbg.png      window background, 394 x 148, 8-bit RGBA PNG, not interlaced
#   Resources/kavren2.ico       window icon: a 32 x 32 RGBA PNG kept under the .ico name the program loads
#   source/win/KavrenPoker.ico  the executable's icon group (48, 32 and 16 px)
# The outputs are committed; run this only to change the pictures. Needs ImageMagick 6 (convert)
# and the DejaVu fonts: apt-get install -y imagemagick fonts-dejavu-core
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
fonts=/usr/share/fonts/truetype/dejavu
serif_bold=$fonts/DejaVuSerif-Bold.ttf
sans=$fonts/DejaVuSans.ttf

command -v convert >/dev/null 2>&1 || { echo "make-artwork: ImageMagick's convert is missing" >&2; exit 1; }
for font in "$serif_bold" "$sans"; do
    [ -f "$font" ] || { echo "make-artwork: font $font is missing (fonts-dejavu-core)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# No time stamps or other metadata, so that running the script twice gives the same bytes.
png_opts="-strip -define png:exclude-chunks=date,time -interlace none"

# --- Window background -------------------------------------------------------------------------
# Felt green lit from the middle, a fine noise for the cloth, a thin gold rail, the name and a
# row of suits in the upper half. The band from y=70 down stays plain: the progress bar sits at
# (10,75) 374x20 and the white status text at (10,105). The window shows rows 0..141 only.
W=394
H=148
# shellcheck disable=SC2086
convert -size 600x600 radial-gradient:'#2b8a50'-'#0a2a16' -resize "${W}x${H}!" \
    \( -size "${W}x${H}" xc:gray50 -seed 7 -attenuate 0.35 +noise Gaussian -colorspace Gray -blur 0x0.5 \) \
    -compose SoftLight -composite \
    \( -size "${W}x${H}" xc:none -font "$sans" -pointsize 84 -fill 'rgba(255,255,255,0.05)' \
       -annotate -16x-16+2+62 '♠' -annotate 16x16+322+50 '♣' \) \
    -compose Over -composite \
    -fill none -stroke 'rgba(214,178,92,0.55)' -strokewidth 1.2 -draw 'roundrectangle 4.5,4.5 389.5,138.5 9,9' \
    -stroke none \
    -font "$serif_bold" -pointsize 30 -gravity North \
    -fill 'rgba(0,0,0,0.55)' -annotate +1+12 'KavrenPoker' \
    -fill '#f3d98e' -annotate +0+10 'KavrenPoker' \
    -font "$sans" -pointsize 14 \
    -fill '#f4ecd8' -annotate -30+50 '♠' \
    -fill '#d8433f' -annotate -10+50 '♥' \
    -fill '#d8433f' -annotate +10+50 '♦' \
    -fill '#f4ecd8' -annotate +30+50 '♣' \
    -gravity NorthWest -stroke 'rgba(214,178,92,0.7)' -strokewidth 1 \
    -draw 'line 116,59.5 158,59.5' -draw 'line 236,59.5 278,59.5' \
    $png_opts "PNG32:$work/kavrenbg.png"

# --- Chip emblem -------------------------------------------------------------------------------
# A red poker chip with edge inserts and a spade, drawn at 256 px and scaled down. The 16 px icon
# gets a plainer chip (four inserts, no inner ring, a larger spade) that stays readable there.
chip() {
    if [ "$1" = detailed ]; then
        angles="0 60 120 180 240 300"
        ring="push graphic-context fill none stroke #f4ecd8 stroke-width 5 circle 128,128 128,46 pop graphic-context"
        disc=54
        spade=150
    else
        angles="45 135 225 315"
        ring=""
        disc=44
        spade=190
    fi
    inserts="fill #f4ecd8"
    for a in $angles; do
        inserts="$inserts push graphic-context translate 128,128 rotate $a rectangle -20,-125 20,-88 pop graphic-context"
    done
    # The inserts run past the rim; the DstIn mask trims them to the chip's circle.
    convert -size 256x256 xc:none \
        -fill '#7a1016' -draw 'circle 128,128 128,4' \
        -fill '#c0242c' -draw 'circle 128,128 128,10' \
        -draw "$inserts" \
        \( -size 256x256 xc:none -fill white -draw 'circle 128,128 128,4' \) \
        -compose DstIn -composite -compose Over \
        -draw "$ring fill #f4ecd8 circle 128,128 128,$disc" \
        -fill '#1c1c1c' -font "$sans" -pointsize "$spade" -gravity Center -annotate +0+6 '♠' \
        "PNG32:$2"
}
chip detailed "$work/chip-detailed.png"
chip plain "$work/chip-plain.png"

# shellcheck disable=SC2086
convert "$work/chip-detailed.png" -resize 32x32 $png_opts "PNG32:$work/kavren2.png"
for size in 48 32; do
    convert "$work/chip-detailed.png" -resize "${size}x${size}" "PNG32:$work/icon-$size.png"
done
convert "$work/chip-plain.png" -resize 16x16 "PNG32:$work/icon-16.png"
# Small icon images are written as 32-bit DIBs with an alpha channel, the form every Windows
# version reads.
convert "$work/icon-48.png" "$work/icon-32.png" "$work/icon-16.png" "ICO:$work/KavrenPoker.ico"

mkdir -p "$root/Resources" "$root/source/win"
cp "$work/kavrenbg.png" "$root/Resources/kavrenbg.png"
cp "$work/kavren2.png" "$root/Resources/kavren2.ico"
cp "$work/KavrenPoker.ico" "$root/source/win/KavrenPoker.ico"

echo "make-artwork: wrote Resources/kavrenbg.png, Resources/kavren2.ico, source/win/KavrenPoker.ico"
