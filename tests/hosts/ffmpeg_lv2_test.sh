#!/usr/bin/env bash
# ffmpeg's lv2 filter over the built bundle, found on LV2_PATH: it does not
# compensate the plugin's latency (the output is N samples late) and gives a
# stereo file to the mono plugin mixed down, as mono, without a word. The
# README's forms mend both: N samples of silence padded on and the first N
# trimmed off put a spike back where it went in, and channelsplit, one lv2
# instance per channel and amerge keep stereo stereo.
# Usage: ffmpeg_lv2_test.sh PLUGIN SOUND_FACTS (PLUGIN: the bundle's binary)
set -euo pipefail
PLUGIN=$1
SOUND_FACTS=$2
# shellcheck source=host_checks.sh
source "$(dirname "$0")/host_checks.sh"

LV2_PATH=$(dirname "$(dirname "$PLUGIN")")
export LV2_PATH
filters=$(ffmpeg -hide_banner -filters 2>/dev/null || true)
grep -q ' lv2 ' <<<"$filters" || { echo "SKIP: this ffmpeg has no lv2 filter"; exit 77; }
N=${FRAME_SIZE[4096]}
murmex='lv2=p=urn\\:murmex\\:murmex'

# run_ffmpeg IN OUT OPTION...: ffmpeg -i IN OPTION... OUT in 32-bit float.
run_ffmpeg() {
    local in=$1 out=$2
    shift 2
    timeout "$HOST_TIMEOUT" ffmpeg -nostdin -hide_banner -loglevel error -y -i "$in" "$@" -c:a pcm_f32le "$out"
}

# As it comes: N late, and stereo in, mono out.
make_impulse_file "$SCRATCH/impulse.wav" f32 2
run_ffmpeg "$SCRATCH/impulse.wav" "$SCRATCH/plain.wav" -af "$murmex:c=reduction_amount=0|automatic_noise_model=0"
[[ $(fact "$SCRATCH/plain.wav" channels) == 1 ]] || fail "ffmpeg's lv2 filter now keeps stereo (update the README)"
peak_at=$(fact "$SCRATCH/plain.wav" peak_index.0)
[[ $peak_at == $((IMPULSE_AT[0] + N)) ]] || fail "the lv2 filter's spike is at $peak_at, expected N late"
echo "ffmpeg lv2: a stereo file comes out mono, its spike $N samples late"

# The README's mono form: pad N, trim N.
make_impulse_file "$SCRATCH/impulse-mono.wav" f32 1
run_ffmpeg "$SCRATCH/impulse-mono.wav" "$SCRATCH/aligned.wav" \
    -af "apad=pad_len=$N,$murmex:c=reduction_amount=0|automatic_noise_model=0,atrim=start_sample=$N"
check_frames "ffmpeg lv2, latency compensated" "$SCRATCH/aligned.wav" "$IMPULSE_FRAMES"
check_impulse "ffmpeg lv2, latency compensated" "$SCRATCH/aligned.wav" 0 0
make_noise_file "$SCRATCH/noise.wav" f32
run_ffmpeg "$SCRATCH/noise.wav" "$SCRATCH/noise-out.wav" -af "apad=pad_len=$N,$murmex,atrim=start_sample=$N"
check_noise_reduced "ffmpeg lv2, default settings" "$SCRATCH/noise.wav" "$SCRATCH/noise-out.wav" 0

# The README's stereo form: one instance per channel, joined again.
stereo() {
    run_ffmpeg "$1" "$2" -filter_complex \
        "apad=pad_len=$N,channelsplit=channel_layout=stereo[l][r];[l]$murmex$3[lo];[r]$murmex$3[ro];[lo][ro]amerge=inputs=2,atrim=start_sample=$N"
}
stereo "$SCRATCH/impulse.wav" "$SCRATCH/stereo.wav" ":c=reduction_amount=0|automatic_noise_model=0"
check_frames "ffmpeg lv2 stereo" "$SCRATCH/stereo.wav" "$IMPULSE_FRAMES"
check_impulse "ffmpeg lv2 stereo" "$SCRATCH/stereo.wav" 0 0
check_impulse "ffmpeg lv2 stereo" "$SCRATCH/stereo.wav" 1 0
make_noise_file "$SCRATCH/noise-stereo.wav" f32 silence
stereo "$SCRATCH/noise-stereo.wav" "$SCRATCH/noise-stereo-out.wav" ""
check_noise_reduced "ffmpeg lv2 stereo, default settings" "$SCRATCH/noise-stereo.wav" "$SCRATCH/noise-stereo-out.wav" 0
check_silent "ffmpeg lv2 stereo noise" "$SCRATCH/noise-stereo-out.wav" 1
echo "ffmpeg lv2: all checks passed"
