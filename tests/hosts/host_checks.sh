# Shared part of the host tests, sourced by each *_test.sh after it has set
# PLUGIN (the built murmex.so) and SOUND_FACTS (the measurement helper).
#
# Every test feeds the same signals through a real host and checks what comes
# back:
#   - the noise file: 7 s at 48 kHz of white noise at -30 dBFS RMS, with a
#     1 kHz tone at -12 dBFS RMS over its last 2 s. At the default settings
#     the noise-only stretch 1.5 s..3.5 s must come out at least
#     MIN_REDUCTION_DB quieter, and the stretch 5.5 s..6.5 s, mostly tone,
#     within TONE_TOLERANCE_DB of its level: the plugin removes the noise, not
#     everything.
#   - the impulse file: 2 s of silence holding a spike of 0.5 at sample 30000
#     (and, in the second channel, -0.25 at sample 50000). With the reduction
#     at 0 dB the spike must come out whole, with its sign, at the sample
#     expected of the host (where it went in when the host compensates
#     latency, N samples later when it does not), and nothing else but
#     rounding residue around it.

# shellcheck disable=SC2034 # the constants are for the scripts that source this file
readonly RATE=48000
readonly NOISE_FRAMES=336000
readonly NOISE_CHANNEL="noise:-30:1+tone:1000:-12:240000:96000"
readonly NOISE_FIRST=72000 NOISE_COUNT=96000
readonly TONE_FIRST=264000 TONE_COUNT=48000
readonly IMPULSE_FRAMES=96000
readonly IMPULSE_CHANNELS=("impulse:30000:0.5" "impulse:50000:-0.25")
readonly IMPULSE_AT=(30000 50000) IMPULSE_VALUE=(0.5 -0.25)
readonly MIN_REDUCTION_DB=4
readonly TONE_TOLERANCE_DB=1
# Everything but the spike, as RMS; 16-bit hosts leave
# about -105 dBFS of rounding there.
readonly MAX_IMPULSE_RESIDUE_DB=-90
# Frame size N for each "Filter length" the tests use: 2 x next power of two.
readonly FILTER_LENGTHS=(512 4096 16384)
declare -rA FRAME_SIZE=([512]=1024 [4096]=8192 [16384]=32768)
# Limit for every host run: a hang fails the test instead of stalling it.
readonly HOST_TIMEOUT=60

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A private work directory, removed on exit; SCRATCH names it.
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/murmex-host-test.XXXXXX")
readonly SCRATCH
cleanup_scratch() { rm -rf "$SCRATCH"; }
trap cleanup_scratch EXIT

[[ -f $PLUGIN ]] || fail "plugin not built: $PLUGIN"
[[ -x $SOUND_FACTS ]] || fail "measurement helper not built: $SOUND_FACTS"

# fact FILE KEY [FIRST COUNT]: one fact about a sound file.
fact() {
    local file=$1 key=$2
    shift 2
    local value
    value=$("$SOUND_FACTS" info "$file" "$@" | awk -v k="$key" '$1 == k { print $2 }')
    [[ -n $value ]] || fail "no fact $key for $file"
    printf '%s\n' "$value"
}

# is AWK-CONDITION: true when the condition over plain numbers holds.
is() { awk "BEGIN { exit !($1) }"; }

# make_noise_file OUT FORMAT CHANNELS [EXTRA-CHANNEL...]: the noise file, its
# first channel the noise and tone, the others as given.
make_noise_file() {
    local out=$1 format=$2
    shift 2
    "$SOUND_FACTS" make "$out" "$format" "$RATE" "$NOISE_FRAMES" "$NOISE_CHANNEL" "$@"
}

# make_impulse_file OUT FORMAT CHANNELS: the impulse file with 1 or 2 channels.
make_impulse_file() {
    local out=$1 format=$2 channels=$3
    "$SOUND_FACTS" make "$out" "$format" "$RATE" "$IMPULSE_FRAMES" "${IMPULSE_CHANNELS[@]:0:channels}"
}

# check_frames LABEL FILE EXPECTED
check_frames() {
    local frames
    frames=$(fact "$2" frames)
    [[ $frames == "$3" ]] || fail "$1: $frames frames out, expected $3"
}

# check_noise_reduced LABEL IN OUT SHIFT [CHANNEL]: the noise stretch of OUT,
# read SHIFT samples later than in IN, is at least MIN_REDUCTION_DB quieter;
# the tone stretch keeps its level.
check_noise_reduced() {
    local label=$1 in=$2 out=$3 shift=$4 channel=${5:-0}
    local before after tone_before tone_after
    before=$(fact "$in" "rms_dbfs.$channel" "$NOISE_FIRST" "$NOISE_COUNT")
    after=$(fact "$out" "rms_dbfs.$channel" $((NOISE_FIRST + shift)) "$NOISE_COUNT")
    tone_before=$(fact "$in" "rms_dbfs.$channel" "$TONE_FIRST" "$TONE_COUNT")
    tone_after=$(fact "$out" "rms_dbfs.$channel" $((TONE_FIRST + shift)) "$TONE_COUNT")
    local reduction tone_change
    reduction=$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.2f", a - b }')
    tone_change=$(awk -v a="$tone_before" -v b="$tone_after" 'BEGIN { printf "%.2f", b - a }')
    echo "$label: noise $before -> $after dBFS (reduced by $reduction dB); tone $tone_before -> $tone_after dBFS"
    is "$reduction >= $MIN_REDUCTION_DB" || fail "$label: noise reduced by only $reduction dB"
    is "$tone_change <= $TONE_TOLERANCE_DB && $tone_change >= -$TONE_TOLERANCE_DB" ||
        fail "$label: tone level changed by $tone_change dB"
}

# check_silent LABEL FILE CHANNEL: the channel holds digital silence.
check_silent() {
    local peak
    peak=$(fact "$2" "peak.$3")
    is "$peak == 0" || fail "$1: channel $3 should stay silent, peak $peak"
}

# check_impulse LABEL FILE CHANNEL SHIFT: the channel's spike comes out whole
# SHIFT samples after it went in, alone.
check_impulse() {
    local label=$1 file=$2 channel=$3 shift=$4
    local expected_at=$((IMPULSE_AT[channel] + shift)) value=${IMPULSE_VALUE[channel]}
    local at peak residue frames
    at=$(fact "$file" "peak_index.$channel")
    peak=$(fact "$file" "peak.$channel")
    frames=$(fact "$file" frames)
    echo "$label: channel $channel spike $value in at ${IMPULSE_AT[channel]}, out $peak at $at" \
        "(offset $((at - IMPULSE_AT[channel])))"
    [[ $at == "$expected_at" ]] || fail "$label: channel $channel spike at sample $at, expected $expected_at"
    is "$peak - $value < 0.001 && $value - $peak < 0.001" || fail "$label: channel $channel spike $peak, expected $value"
    # RMS of everything but the spike, from the stretches before and after it.
    residue=$(awk -v a="$(fact "$file" "rms_dbfs.$channel" 0 "$at")" -v na="$at" \
        -v b="$(fact "$file" "rms_dbfs.$channel" $((at + 1)) $((frames - at - 1)))" -v nb=$((frames - at - 1)) 'BEGIN {
        e = (a == "-inf" ? 0 : na * 10 ^ (a / 10)) + (b == "-inf" ? 0 : nb * 10 ^ (b / 10))
        print (e <= 0) ? "-inf" : sprintf("%.1f", 10 * log(e / (na + nb)) / log(10)) }')
    echo "$label: channel $channel besides the spike: $residue dBFS RMS"
    [[ $residue == -inf ]] || is "$residue <= $MAX_IMPULSE_RESIDUE_DB" ||
        fail "$label: channel $channel has $residue dBFS besides the spike"
}
