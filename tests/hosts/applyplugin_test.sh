#!/usr/bin/env bash
# ladspa-sdk's applyplugin over the built plugin, found on LADSPA_PATH: the
# control inputs it lists, the noise it takes out of a mono 16-bit file, and a
# spike coming out exactly N samples late (applyplugin does not compensate
# latency) for three frame sizes.
# Usage: applyplugin_test.sh PLUGIN SOUND_FACTS
set -euo pipefail
PLUGIN=$1
SOUND_FACTS=$2
# shellcheck source=host_checks.sh
source "$(dirname "$0")/host_checks.sh"

LADSPA_PATH=$(dirname "$PLUGIN")
export LADSPA_PATH
module=$(basename "$PLUGIN")

# Given too few control values, applyplugin lists the plugin's control inputs
# and writes nothing.
make_noise_file "$SCRATCH/noise.wav" s16
listing=$(timeout "$HOST_TIMEOUT" applyplugin "$SCRATCH/noise.wav" "$SCRATCH/unused.wav" "$module" murmex 2>&1)
expected_listing='Plugin "Murmex" has the following control inputs:
	Reduction amount (dB) (0 to 48)
	Noise level (dB) (-144 to 0)
	Noise shape (dB/decade) (-10 to 70)
	Filter length (0 to 16384)
	Residual output
	Automatic noise model
	Automatic reactivity (0 to 1)
	Fast mode
	Adaptive gains'
[[ $listing == "$expected_listing"* ]] ||
    fail "applyplugin lists the controls as:"$'\n'"$listing"$'\n'"expected:"$'\n'"$expected_listing"
[[ ! -e $SCRATCH/unused.wav ]] || fail "applyplugin wrote a file without control values"
echo "applyplugin: lists murmex's 9 control inputs"
# applyplugin needs a value for every control: a command line written before
# "Adaptive gains", with eight, is refused the same way.
listing=$(timeout "$HOST_TIMEOUT" applyplugin "$SCRATCH/noise.wav" "$SCRATCH/unused.wav" "$module" murmex \
    12 -36 10 4096 0 1 0.25 0 2>&1)
[[ $listing == "$expected_listing"* ]] || fail "applyplugin with eight values says:"$'\n'"$listing"
[[ ! -e $SCRATCH/unused.wav ]] || fail "applyplugin wrote a file with eight control values"

# Noise at the default settings, all nine values given as applyplugin needs;
# the output is N samples late, and 16-bit whatever the input.
run_applyplugin() {
    timeout "$HOST_TIMEOUT" applyplugin "$@" >/dev/null
}
run_applyplugin "$SCRATCH/noise.wav" "$SCRATCH/noise-out.wav" "$module" murmex 12 -36 10 4096 0 1 0.25 0 0
check_frames "applyplugin noise" "$SCRATCH/noise-out.wav" "$NOISE_FRAMES"
check_noise_reduced "applyplugin, default settings" "$SCRATCH/noise.wav" "$SCRATCH/noise-out.wav" "${FRAME_SIZE[4096]}"

# The spike, reduction 0 dB and the manual noise model, with one second of
# silence appended so that the delayed end comes out.
make_impulse_file "$SCRATCH/impulse.wav" s16 1
for length in "${FILTER_LENGTHS[@]}"; do
    out="$SCRATCH/impulse-$length.wav"
    run_applyplugin -s1 "$SCRATCH/impulse.wav" "$out" "$module" murmex 0 -36 10 "$length" 0 0 0.25 0 0
    check_frames "applyplugin filter length $length" "$out" $((IMPULSE_FRAMES + RATE))
    check_impulse "applyplugin filter length $length" "$out" 0 "${FRAME_SIZE[$length]}"
done
echo "applyplugin: all checks passed"
