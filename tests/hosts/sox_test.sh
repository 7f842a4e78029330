#!/usr/bin/env bash
# sox's ladspa effect over the built plugin, found on LADSPA_PATH: the noise
# it takes out of a stereo file with -r (one instance per channel), and, with
# -l, a spike at the sample it went in for three frame sizes.
# Usage: sox_test.sh PLUGIN SOUND_FACTS
set -euo pipefail
PLUGIN=$1
SOUND_FACTS=$2
# shellcheck source=host_checks.sh
source "$(dirname "$0")/host_checks.sh"

LADSPA_PATH=$(dirname "$PLUGIN")
export LADSPA_PATH
module=$(basename "$PLUGIN")

# run_sox IN OUT CONTROL...: IN through the plugin into OUT (32-bit float like
# IN). sox with -l drops the last (N - buffer / channels) samples unless its
# buffer holds a frame for every channel: 65536 covers two channels at N = 32768.
run_sox() {
    local in=$1 out=$2
    shift 2
    timeout "$HOST_TIMEOUT" sox -V1 --buffer 65536 "$in" "$out" ladspa -r -l "$module" murmex "$@"
}

# Noise at the default settings, given in full as a user would type them; the
# second channel is silence and must stay so.
make_noise_file "$SCRATCH/noise.wav" f32 silence
run_sox "$SCRATCH/noise.wav" "$SCRATCH/noise-out.wav" 12 -36 10 4096 0 1 0.25 0 0
check_frames "sox noise" "$SCRATCH/noise-out.wav" "$NOISE_FRAMES"
check_noise_reduced "sox, default settings" "$SCRATCH/noise.wav" "$SCRATCH/noise-out.wav" 0 0
check_silent "sox noise" "$SCRATCH/noise-out.wav" 1
# A command line written before "Adaptive gains" gives eight values; sox
# starts the ninth control at its default, off, and the file comes out the same.
run_sox "$SCRATCH/noise.wav" "$SCRATCH/noise-out-8.wav" 12 -36 10 4096 0 1 0.25 0
cmp -s "$SCRATCH/noise-out.wav" "$SCRATCH/noise-out-8.wav" ||
    fail "sox with the eight values of the older controls writes another file than with all nine"

# The spike, reduction 0 dB and the manual noise model; -l takes the N
# samples of delay back out whatever the frame size.
make_impulse_file "$SCRATCH/impulse.wav" f32 2
for length in "${FILTER_LENGTHS[@]}"; do
    out="$SCRATCH/impulse-$length.wav"
    run_sox "$SCRATCH/impulse.wav" "$out" 0 -36 10 "$length" 0 0 0.25 0 0
    check_frames "sox filter length $length" "$out" "$IMPULSE_FRAMES"
    check_impulse "sox filter length $length" "$out" 0 0
    check_impulse "sox filter length $length" "$out" 1 0
done
echo "sox: all checks passed"
