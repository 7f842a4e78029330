#!/usr/bin/env bash
# ffmpeg's ladspa filter over the built plugin: what it lists, the noise it
# takes out of a stereo file (one instance per channel), and, with latency=1,
# a spike at the sample it went in for three frame sizes; and a short input
# padded so that it comes out.
# Usage: ffmpeg_test.sh PLUGIN SOUND_FACTS
set -euo pipefail
PLUGIN=$1
SOUND_FACTS=$2
# shellcheck source=host_checks.sh
source "$(dirname "$0")/host_checks.sh"

# ffmpeg_log FILTER: what ffmpeg prints when it sets the filter up on a short
# silent input. Listing requests make ffmpeg fail after printing, so the
# exit status is not looked at; the text is.
ffmpeg_log() {
    timeout "$HOST_TIMEOUT" ffmpeg -nostdin -hide_banner -f lavfi -i anullsrc=r=48000:cl=mono -t 0.1 \
        -af "$1" -f null - 2>&1 || true
}

# run_ffmpeg IN OUT OPTIONS [BEFORE]: IN through the plugin into 32-bit float
# OUT, after the filters BEFORE when given.
run_ffmpeg() {
    timeout "$HOST_TIMEOUT" ffmpeg -nostdin -hide_banner -loglevel error -y -i "$1" \
        -af "${4:+$4,}ladspa=file=$PLUGIN:plugin=murmex:$3" -c:a pcm_f32le "$2"
}

# What ffmpeg finds in the library: one plugin, one audio input and one
# output, and the nine control inputs in port order with their ranges and
# defaults (ffmpeg does not list the latency output; the spike check below
# shows that it reads it).
plugins=$(ffmpeg_log "ladspa=file=$PLUGIN" | sed -n 's/^\[Parsed_ladspa_0 @ [^]]*\] //p')
grep -qx '1:1 murmex  *Murmex' <<<"$plugins" || fail "ffmpeg does not list murmex as a 1:1 plugin: $plugins"
[[ $(grep -c '^[0-9][0-9]*:[0-9][0-9]* ' <<<"$plugins") == 1 ]] || fail "ffmpeg lists other plugins: $plugins"
controls=$(ffmpeg_log "ladspa=file=$PLUGIN:plugin=murmex:controls=help" |
    sed -n 's/^\[Parsed_ladspa_0 @ [^]]*\] \(c[0-9]*: .*\)$/\1/p')
expected_controls='c0: Reduction amount (dB) [<float>, min: 0.000000, max: 48.000000 (default 12.000000)]
c1: Noise level (dB) [<float>, min: -144.000000, max: 0.000000 (default -36.000000)]
c2: Noise shape (dB/decade) [<float>, min: -10.000000, max: 70.000000 (default 10.000000)]
c3: Filter length [<int>, min: 0, max: 16384 (default 4096)]
c4: Residual output [toggled (1 or 0) (default 0)]
c5: Automatic noise model [toggled (1 or 0) (default 1)]
c6: Automatic reactivity [<float>, min: 0.000000, max: 1.000000 (default 0.250000)]
c7: Fast mode [toggled (1 or 0) (default 0)]
c8: Adaptive gains [toggled (1 or 0) (default 0)]'
[[ $controls == "$expected_controls" ]] ||
    fail "ffmpeg lists the controls as:"$'\n'"$controls"$'\n'"expected:"$'\n'"$expected_controls"
echo "ffmpeg: lists murmex (1 in, 1 out) with its 9 control inputs"

# Noise at the default settings; the second channel is silence and must stay so.
make_noise_file "$SCRATCH/noise.wav" f32 silence
run_ffmpeg "$SCRATCH/noise.wav" "$SCRATCH/noise-out.wav" "latency=1"
check_frames "ffmpeg noise" "$SCRATCH/noise-out.wav" "$NOISE_FRAMES"
check_noise_reduced "ffmpeg, default settings" "$SCRATCH/noise.wav" "$SCRATCH/noise-out.wav" 0 0
check_silent "ffmpeg noise" "$SCRATCH/noise-out.wav" 1

# The spike, reduction 0 dB and the manual noise model; latency=1 takes the
# N samples of delay back out whatever the frame size.
make_impulse_file "$SCRATCH/impulse.wav" f32 2
for length in "${FILTER_LENGTHS[@]}"; do
    out="$SCRATCH/impulse-$length.wav"
    run_ffmpeg "$SCRATCH/impulse.wav" "$out" "latency=1:controls=c0=0|c3=$length|c5=0"
    check_frames "ffmpeg filter length $length" "$out" "$IMPULSE_FRAMES"
    check_impulse "ffmpeg filter length $length" "$out" 0 0
    check_impulse "ffmpeg filter length $length" "$out" 1 0
done
# An input shorter than N - 4096 samples never comes out of the filter on its
# own; with N samples of silence after it (apad) and the result cut back to
# its length (atrim), as the README shows, it does, whole.
"$SOUND_FACTS" make "$SCRATCH/short.wav" f32 "$RATE" 2400 "noise:-30:3"
run_ffmpeg "$SCRATCH/short.wav" "$SCRATCH/short-out.wav" "latency=1,atrim=end_sample=2400" apad=pad_len=8192
check_frames "ffmpeg short input, padded" "$SCRATCH/short-out.wav" 2400
echo "ffmpeg: all checks passed"
