# The picture of murmex-denoise --picture (and of `make demo`): the input's
# spectrogram, the output's, what was taken away (before minus after, in
# dB), and the level over time before and after. The spectrograms' colours
# are set around the noise floor (the median level of the quietest tenth of
# the input's columns), not around the loudest parts, so that the noise that
# goes shows as a change of colour.
#
#   gnuplot -c picture.gp FLOOR_DB SECONDS NYQUIST_KHZ WINDOW_MS TITLE
#
# run in the folder that holds before.dat, after.dat, removed.dat and
# levels.dat (picture_tables.h); it writes picture.png there. TITLE is only
# ever shown, never read as gnuplot's own words.
if (ARGC != 5) {
    print "usage: gnuplot -c picture.gp FLOOR_DB SECONDS NYQUIST_KHZ WINDOW_MS TITLE"
    exit status 2
}
floor = ARG1 + 0
seconds = ARG2 + 0
nyquist = ARG3 + 0
window_ms = ARG4 + 0

set terminal pngcairo size 1400,1700 font "DejaVu Sans,12"
set output "picture.png"

set multiplot layout 4,1 title ARG5 font ",15" noenhanced
# The same plot width in every panel, colour key or not.
set lmargin at screen 0.08
set rmargin at screen 0.86
set colorbox user origin graph 1.03, graph 0 size graph 0.03, graph 1
set xrange [0:seconds]

set xlabel "time (s)"
set ylabel "frequency (kHz)"
set yrange [0:nyquist]
frequency_step = nyquist > 16 ? 4 : nyquist > 8 ? 2 : 1
set ytics frequency_step
set cblabel "level (dB)"
set palette defined (0 "black", 1 "#2b0f6b", 2 "#8c1d82", 3 "#e3463b", 4 "#fca50a", 5 "#fcffa4")
set cbrange [floor - 15 : floor + 45]

set title "Input, colours from the noise floor (" . sprintf("%.0f", floor) . " dB) up"
plot "before.dat" using 1:2:3 with image notitle
set title "Output, same colours: darker where noise was taken away"
plot "after.dat" using 1:2:3 with image notitle

set title "Removed: input minus output, in dB (0 where nothing was taken)"
set cblabel "removed (dB)"
set palette defined (0 "white", 1 "#c6dbef", 2 "#4292c6", 3 "#08306b")
set cbrange [0:15]
plot "removed.dat" using 1:2:3 with image notitle

set title "Level over time, " . sprintf("%.0f", window_ms) . " ms windows: where only noise plays it should drop, and the rest stay"
set ylabel "level (dBFS)"
set autoscale y
set ytics auto
set key top right opaque
set grid
plot "levels.dat" using 1:2 with lines lw 1.5 lc rgb "#e3463b" title "input", \
     "levels.dat" using 1:3 with lines lw 1.5 lc rgb "#08306b" title "output"
unset multiplot
