#!/usr/bin/env bash
# Noisy-speech demonstration of murmex-denoise.
#
#   bash tools/demo.sh [BUILD_DIR]      (what `make demo` runs)
#
# Speaks a few sentences with espeak-ng, adds pink noise (one second of noise
# alone before the speech), denoises the mix at the default settings, and
# prints the noise level (first second) and the speech level (the rest)
# before and after, and draws one picture of it with the tool's --picture:
# both spectrograms with their colours set on the noise floor, what was
# removed (before minus after, in dB) and the level over time before and
# after. It does the same with the mix through an everyday voice chain: a
# microphone's 2nd-order low-cut at 80 Hz, then 44.1 kHz and back through
# ffmpeg's default resampler.
# Everything goes to ./demo-output/. The noise is seeded, so every run gives
# the same files and figures.
set -euo pipefail
# sox's noise generators and dither start from a fixed seed ("repeatable").
export SOX_OPTS="-R${SOX_OPTS:+ $SOX_OPTS}"

build_dir=${1:-build}
tool="$build_dir/tools/murmex-denoise"
out_dir=${DEMO_OUTPUT:-demo-output}
rate=48000
noise_volume=0.08   # pink noise amplitude; about -32 dBFS RMS

fail() {
    echo "demo: $*" >&2
    exit 1
}

[[ -x "$tool" ]] || fail "no murmex-denoise at $tool; build first (make build) or give the build folder"
for program in espeak-ng sox soxi gnuplot ffmpeg; do
    command -v "$program" >/dev/null ||
        fail "$program is missing; install espeak-ng, sox, libsox-fmt-all, gnuplot-nox and ffmpeg (make deps-demo)"
done

mkdir -p "$out_dir"
speech_raw="$out_dir/speech-espeak.wav"
speech="$out_dir/speech.wav"
noise="$out_dir/pink-noise.wav"
noisy="$out_dir/noisy-speech.wav"
clean="$out_dir/denoised-speech.wav"
noisy_lp="$out_dir/noisy-speech-chain.wav"
clean_lp="$out_dir/denoised-speech-chain.wav"
picture="$out_dir/denoise-demo.png"

echo "demo: speaking the text with espeak-ng"
espeak-ng -v en -s 150 -w "$speech_raw" \
    "The noise reducer listens to the background between the words. \
It learns the shape of the hiss, and takes it away. \
What remains should be the voice, clear and unchanged."

# 48 kHz, one second of silence before the speech and half a second after,
# peaks at -6 dBFS.
sox "$speech_raw" -r "$rate" -c 1 -b 16 "$speech" norm -6 pad 1 0.5
length=$(soxi -D "$speech")

echo "demo: adding pink noise"
sox -n -r "$rate" -c 1 -b 16 "$noise" synth "$length" pinknoise vol "$noise_volume"
sox -m -v 1 "$speech" -v 1 "$noise" -b 16 "$noisy"
sox "$noisy" -b 32 -e floating-point "$out_dir/noisy-speech-low-cut.wav" highpass 80
ffmpeg -nostdin -hide_banner -loglevel error -y -i "$out_dir/noisy-speech-low-cut.wav" -ar 44100 -c:a pcm_f32le \
    "$out_dir/noisy-speech-44k.wav"
ffmpeg -nostdin -hide_banner -loglevel error -y -i "$out_dir/noisy-speech-44k.wav" -ar "$rate" -c:a pcm_f32le "$noisy_lp"

echo "demo: denoising with $tool (default settings)"
"$tool" --picture "$picture" "$noisy" "$clean"
"$tool" "$noisy_lp" "$clean_lp"

# RMS level in dBFS of FILE from START for LENGTH seconds (LENGTH may be "-0"
# for "to the end").
rms_db() {
    sox "$1" -n trim "$2" "$3" stats 2>&1 | awk '/^RMS lev dB/ { print $4 }'
}

noise_before=$(rms_db "$noisy" 0 1)
noise_after=$(rms_db "$clean" 0 1)
speech_before=$(rms_db "$noisy" 1 -0)
speech_after=$(rms_db "$clean" 1 -0)
lp_before=$(rms_db "$noisy_lp" 0 1)
lp_after=$(rms_db "$clean_lp" 0 1)
[[ -n "$noise_before" && -n "$noise_after" && -n "$speech_before" && -n "$speech_after" &&
   -n "$lp_before" && -n "$lp_after" ]] ||
    fail "could not measure the levels with sox stats"

awk -v nb="$noise_before" -v na="$noise_after" -v sb="$speech_before" -v sa="$speech_after" \
    -v lb="$lp_before" -v la="$lp_after" 'BEGIN {
    printf "\n                          before      after     change\n"
    printf "noise (first second)   %7.1f dB %7.1f dB %+7.1f dB\n", nb, na, na - nb
    printf "speech (the rest)      %7.1f dB %7.1f dB %+7.1f dB\n", sb, sa, sa - sb
    printf "noise, low-cut + 44.1k %7.1f dB %7.1f dB %+7.1f dB\n\n", lb, la, la - lb
}'
echo "input:        $noisy"
echo "output:       $clean"
echo "band-limited: $noisy_lp -> $clean_lp"
echo "picture:      $picture (spectrograms, what was removed, level over time)"
