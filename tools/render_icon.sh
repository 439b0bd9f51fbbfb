#!/usr/bin/env bash
# Renders data/icons/brevimo.png (256 x 256) from data/icons/brevimo.svg with rsvg-convert.
set -euo pipefail
cd "$(dirname "$0")/.."
rsvg-convert -w 256 -h 256 data/icons/brevimo.svg -o data/icons/brevimo.png
echo "wrote data/icons/brevimo.png"
