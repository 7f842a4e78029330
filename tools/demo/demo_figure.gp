# The demo's picture: the noisy input's spectrogram, the denoised output's,
# what was taken away (before minus after, in dB), and the level over time
# before and after. The spectrograms' colours are set around the noise floor
# (the median level of the first second, noise alone), not around the speech
# peaks, so that the noise that goes shows as a change of colour.
#   gnuplot -e "data='DIR'; floor=DB; seconds=S; summary='TEXT'; output='PNG'" demo_figure.gp
set terminal pngcairo size 1400,1700 font "DejaVu Sans,12"
set output output

set multiplot layout 4,1 title "murmex-denoise at its default settings: " . summary font ",15"
# The same plot width in every panel, colour key or not.
set lmargin at screen 0.08
set rmargin at screen 0.86
set colorbox user origin graph 1.03, graph 0 size graph 0.03, graph 1
set xrange [0:seconds]

set xlabel "time (s)"
set ylabel "frequency (kHz)"
set yrange [0:24]
set ytics 4
set cblabel "level (dB)"
set palette defined (0 "black", 1 "#2b0f6b", 2 "#8c1d82", 3 "#e3463b", 4 "#fca50a", 5 "#fcffa4")
set cbrange [floor - 15 : floor + 45]

set title "Noisy speech (input), colours from the noise floor (" . sprintf("%.0f", floor) . " dB) up"
plot data . "/before.dat" using 1:2:3 with image notitle
set title "Denoised (output), same colours: darker where noise was taken away"
plot data . "/after.dat" using 1:2:3 with image notitle

set title "Removed: input minus output, in dB (0 where nothing was taken)"
set cblabel "removed (dB)"
set palette defined (0 "white", 1 "#c6dbef", 2 "#4292c6", 3 "#08306b")
set cbrange [0:15]
plot data . "/removed.dat" using 1:2:3 with image notitle

set title "Level over time, 20 ms windows: the noise between the words drops, the words stay"
set ylabel "level (dBFS)"
set autoscale y
set ytics auto
set key top right opaque
set grid
plot data . "/levels.dat" using 1:2 with lines lw 1.5 lc rgb "#e3463b" title "input", \
     data . "/levels.dat" using 1:3 with lines lw 1.5 lc rgb "#08306b" title "output"
unset multiplot
