#!/usr/bin/env bash
# murmex-denoise's wall time and CPU time on many files and on a file's
# channels, against one file at a time on one thread (not part of
# `make test`):
#   - a stereo file on two cores, against the same on one thread;
#   - 16 one-minute stereo files in one call on eight cores, against a shell
#     loop over them;
#   - CPU time per second of audio of each.
# Usage: tools/bench-tool.sh BUILD_DIR
# Environment:
#   ROUNDS=N            rounds of each comparison (default 5); each round
#                       times the two sides one right after the other, and a
#                       ratio is formed only within a round
#   CORES2=a,b          the two cores (default: before each round the two
#                       idlest, once both are free: at most 10% busy over
#                       half a second, waiting up to QUIET_WAIT seconds)
#   CORES8=a,...,h      the eight cores (default: the eight idlest, likewise)
#   BASELINE=PATH       another murmex-denoise to hold the new one to (an
#                       older build); default: this build with --jobs 1,
#                       which filters one channel after the other on one
#                       thread, as the tool always did
#   NICE=N              run both sides at this niceness (-19 as root: on a
#                       machine busy with other work the pinned cores then
#                       serve mostly the benchmark, as free cores would)
set -euo pipefail

build=${1:?usage: tools/bench-tool.sh BUILD_DIR}
tool=$(realpath "$build/tools/murmex-denoise")
plugin=$(realpath "$build/src/murmex.so")
rounds=${ROUNDS:-5}
work=$(realpath -m "$build/bench-tool")
rm -rf "$work"
mkdir -p "$work/in" "$work/loop" "$work/batch"
: >"$work/busy-rounds"
: >"$work/cores2"
: >"$work/cores8"

if [[ -n ${BASELINE:-} ]]; then
  baseline=("$(realpath "$BASELINE")" --plugin "$plugin")
  baseline_name="$BASELINE"
else
  baseline=("$tool" --plugin "$plugin" --jobs 1)
  baseline_name="this build with --jobs 1"
fi
new=("$tool" --plugin "$plugin")

# "cpu busy-fraction" of every core over half a second, from /proc/stat:
# "cpuN user nice system idle iowait ...".
core_business() {
  local first second
  first=$(grep '^cpu[0-9]' /proc/stat)
  sleep 0.5
  second=$(grep '^cpu[0-9]' /proc/stat)
  paste <(echo "$first") <(echo "$second") | awk '{
      n = (NF - 2) / 2; busy = 0; total = 0
      for (i = 2; i <= n + 1; i++) { d = $(i + n + 1) - $i; total += d; if (i != 5 && i != 6) busy += d }
      name = $1; sub("cpu", "", name); printf "%s %.6f\n", name, (total > 0 ? busy / total : 0) }'
}

# The COUNT idlest cores, once all of them are at most 10% busy (free), or
# after QUIET_WAIT seconds (default 120) whatever they are; each call that
# had to give up is counted in $work/busy-rounds.
free_cores() {
  local count=$1 deadline=$((SECONDS + ${QUIET_WAIT:-120})) chosen
  while :; do
    chosen=$(core_business | sort -k2,2g | head -n "$count")
    if awk '$2 > 0.10 { busy = 1 } END { exit busy }' <<<"$chosen"; then break; fi
    if ((SECONDS >= deadline)); then
      echo >>"$work/busy-rounds"
      break
    fi
  done
  cut -d' ' -f1 <<<"$chosen" | sort -n | paste -sd, -
}

# The cores given, or the free ones.
cores_for() { if [[ -n $2 ]]; then echo "$2"; else free_cores "$1"; fi; }

# "wall user+sys" of a command, in seconds.
niceness=${NICE:-0}
timed() {
  local out
  out=$(mktemp)
  /usr/bin/time -f '%e %U %S' -o "$out" nice -n "$niceness" "$@" >/dev/null
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$out"
  rm -f "$out"
}

# Median, smallest and largest of the numbers on standard input.
spread() {
  sort -g | awk '{ v[NR] = $1 } END {
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.3f (%.3f to %.3f)", m, v[1], v[NR] }'
}

stereo_seconds=300
file_seconds=60
files=16
sox -n -r 48000 -c 2 -b 16 "$work/stereo.wav" synth "$stereo_seconds" pinknoise pinknoise vol 0.3
for i in $(seq -w 1 "$files"); do
  sox -n -r 48000 -c 2 -b 16 "$work/in/episode$i.wav" synth "$file_seconds" pinknoise pinknoise vol 0.3
done

# How busy the machine was, by other work too: the figures mean "free
# cores" only where the pressure stays low.
machine_load() {
  local pressure=""
  [[ -r /proc/pressure/cpu ]] && pressure=", CPU pressure $(awk '/^some/ { sub("avg10=", "", $2); print $2 "%" }' /proc/pressure/cpu)"
  echo "load average $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores$pressure"
}

echo "murmex-denoise against $baseline_name; $rounds rounds at niceness $niceness; median (smallest to largest)"
echo "Before: $(machine_load)"
echo

: >"$work/stereo.tsv"
for _ in $(seq "$rounds"); do
  cores2=$(cores_for 2 "${CORES2:-}")
  echo "$cores2" >>"$work/cores2"
  read -r base_wall base_cpu < <(timed taskset -c "$cores2" "${baseline[@]}" "$work/stereo.wav" "$work/base.wav")
  read -r new_wall new_cpu < <(timed taskset -c "$cores2" "${new[@]}" "$work/stereo.wav" "$work/new.wav")
  echo "$base_wall $base_cpu $new_wall $new_cpu" >>"$work/stereo.tsv"
done
# Column C of a table; per second of audio in ms; the ratio of two columns.
field() { awk -v c="$1" '{ print $c }' "$work/$2"; }
per_audio_second() { awk -v c="$1" -v s="$3" '{ print $c * 1000 / s }' "$work/$2"; }
ratio() { awk -v a="$1" -v b="$2" '{ print $a / $b }' "$work/$3"; }
echo "A stereo file of $stereo_seconds s on two cores (taskset -c $(paste -sd' ' "$work/cores2")):"
echo "  wall, baseline:         $(field 1 stereo.tsv | spread) s"
echo "  wall, default --jobs:   $(field 3 stereo.tsv | spread) s"
echo "  wall ratio, new/base:   $(ratio 3 1 stereo.tsv | spread)"
echo "  CPU per second of audio, baseline:       $(per_audio_second 2 stereo.tsv "$stereo_seconds" | spread) ms"
echo "  CPU per second of audio, default --jobs: $(per_audio_second 4 stereo.tsv "$stereo_seconds" | spread) ms"
echo

# The loop people write: bash -c SCRIPT loop OUTDIR TOOL WORDS... -- FILES...
loop_script='out=$1; shift; tool=(); while [[ $1 != -- ]]; do tool+=("$1"); shift; done; shift
for f; do "${tool[@]}" "$f" "$out/${f##*/}"; done'
: >"$work/batch.tsv"
for _ in $(seq "$rounds"); do
  cores8=$(cores_for 8 "${CORES8:-}")
  echo "$cores8" >>"$work/cores8"
  read -r loop_wall loop_cpu < <(timed taskset -c "$cores8" bash -c "$loop_script" loop "$work/loop" \
    "${baseline[@]}" -- "$work"/in/*.wav)
  read -r batch_wall batch_cpu < <(timed taskset -c "$cores8" "${new[@]}" --quiet -o "$work/batch" "$work"/in/*.wav)
  echo "$loop_wall $loop_cpu $batch_wall $batch_cpu" >>"$work/batch.tsv"
done
audio=$((files * file_seconds))
echo "$files stereo files of $file_seconds s on eight cores (taskset -c $(paste -sd' ' "$work/cores8")):"
echo "  wall, shell loop:       $(field 1 batch.tsv | spread) s"
echo "  wall, one call:         $(field 3 batch.tsv | spread) s"
echo "  wall ratio, call/loop:  $(ratio 3 1 batch.tsv | spread)"
echo "  CPU per second of audio, shell loop: $(per_audio_second 2 batch.tsv "$audio" | spread) ms"
echo "  CPU per second of audio, one call:   $(per_audio_second 4 batch.tsv "$audio" | spread) ms"

# The outputs are the same however they were made.
cmp -s "$work/base.wav" "$work/new.wav" || { echo "the stereo outputs differ" >&2; exit 1; }
for f in "$work"/in/*.wav; do
  cmp -s "$work/loop/$(basename "$f")" "$work/batch/$(basename "$f")" || { echo "$(basename "$f") differs" >&2; exit 1; }
done
echo
echo "After: $(machine_load); rounds that found no free cores in time: $(wc -l <"$work/busy-rounds") of $((2 * rounds))"
echo "Outputs identical to the byte on both sides."
