#!/usr/bin/env bash
# GStreamer's LADSPA wrapper (gst-plugins-bad) over the built plugin, found on
# LADSPA_PATH: the element and properties gst-inspect-1.0 shows, the noise it
# takes out of a mono file, and a spike coming out exactly N samples late
# (the wrapper does not compensate latency) for three frame sizes; and a
# stereo file through one instance per channel.
# Usage: gstreamer_test.sh PLUGIN SOUND_FACTS
set -euo pipefail
PLUGIN=$1
SOUND_FACTS=$2
# shellcheck source=host_checks.sh
source "$(dirname "$0")/host_checks.sh"

LADSPA_PATH=$(dirname "$PLUGIN")
GST_REGISTRY=$SCRATCH/gst-registry.bin
export LADSPA_PATH GST_REGISTRY
element=ladspa-murmex-so-murmex

# The wrapper searches its built-in directories after LADSPA_PATH, so a
# private registry would still take in every system plugin. The GStreamer
# commands run where those directories look empty: the registry then holds
# the built plugin alone, whatever else the machine has installed.
hidden=()
for dir in /usr/lib/ladspa /usr/lib64/ladspa /usr/local/lib/ladspa /usr/local/lib64/ladspa \
    /usr/lib/x86_64-linux-gnu/ladspa; do
    if [[ -d $dir && $(realpath "$dir") != $(realpath "$LADSPA_PATH") ]]; then hidden+=("$dir"); fi
done
mkdir "$SCRATCH/empty"
if [[ $(id -u) == 0 ]]; then namespace=(unshare --mount --propagation private)
else namespace=(unshare --user --map-root-user --mount --propagation private); fi
# gst CMD...: CMD with the system LADSPA directories hidden.
gst() {
    # shellcheck disable=SC2016 # the inner script expands its own arguments
    timeout "$HOST_TIMEOUT" "${namespace[@]}" bash -c '
        empty=$1 count=$2
        shift 2
        for dir in "${@:1:count}"; do mount --bind "$empty" "$dir" || exit 77; done
        shift "$count"
        exec "$@"' gst "$SCRATCH/empty" "${#hidden[@]}" "${hidden[@]}" "$@"
}
if ! gst true 2>"$SCRATCH/unshare.log"; then
    echo "SKIP: cannot hide ${hidden[*]} from GStreamer: $(cat "$SCRATCH/unshare.log")"
    exit 77
fi

# What GStreamer finds: the one element, mono float in and out, the nine
# control inputs as writable properties and the latency output read-only.
features=$(gst gst-inspect-1.0 ladspa | grep -E '^ *[0-9]+ features:' || true)
[[ $features =~ ^\ *1\ features: ]] || fail "the ladspa registry should hold murmex alone: $features"
gst gst-inspect-1.0 "$element" >"$SCRATCH/inspect.txt" || fail "gst-inspect-1.0 does not find $element"
[[ $(grep -c '^ *channels: 1$' "$SCRATCH/inspect.txt") == 2 ]] || fail "$element pads are not both mono"
[[ $(grep -c '^ *format: F32LE$' "$SCRATCH/inspect.txt") == 2 ]] || fail "$element pads are not both F32LE"
# property NAME DESCRIPTION FLAGS DETAIL: the property, its flags, and its
# type, range and default line as gst-inspect-1.0 prints them.
property() {
    local block
    block=$(grep -A2 -E "^  $1 *: " "$SCRATCH/inspect.txt" | sed "s/[[:space:]]*\$//" | tr -s " ") ||
        fail "$element has no property $1"
    [[ $block == *": $2"* ]] || fail "property $1 is not \"$2\": $block"
    [[ $block == *"flags: $3"$'\n'* ]] || fail "property $1 flags are not \"$3\": $block"
    [[ $block == *"$4" ]] || fail "property $1 is not \"$4\": $block"
}
control="readable, writable, controllable"
property reduction-amount "Reduction amount (dB)" "$control" "Float. Range: 0 - 48 Default: 12"
property noise-level "Noise level (dB)" "$control" "Float. Range: -144 - 0 Default: -36"
property noise-shape "Noise shape (dB/decade)" "$control" "Float. Range: -10 - 70 Default: 10"
property filter-length "Filter length" "$control" "Integer. Range: 0 - 16384 Default: 4096"
property residual-output "Residual output" "$control" "Boolean. Default: false"
# The wrapper brings toggled controls up false whatever the plugin's default.
property automatic-noise-model "Automatic noise model" "$control" "Boolean. Default: false"
property automatic-reactivity "Automatic reactivity" "$control" "Float. Range: 0 - 1 Default: 0.25"
property fast-mode "Fast mode" "$control" "Boolean. Default: false"
property adaptive-gains "Adaptive gains" "$control" "Boolean. Default: false"
property latency "latency" "readable, controllable" "Integer. Range: -2147483648 - 2147483647 Default: 0"
echo "gstreamer: $element with mono F32LE pads, 9 control properties and the read-only latency"

# run_gst IN OUT PROPERTY...: IN through the element into 32-bit float OUT.
run_gst() {
    local in=$1 out=$2
    shift 2
    gst gst-launch-1.0 -q filesrc location="$in" ! wavparse ! audioconvert ! "$element" "$@" ! \
        audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink location="$out"
}

# Noise at the plugin's default settings: the automatic noise model has to be
# switched on by hand (see above). The output is N samples late.
make_noise_file "$SCRATCH/noise.wav" f32
run_gst "$SCRATCH/noise.wav" "$SCRATCH/noise-out.wav" automatic-noise-model=true
check_frames "gstreamer noise" "$SCRATCH/noise-out.wav" "$NOISE_FRAMES"
check_noise_reduced "gstreamer, default settings" "$SCRATCH/noise.wav" "$SCRATCH/noise-out.wav" "${FRAME_SIZE[4096]}"

# The spike, reduction 0 dB and the manual noise model. The wrapper passes as
# many samples as it gets, so the spike stays inside the file.
make_impulse_file "$SCRATCH/impulse.wav" f32 1
for length in "${FILTER_LENGTHS[@]}"; do
    out="$SCRATCH/impulse-$length.wav"
    run_gst "$SCRATCH/impulse.wav" "$out" reduction-amount=0 automatic-noise-model=false filter-length="$length"
    check_frames "gstreamer filter length $length" "$out" "$IMPULSE_FRAMES"
    check_impulse "gstreamer filter length $length" "$out" 0 "${FRAME_SIZE[$length]}"
done
# Stereo: the element is mono, and a plain pipeline mixes a stereo file down
# without a word. Split into channels, one instance each, joined again (the
# pipeline the README shows): each spike comes out in its own channel, N late.
run_gst_stereo() {
    local in=$1 out=$2
    shift 2
    gst gst-launch-1.0 -q filesrc location="$in" ! wavparse ! audioconvert ! audio/x-raw,format=F32LE ! \
        deinterleave name=d interleave name=i ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! \
        filesink location="$out" \
        d.src_0 ! queue ! "$element" "$@" ! i.sink_0 \
        d.src_1 ! queue ! "$element" "$@" ! i.sink_1
}
make_impulse_file "$SCRATCH/impulse-stereo.wav" f32 2
run_gst_stereo "$SCRATCH/impulse-stereo.wav" "$SCRATCH/impulse-stereo-out.wav" reduction-amount=0 \
    automatic-noise-model=false
check_frames "gstreamer stereo" "$SCRATCH/impulse-stereo-out.wav" "$IMPULSE_FRAMES"
check_impulse "gstreamer stereo" "$SCRATCH/impulse-stereo-out.wav" 0 "${FRAME_SIZE[4096]}"
check_impulse "gstreamer stereo" "$SCRATCH/impulse-stereo-out.wav" 1 "${FRAME_SIZE[4096]}"
make_noise_file "$SCRATCH/noise-stereo.wav" f32 silence
run_gst_stereo "$SCRATCH/noise-stereo.wav" "$SCRATCH/noise-stereo-out.wav" automatic-noise-model=true
check_noise_reduced "gstreamer stereo, default settings" "$SCRATCH/noise-stereo.wav" "$SCRATCH/noise-stereo-out.wav" \
    "${FRAME_SIZE[4096]}"
check_silent "gstreamer stereo noise" "$SCRATCH/noise-stereo-out.wav" 1
echo "gstreamer: all checks passed"
