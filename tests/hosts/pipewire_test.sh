#!/usr/bin/env bash
# PipeWire's filter-chain running an example config over the built plugin, in
# real time on a private daemon with a dummy driver (no session manager, no
# sound card): the controls the filter shows, and the noise it takes out of a
# file played into it with pw-cat and recorded from the virtual microphone
# with pw-cat. The config's node type says which plugin it loads:
# examples/murmex-source.conf the LADSPA module PLUGIN, by its path;
# examples/murmex-source-lv2.conf the LV2 plugin by its URI, from the bundle
# that holds the binary PLUGIN. Exits 77 when this PipeWire cannot load that type.
# Usage: pipewire_test.sh PLUGIN SOUND_FACTS FILTER_CONFIG DAEMON_CONFIG
set -Eeuo pipefail
# A command that fails outside a check (a pw-cli that timed out, a node that
# has gone) says which it was, also inside functions and $(...); the logs
# follow on exit.
trap 'echo "FAIL: line $LINENO${FUNCNAME[0]:+ (in ${FUNCNAME[*]})}: \"$BASH_COMMAND\" exited with $?" >&2' ERR
PLUGIN=$1
SOUND_FACTS=$2
FILTER_CONFIG=$3
DAEMON_CONFIG=$4
# shellcheck source=host_checks.sh
source "$(dirname "$0")/host_checks.sh"

# Everything PipeWire finds or creates stays in the scratch directory.
export XDG_RUNTIME_DIR=$SCRATCH/run XDG_CONFIG_HOME=$SCRATCH/config PIPEWIRE_RUNTIME_DIR=$SCRATCH/run
unset PIPEWIRE_REMOTE PIPEWIRE_CONFIG_DIR LADSPA_PATH LV2_PATH
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"

show_logs() {
    local log
    for log in "$SCRATCH"/*.log; do echo "--- ${log##*/}"; cat "$log"; done >&2
}
# The processes this test starts, stopped on exit by their ids; on a failure
# the logs of all of them, whatever failed.
started=()
stop_started() {
    local status=$? pid
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
    ((status == 0 || status == 77)) || show_logs
    cleanup_scratch
}
trap stop_started EXIT
# start LOG CMD...: CMD in the background, its output in LOG.
start() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 &
    started+=($!)
}
# forget PID: PID has been waited for and is no longer ours to stop.
forget() {
    local pid kept=()
    for pid in "${started[@]}"; do [[ $pid == "$1" ]] || kept+=("$pid"); done
    started=("${kept[@]}")
}

# Limits for readiness, by the clock, not by a count of tries: on a loaded
# machine a client takes seconds to connect, and a count of tries lasts as
# long as the tries do. Generous, yet all of them together stay well inside
# the test's own timeout, so a hang ends here, with the logs, not there.
readonly AWAIT_SECONDS=30
# For one pw-cli or pw-link call.
readonly PW_SECONDS=20

# await WHAT CMD...: poll CMD until it succeeds; a readiness wait, not a
# measurement.
await() {
    local what=$1 deadline=$((SECONDS + AWAIT_SECONDS))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || fail "$what did not happen within $AWAIT_SECONDS s"
        sleep 0.05
    done
}
# pw CMD...: CMD, ended if it hangs; a failure says which command it was.
pw() {
    local status=0
    timeout "$PW_SECONDS" "$@" || status=$?
    if ((status == 124)); then
        echo "pipewire: '$*' did not finish within $PW_SECONDS s" >&2
    elif ((status != 0)); then
        echo "pipewire: '$*' exited with $status" >&2
    fi
    return "$status"
}
# node_id NAME: the id of the node called NAME.
node_id() {
    pw pw-cli ls Node | awk -v name="\"$1\"" '
        $1 == "id" { id = $2; sub(",", "", id) }
        $1 == "node.name" && $3 == name { print id; found = 1 }
        END { exit !found }'
}
# give_ports NAME DIRECTION: what a session manager would do, a mono DSP port.
give_ports() {
    local id
    id=$(node_id "$1")
    pw pw-cli set-param "$id" PortConfig "{ \"direction\": \"$2\", \"mode\": \"dsp\", \"format\": {
        \"mediaType\": \"audio\", \"mediaSubtype\": \"raw\", \"format\": \"F32P\",
        \"rate\": $RATE, \"channels\": 1, \"position\": [ \"MONO\" ] } }" >/dev/null
}
has_port() { pw pw-link "$1" | grep -qx "$2"; }

# The daemon. Its node messages at info level name each cycle a client
# missed ("client too slow!"), which shows in the log on a failure.
start "$SCRATCH/daemon.log" env PIPEWIRE_DEBUG=W,pw.node:I pipewire -c "$DAEMON_CONFIG"
await "the daemon's socket" test -S "$XDG_RUNTIME_DIR/pipewire-0"
await "the dummy driver" node_id Dummy-Driver

# The example config as a user installs it, pointed at the built plugin: the
# LADSPA module's path written in, the LV2 bundle's folder on LV2_PATH.
config=$SCRATCH/${FILTER_CONFIG##*/}
plugin_type=$(awk '$1 == "type" && $2 == "=" { print $3; exit }' "$FILTER_CONFIG")
case $plugin_type in
ladspa)
    sed "s|^\( *plugin *= *\).*\$|\1\"$PLUGIN\"|" "$FILTER_CONFIG" >"$config"
    [[ $(grep -c "^ *plugin *= *\"$PLUGIN\"\$" "$config") == 1 ]] || fail "no single 'plugin =' line in $FILTER_CONFIG"
    ;;
lv2)
    cp "$FILTER_CONFIG" "$config"
    [[ $(grep -c '^ *plugin *= *"urn:murmex:murmex"$' "$config") == 1 ]] ||
        fail "no single 'plugin = \"urn:murmex:murmex\"' line in $FILTER_CONFIG"
    LV2_PATH=$(dirname "$(dirname "$PLUGIN")")
    export LV2_PATH
    ;;
*) fail "$FILTER_CONFIG loads a plugin of type '$plugin_type'" ;;
esac
start "$SCRATCH/filter.log" pipewire -c "$config"
# A filter-chain built without lilv refuses the type; nothing to test then.
deadline=$((SECONDS + AWAIT_SECONDS))
until node_id capture.murmex_source >/dev/null 2>&1; do
    if grep -q "invalid plugin type" "$SCRATCH/filter.log"; then
        echo "SKIP: this PipeWire's filter-chain cannot load $plugin_type plugins:" >&2
        cat "$SCRATCH/filter.log" >&2
        exit 77
    fi
    ((SECONDS < deadline)) || fail "the filter's input node did not appear within $AWAIT_SECONDS s"
    sleep 0.05
done
await "the virtual microphone" node_id murmex_source

# The filter shows murmex's nine control inputs with the values the config
# gives them (the plugin's defaults): LADSPA controls by name, with their
# toggle and integer hints, LV2 controls by symbol, as plain floats.
pw pw-cli enum-params "$(node_id capture.murmex_source)" Props >"$SCRATCH/props.txt"
controls=$(awk '
    $1 == "String" && $2 ~ /^"murmex:/ { name = $0; sub(/^ *String "murmex:/, "", name); sub(/"$/, "", name); next }
    name != "" { print name " = " $2; name = "" }' "$SCRATCH/props.txt")
if [[ $plugin_type == ladspa ]]; then
    expected_controls='Reduction amount (dB) = 12.000000
Noise level (dB) = -36.000000
Noise shape (dB/decade) = 10.000000
Filter length = 4096
Residual output = false
Automatic noise model = true
Automatic reactivity = 0.250000
Fast mode = false
Adaptive gains = false'
else
    expected_controls='reduction_amount = 12.000000
noise_level = -36.000000
noise_shape = 10.000000
filter_length = 4096.000000
residual_output = 0.000000
automatic_noise_model = 1.000000
automatic_reactivity = 0.250000
fast_mode = 0.000000
adaptive_gains = 0.000000'
fi
# A control the config names wrong keeps its default, so the values alone
# cannot tell; filter-chain says so in its log.
! grep "can not be set" "$SCRATCH/filter.log" >&2 || fail "the config sets a control the plugin does not have"
[[ $controls == "$expected_controls" ]] ||
    fail "filter-chain shows the controls as:"$'\n'"$controls"$'\n'"expected:"$'\n'"$expected_controls"
echo "pipewire: filter-chain loads the $plugin_type murmex with its 9 controls at the config's values"

# Recorder on the virtual microphone, player into the filter.
make_noise_file "$SCRATCH/noise.wav" f32
start "$SCRATCH/record.log" timeout "$HOST_TIMEOUT" pw-cat --record -P '{ node.name = murmex-test-record }' \
    --rate "$RATE" --channels 1 --format f32 "$SCRATCH/recorded.wav"
recorder=${started[-1]}
start "$SCRATCH/play.log" timeout "$HOST_TIMEOUT" pw-cat --playback -P '{ node.name = murmex-test-play }' \
    "$SCRATCH/noise.wav"
player=${started[-1]}
await "the recorder's node" node_id murmex-test-record
await "the player's node" node_id murmex-test-play
give_ports capture.murmex_source Input
give_ports murmex_source Output
give_ports murmex-test-record Input
give_ports murmex-test-play Output
await "the filter's input port" has_port -i capture.murmex_source:input_MONO
await "the microphone's port" has_port -o murmex_source:capture_MONO
await "the recorder's port" has_port -i murmex-test-record:input_MONO
await "the player's port" has_port -o murmex-test-play:output_MONO
pw pw-link murmex_source:capture_MONO murmex-test-record:input_MONO || fail "cannot link the recorder"
pw pw-link murmex-test-play:output_MONO capture.murmex_source:input_MONO || fail "cannot link the player"

# The file plays in real time; when the player has ended, the filter's last N
# samples and its tail are still to come out. A fixed pause is a guess at how
# far the graph and the recorder get meanwhile, and on a loaded machine they
# get less far; so the recorder runs on until its file holds a second of
# samples more than when the player ended (f32 mono, 4 bytes a sample), over
# five times N at the default filter length.
wait "$player" || fail "pw-cat --playback failed"
forget "$player"
[[ -s $SCRATCH/recorded.wav ]] || fail "nothing was recorded while the file played"
recorded_bytes() { stat -c %s "$SCRATCH/recorded.wav"; }
bytes_at_end=$(recorded_bytes)
deadline=$((SECONDS + AWAIT_SECONDS))
until (($(recorded_bytes) >= bytes_at_end + 4 * RATE)); do
    kill -0 "$recorder" 2>/dev/null || fail "pw-cat --record ended before the filter's tail was recorded"
    ((SECONDS < deadline)) ||
        fail "the recording grew by $((($(recorded_bytes) - bytes_at_end) / 4)) samples in $AWAIT_SECONDS s" \
            "after the player ended, not $RATE"
    sleep 0.05
done
kill -INT "$recorder"
wait "$recorder" || true
forget "$recorder"

# The recording starts and ends with silence around the processed file: its
# audible stretch, widened by the filter's reach on both sides, is as long
# as the file, and its middle is where the file's middle is.
first=$(fact "$SCRATCH/recorded.wav" first_active.0)
last=$(fact "$SCRATCH/recorded.wav" last_active.0)
((first >= 0)) || fail "the recording is silent"
span=$((last - first + 1))
echo "pipewire: recorded $(fact "$SCRATCH/recorded.wav" frames) frames, sound on $first..$last ($span samples)"
# A cycle missed while the file played takes a quantum out of the sound or
# puts one in; the daemon's log counts those it saw.
((span >= NOISE_FRAMES && span <= NOISE_FRAMES + FRAME_SIZE[4096])) ||
    fail "the recording holds $span samples of sound for a file of $NOISE_FRAMES" \
        "(expected $NOISE_FRAMES..$((NOISE_FRAMES + FRAME_SIZE[4096])));" \
        "the daemon logged $(grep -c "client too slow" "$SCRATCH/daemon.log" || true) missed cycles"
start_in_recording=$(((first + last - (NOISE_FRAMES - 1)) / 2))
check_noise_reduced "pipewire filter-chain, default settings" "$SCRATCH/noise.wav" "$SCRATCH/recorded.wav" \
    "$start_in_recording"
echo "pipewire: all checks passed"
