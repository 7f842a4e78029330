#!/usr/bin/env bash
# Draws the figures of docs/how-it-works.md from the processor's own output:
# builds and runs how_it_works_data (tools/how-it-works/figure_data.cpp),
# then plots its data with gnuplot into docs/figures/.
#
#   tools/how-it-works-figures.sh [BUILD]     (make figures; BUILD is ./build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

command -v gnuplot >/dev/null || { echo "gnuplot not found (make figures installs it)"; exit 1; }
cmake --build "$build" --target how_it_works_data
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$build/tools/how_it_works_data" "$data"
mkdir -p docs/figures

gnuplot <<EOF
load "$data/figures.gp"
set terminal pngcairo size 960,540 font "Sans,11" noenhanced
set grid lc rgb "#dddddd"
set key top right box opaque

set output "docs/figures/frame-spectrum.png"
set title sprintf("One analysis frame, N = %d at %g kHz: band-limited pink noise under a voice-like tone series", frame_size, rate / 1000)
set logscale x
set xrange [5:rate / 2]
set yrange [-130:-10]
set xlabel "frequency (Hz)"
set ylabel "bin level (dB, in the units of the noise level control)"
set object 1 rect from band_first_hz, graph 0 to band_last_hz, graph 1 fc rgb "#e6efff" fs solid noborder behind
set arrow 1 from reference_hz, graph 0 to reference_hz, graph 1 nohead dt 2 lc rgb "#888888"
set label 1 "N/100" at reference_hz, graph 0.96 offset 0.5, 0
set label 2 sprintf("the occupied band the model found: %.0f Hz to %.1f kHz", band_first_hz, band_last_hz / 1000) at sqrt(band_first_hz * band_last_hz), graph 0.05 center
plot "$data/spectrum.dat" using 2:3 with lines lw 1 lc rgb "#7f7f7f" title "bin level", \
     "" using 2:((\$2 >= band_first_hz && \$2 <= band_last_hz) ? \$4 : 1/0) with lines lw 3 lc rgb "#d62728" \
        title sprintf("fitted noise floor: %.1f dB at N/100, falling %.1f dB/decade", reference_level, noise_shape)

unset object 1; unset arrow 1; unset label 1; unset label 2; unset logscale x
set output "docs/figures/gain-law.png"
set title "Gain for a steady tone, manual model: measured through the whole plugin (points) and the gain law (lines)"
set xrange [-30:40]
set yrange [-56:2]
set xlabel "tone level over the noise level (dB)"
set ylabel "gain (dB)"
set key at graph 0.99, graph 0.6 right top
set arrow 2 from 0, graph 0 to 0, graph 1 nohead dt 2 lc rgb "#888888"
set label 3 "at the noise level the gain is minus the reduction" at 1, -50
plot "$data/gain.dat" using 1:2 with points pt 7 ps 0.8 lc rgb "#1f77b4" title "plugin, reduction 6 dB", \
     "" using 1:3 with lines lw 2 lc rgb "#1f77b4" title "law, 6 dB", \
     "" using 1:4 with points pt 7 ps 0.8 lc rgb "#2ca02c" title "plugin, reduction 12 dB (default)", \
     "" using 1:5 with lines lw 2 lc rgb "#2ca02c" title "law, 12 dB", \
     "" using 1:6 with points pt 7 ps 0.8 lc rgb "#d62728" title "plugin, reduction 24 dB", \
     "" using 1:7 with lines lw 2 lc rgb "#d62728" title "law, 24 dB"
EOF
echo "wrote docs/figures/frame-spectrum.png and docs/figures/gain-law.png"
