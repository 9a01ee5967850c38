#!/usr/bin/env bash
# Renders the installer's images from their SVG sources. The PNGs and the Windows icon are kept in the repository,
# so this runs only after a drawing changes; it needs rsvg-convert (Debian package librsvg2-bin) and ImageMagick's
# convert (imagemagick), both installed by scripts/setup.
set -euo pipefail
cd "$(dirname "$0")"
for name in logo_for_light_background logo_for_dark_background sabrel_icon; do
  rsvg-convert --format=png --output="$name.png" "$name.svg"
done

# The Windows program's icon group: nine images up to 256 x 256, each drawn from the SVG at its own size (a
# scaled-down large image blurs the small ones).
icon_sizes=(16 20 24 32 40 48 64 128 256)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in "${icon_sizes[@]}"; do
  rsvg-convert --format=png --width="$size" --height="$size" --output="$work/$size.png" sabrel_icon.svg
done
convert $(printf "$work/%s.png " "${icon_sizes[@]}") sabrel_icon.ico
