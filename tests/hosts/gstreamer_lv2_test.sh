#!/usr/bin/env bash
# GStreamer's LV2 element (gst-plugins-bad) over the built bundle, found on
# LV2_PATH: the element brings the automatic noise model up switched off, the
# Turtle's default of 1 notwithstanding (it makes every toggled port a
# boolean property whose default is false, and starts the plugin from the
# properties), so its plain output is the manual model's; the README's
# pipeline, which sets automatic-noise-model=true, reduces the noise as the
# plugin's defaults do, N samples late.
# Usage: gstreamer_lv2_test.sh PLUGIN SOUND_FACTS (PLUGIN: the bundle's binary)
set -euo pipefail
PLUGIN=$1
SOUND_FACTS=$2
# shellcheck source=host_checks.sh
source "$(dirname "$0")/host_checks.sh"

LV2_PATH=$(dirname "$(dirname "$PLUGIN")")
GST_REGISTRY=$SCRATCH/gst-registry.bin
export LV2_PATH GST_REGISTRY
element=urn-murmex-murmex

timeout "$HOST_TIMEOUT" gst-inspect-1.0 "$element" >"$SCRATCH/inspect.txt" 2>&1 ||
    { echo "SKIP: this GStreamer has no LV2 element for the bundle: $(head -3 "$SCRATCH/inspect.txt")"; exit 77; }
grep -q 'lv2:default 1.0' "$(dirname "$PLUGIN")/murmex.ttl" || fail "the Turtle no longer defaults the model on"
default=$(grep -A2 -E '^  automatic-noise-model *:' "$SCRATCH/inspect.txt" | tr -s ' ' | tail -1)
[[ $default == *"Boolean. Default: false"* ]] ||
    fail "GStreamer's LV2 element now defaults automatic-noise-model to: $default (update the README)"

# run_gst IN OUT PROPERTY...: IN through the element into 32-bit float OUT.
run_gst() {
    local in=$1 out=$2
    shift 2
    timeout "$HOST_TIMEOUT" gst-launch-1.0 -q filesrc location="$in" ! wavparse ! audioconvert ! "$element" "$@" ! \
        audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink location="$out"
}
noise_level() { fact "$1" rms_dbfs.0 $((NOISE_FIRST + FRAME_SIZE[4096])) "$NOISE_COUNT"; }

make_noise_file "$SCRATCH/noise.wav" f32
run_gst "$SCRATCH/noise.wav" "$SCRATCH/plain.wav"
run_gst "$SCRATCH/noise.wav" "$SCRATCH/manual.wav" automatic-noise-model=false
# The README's pipeline.
timeout "$HOST_TIMEOUT" gst-launch-1.0 -q filesrc location="$SCRATCH/noise.wav" ! wavparse ! audioconvert ! \
    urn-murmex-murmex automatic-noise-model=true ! audioconvert ! wavenc ! filesink location="$SCRATCH/automatic.wav"
plain=$(noise_level "$SCRATCH/plain.wav")
manual=$(noise_level "$SCRATCH/manual.wav")
automatic=$(noise_level "$SCRATCH/automatic.wav")
echo "gstreamer lv2: noise after the element $plain dBFS as it comes, $manual with the manual model," \
    "$automatic with automatic-noise-model=true"
[[ $plain == "$manual" ]] || fail "the element's own start is not the manual model ($plain vs $manual dBFS)"
is "$automatic - $plain > 3" || fail "automatic-noise-model=true makes no difference ($automatic vs $plain dBFS)"
check_frames "gstreamer lv2" "$SCRATCH/automatic.wav" "$NOISE_FRAMES"
check_noise_reduced "gstreamer lv2, automatic model on" "$SCRATCH/noise.wav" "$SCRATCH/automatic.wav" \
    "${FRAME_SIZE[4096]}"
echo "gstreamer lv2: all checks passed"
