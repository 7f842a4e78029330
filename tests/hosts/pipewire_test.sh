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
set -euo pipefail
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

# The processes this test starts, stopped on exit by their ids.
started=()
stop_started() {
    local pid
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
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
show_logs() {
    local log
    for log in "$SCRATCH"/*.log; do echo "--- ${log##*/}"; cat "$log"; done >&2
}
pw_fail() {
    show_logs
    fail "$@"
}

# await WHAT CMD...: poll CMD until it succeeds; a readiness wait, not a
# measurement.
await() {
    local what=$1 tries=0
    shift
    until "$@" >/dev/null 2>&1; do
        ((++tries < 200)) || pw_fail "$what did not happen"
        sleep 0.05
    done
}
pw() { timeout 10 "$@"; }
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

# The daemon.
start "$SCRATCH/daemon.log" pipewire -c "$DAEMON_CONFIG"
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
tries=0
until node_id capture.murmex_source >/dev/null 2>&1; do
    if grep -q "invalid plugin type" "$SCRATCH/filter.log"; then
        echo "SKIP: this PipeWire's filter-chain cannot load $plugin_type plugins:" >&2
        cat "$SCRATCH/filter.log" >&2
        exit 77
    fi
    ((++tries < 200)) || pw_fail "the filter's input node did not appear"
    sleep 0.05
done
await "the virtual microphone" node_id murmex_source

# The filter shows murmex's eight control inputs with the values the config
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
Fast mode = false'
else
    expected_controls='reduction_amount = 12.000000
noise_level = -36.000000
noise_shape = 10.000000
filter_length = 4096.000000
residual_output = 0.000000
automatic_noise_model = 1.000000
automatic_reactivity = 0.250000
fast_mode = 0.000000'
fi
# A control the config names wrong keeps its default, so the values alone
# cannot tell; filter-chain says so in its log.
! grep "can not be set" "$SCRATCH/filter.log" >&2 || pw_fail "the config sets a control the plugin does not have"
[[ $controls == "$expected_controls" ]] ||
    fail "filter-chain shows the controls as:"$'\n'"$controls"$'\n'"expected:"$'\n'"$expected_controls"
echo "pipewire: filter-chain loads the $plugin_type murmex with its 8 controls at the config's values"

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
pw pw-link murmex_source:capture_MONO murmex-test-record:input_MONO || pw_fail "cannot link the recorder"
pw pw-link murmex-test-play:output_MONO capture.murmex_source:input_MONO || pw_fail "cannot link the player"

# The file plays in real time; then the filter's last N samples and the
# filter's tail come out within a fraction of a second.
wait "$player" || pw_fail "pw-cat --playback failed"
forget "$player"
sleep 0.5
kill -INT "$recorder"
wait "$recorder" || true
forget "$recorder"
[[ -s $SCRATCH/recorded.wav ]] || pw_fail "nothing was recorded"

# The recording starts and ends with silence around the processed file: its
# audible stretch, widened by the filter's reach on both sides, is as long
# as the file, and its middle is where the file's middle is.
first=$(fact "$SCRATCH/recorded.wav" first_active.0)
last=$(fact "$SCRATCH/recorded.wav" last_active.0)
((first >= 0)) || pw_fail "the recording is silent"
span=$((last - first + 1))
echo "pipewire: recorded $(fact "$SCRATCH/recorded.wav" frames) frames, sound on $first..$last ($span samples)"
((span >= NOISE_FRAMES && span <= NOISE_FRAMES + FRAME_SIZE[4096])) ||
    pw_fail "the recording holds $span samples of sound for a file of $NOISE_FRAMES"
start_in_recording=$(((first + last - (NOISE_FRAMES - 1)) / 2))
check_noise_reduced "pipewire filter-chain, default settings" "$SCRATCH/noise.wav" "$SCRATCH/recorded.wav" \
    "$start_in_recording"
echo "pipewire: all checks passed"
