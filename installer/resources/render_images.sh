#!/usr/bin/env bash
# Renders the installer's images from their SVG sources. The PNGs are kept in the repository, so this runs only
# after a drawing changes; it needs rsvg-convert (Debian package librsvg2-bin, installed by scripts/setup).
set -euo pipefail
cd "$(dirname "$0")"
for name in logo_for_light_background logo_for_dark_background sabrel_icon; do
  rsvg-convert --format=png --output="$name.png" "$name.svg"
done
