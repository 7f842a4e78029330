#!/usr/bin/python3
"""murmex-denoise beside its peers on spoken sentences over noise.

The material: two tracks of sentences spoken by espeak-ng (four and three
sentences, each with half a second of silence either side, so a second of
pause between them and half a second at either end; 25 and 16 s), after
LEAD (2 s) of silence, over five noises (white, pink, brown, mains hum over
pink: 50 Hz and its harmonics to 1 kHz, and a fan: tones over brown; see
tools/material.py) at 0, 5, 10 and 20 dB SNR (the speech's power against
the noise's, over the track after the lead-in): forty mixtures, 48 kHz
float, each noise made from its own seed. Each processor runs on every
mixture from its start, so that it has settled on the noise alone in the
lead-in (all of them do within about a second), and every figure is taken
after the lead-in. The processors: the tool at its defaults, the tool with
--adaptive (when its --help offers it), speexdsp's preprocessor with only
its denoiser on and WebRTC's noise suppression at its default level (the
benchmarks' peer-denoise, which links them from the system). Each
processor's delay is measured on the clean tracks (the peak of the
cross-correlation of its output with its input, sought up to PAD, 0.1 s)
and taken off its output before any figure; every input is followed by
PAD of silence, so that the output is whole.

The figures (tools/quality/metrics.py defines the frames and each figure),
per processor, averaged over each noise's eight mixtures and over all:
- SNR gain (dB) and STOI gain, output against input, both judged against
  the clean speech (also by input SNR);
- pause attenuation (dB): the noise taken away in the pauses of the speech;
- speech-only frames (dB): the level change of the mixture in the frames
  where the speech is 10 dB or more above the noise (not the clean speech
  alone: a processor that meets no noise is not the case that matters);
- kurtosis ratio in pauses: the musical-noise proxy of Uemura et al., 1 when
  the residual is as peaky as the noise was;
- clean speech through (dB): transparency, the SNR of a clean track after
  the processor against the track itself, over the two tracks. The tracks
  lie over white noise at FLOOR_DBFS (-90 dBFS, 56 dB under the speech), as
  a microphone's floor: in digital silence a noise estimate has nothing to
  follow but the speech.

Then, unless --no-chains, the SNR and STOI gains on the same mixtures after
everyday recording chains (a microphone's 80 Hz low-cut, a 44.1 kHz round
trip through ffmpeg's default resampler, both, MP3 at 64 kb/s), applied to
the clean tracks too, which are the reference there.

    tools/quality/quality.py [--build DIR ...] [--filter-length L] [--fast]
                             [--jobs N] [--work DIR] [--no-chains] [--self-test]

Each --build is a build tree holding tools/murmex-denoise and src/murmex.so;
several are measured side by side (the default: build). peer-denoise comes
from the first one's bench/ folder (built with the benchmarks).
--filter-length and --fast pass on to the tool. The figures of every run
go to WORK/quality.tsv; the speech tracks stay in WORK/material for the
next run, which makes them afresh when this file or material.py changed.
The whole run takes about a minute on 15 cores.
"""
import argparse
import concurrent.futures
import csv
import hashlib
import os
import shutil
import subprocess
import sys
import time
from typing import NamedTuple

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir))
sys.path.insert(0, HERE)
import metrics  # noqa: E402
from material import (  # noqa: E402
    NOISE_KINDS,
    RATE,
    SENTENCES,
    chained,
    coded,
    noise_samples,
    read,
    resample,
    sox,
    speak,
    write,
)

SNRS = (0, 5, 10, 20)  # dB
TRACKS = (SENTENCES[:4], SENTENCES[4:])
LEAD = round(2.0 * RATE)  # samples of noise alone before the speech, in which every processor settles
FLOOR_DBFS = -90.0  # RMS of the white floor under the clean tracks that measure transparency
PAD = round(0.1 * RATE)  # samples of silence after every input, the longest delay sought
PEERS = ("speexdsp", "webrtc")

low_cut = sox("highpass", "-2", "80")
round_trip = chained(resample(44100), resample(RATE))
CHAINS = {
    "low-cut 80 Hz (2nd order)": low_cut,
    "44.1 kHz round trip": round_trip,
    "low-cut 80 Hz, 44.1 kHz round trip": chained(low_cut, round_trip),
    "MP3 64 kb/s": coded(".mp3", "-c:a", "libmp3lame", "-b:a", "64k"),
}


class Mixture(NamedTuple):
    kind: str
    snr: int  # dB
    track: int


class Processor(NamedTuple):
    name: str
    command: tuple  # the program and its options, before INPUT OUTPUT


def slug(name):
    return "".join(c if c.isalnum() else "_" for c in name)


# The material: the speech tracks are made once into files; each mixture's
# noise is made afresh from its seed where it is needed.


def mixtures():
    return [Mixture(kind, snr, track) for kind in NOISE_KINDS for snr in SNRS for track in range(len(TRACKS))]


def material_digest():
    digest = hashlib.sha256()
    for source in (os.path.abspath(__file__), os.path.join(HERE, os.pardir, "material.py")):
        with open(source, "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()


def speech_file(folder, track):
    return os.path.join(folder, f"speech{track}.wav")


def floored_file(folder, track):
    """The track over FLOOR_DBFS of white noise, which the transparency is measured on."""
    return os.path.join(folder, f"floored{track}.wav")


def make_material(folder):
    """The speech tracks, made into `folder` once (afresh when this file or material.py changed)."""
    stamp = os.path.join(folder, "stamp")
    if os.path.exists(stamp) and open(stamp).read() == material_digest():
        return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for t, sentences in enumerate(TRACKS):
        spoken = [speak(s, os.path.join(folder, f"track{t}.{i}")) for i, s in enumerate(sentences)]
        speech = np.concatenate([np.zeros(LEAD), *spoken])
        write(speech_file(folder, t), speech)
        write(floored_file(folder, t), speech + noise_samples("white", len(speech), 1000 + t) * 10 ** (FLOOR_DBFS / 20))
    with open(stamp, "w") as f:
        f.write(material_digest())


def mixture_parts(folder, m):
    """(speech, noise) of a mixture: the noise at m.snr under the speech after the lead-in."""
    s = read(speech_file(folder, m.track))
    n = noise_samples(m.kind, len(s), 1 + 100 * NOISE_KINDS.index(m.kind) + 10 * SNRS.index(m.snr) + m.track)
    return s, n * np.sqrt(np.sum(s**2) / np.sum(n[LEAD:] ** 2) / 10 ** (m.snr / 10))


# The processors.


def tool_offers(tool, option):
    shown = subprocess.run([tool, "--help"], capture_output=True, text=True).stdout
    return any(word.rstrip(",") == option for word in shown.split())


def processors(builds, controls):
    """The processors to measure, and notices of those left out."""
    found, notices = [], []
    for build in builds:
        tool = os.path.join(build, "tools", "murmex-denoise")
        if not os.path.exists(tool):
            sys.exit(f"{build}: no tools/murmex-denoise (build it first)")
        suffix = f" ({build})" if len(builds) > 1 else ""
        command = (tool, "--quiet", "--jobs", "1", "--plugin", os.path.join(build, "src", "murmex.so"), *controls)
        found.append(Processor("murmex" + suffix, command))
        if tool_offers(tool, "--adaptive"):
            found.append(Processor("murmex --adaptive" + suffix, (*command, "--adaptive")))
        else:
            notices.append(f"{tool} has no --adaptive: its column is left out")
    peer = os.path.join(builds[0], "bench", "peer-denoise")
    if not os.path.exists(peer):
        sys.exit(f"{builds[0]}: no bench/peer-denoise (the benchmarks are built with Google Benchmark, "
                 "speexdsp and WebRTC audio processing installed: make deps)")
    found += [Processor(p, (peer, "--peer", p)) for p in PEERS]
    return found, notices


def processed(processor, x, stem):
    """The processor's output for x followed by PAD samples of silence (files stem.*)."""
    write(stem + ".in.wav", np.concatenate([x, np.zeros(PAD)]))
    done = subprocess.run([*processor.command, stem + ".in.wav", stem + ".out.wav"], capture_output=True, text=True)
    os.remove(stem + ".in.wav")
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(processor.command)}: {done.stderr.strip()}")
    y = read(stem + ".out.wav")
    os.remove(stem + ".out.wav")
    return y


def scratch_stem(scratch, *names):
    return os.path.join(scratch, ".".join([*(slug(str(n)) for n in names), str(os.getpid())]))


# The runs: each a function of one tuple, for the process pool.


def run_clean(task):
    """A floored track through a processor: its delay and the transparency."""
    processor, folder, track, scratch = task
    x = read(floored_file(folder, track))
    y = processed(processor, x, scratch_stem(scratch, processor.name, "track", track))
    d = metrics.delay(x, y, PAD)
    return d, metrics.snr(x, y[d : d + len(x)])


def run_mixture(task):
    """A mixture through a processor (or, without one, the mixture itself): its figures after the lead-in."""
    processor, delay, folder, m, scratch = task
    s, n = mixture_parts(folder, m)
    x = s + n
    if processor is None:
        return {"snr": metrics.snr(s[LEAD:], x[LEAD:]), "stoi": metrics.stoi(s[LEAD:], x[LEAD:])}
    y = processed(processor, x, scratch_stem(scratch, processor.name, *m))
    s, n, x, y = s[LEAD:], n[LEAD:], x[LEAD:], y[delay + LEAD : delay + len(x)]
    pauses = metrics.pause_samples(s)
    return {
        "snr": metrics.snr(s, y),
        "stoi": metrics.stoi(s, y),
        "pause": metrics.pause_attenuation(x, y, pauses),
        "speech": metrics.level_change(x, y, metrics.speech_samples(s, n)),
        "kurtosis": metrics.kurtosis_ratio(x, y, pauses),
    }


def run_chained(task):
    """A mixture and its speech through a chain, then the mixture through each
    processor: (SNR, STOI) after the lead-in against the chained speech, of
    the chained mixture first, then of each processor's output."""
    found, delays, chain, folder, m, scratch = task
    stem = scratch_stem(scratch, chain, *m)
    s, n = mixture_parts(folder, m)
    for part, x in (("speech", s), ("mix", s + n)):
        write(f"{stem}.{part}.wav", x)
        CHAINS[chain](f"{stem}.{part}.wav", f"{stem}.{part}.chained.wav")
        os.remove(f"{stem}.{part}.wav")
    s, x = (read(f"{stem}.{part}.chained.wav") for part in ("speech", "mix"))
    for part in ("speech", "mix"):
        os.remove(f"{stem}.{part}.chained.wav")
    ys = [x] + [processed(p, x, stem)[delays[p.name] : delays[p.name] + len(x)] for p in found]
    return [(metrics.snr(s[LEAD:], y[LEAD:]), metrics.stoi(s[LEAD:], y[LEAD:])) for y in ys]


def measure_delays(pool, found, folder, scratch):
    """Each processor's delay (samples) and transparency (dB, mean over the tracks)."""
    tasks = [(p, folder, t, scratch) for p in found for t in range(len(TRACKS))]
    results = list(pool.map(run_clean, tasks))
    delays, transparency = {}, {}
    for i, p in enumerate(found):
        got = results[i * len(TRACKS) : (i + 1) * len(TRACKS)]
        if len({d for d, _ in got}) != 1:
            sys.exit(f"{p.name}: delays {[d for d, _ in got]} samples on the clean tracks differ")
        delays[p.name] = got[0][0]
        transparency[p.name] = float(np.mean([t for _, t in got]))
    return delays, transparency


# The table.

FIGURES = (  # key, heading, format, also by input SNR
    ("snr", "SNR gain (dB)", "{:+.2f}", True),
    ("stoi", "STOI gain", "{:+.4f}", True),
    ("pause", "pause attenuation (dB)", "{:.2f}", False),
    ("speech", "speech-only frames (dB)", "{:+.2f}", False),
    ("kurtosis", "kurtosis ratio in pauses", "{:.2f}", False),
)


def gains(figures, before):
    """The figures with SNR and STOI as gains over the input's."""
    return {**figures, "snr": figures["snr"] - before["snr"], "stoi": figures["stoi"] - before["stoi"]}


def mean(values):
    values = [v for v in values if not np.isnan(v)]
    return float(np.mean(values)) if values else np.nan


def headings(first, names, width):
    """The columns' headings after `first`: a name, and its build tree on a second line."""
    parts = [n.split(" (", 1) for n in names]
    print(first + "".join(f"{p[0]:>{width}s}" for p in parts))
    if any(len(p) == 2 for p in parts):
        print((" " * len(first) + "".join(f"{'(' + p[1] if len(p) == 2 else '':>{width}s}" for p in parts)).rstrip())


def column_width(names, least):
    return max(least, *(len(part) + 1 for n in names for part in n.split(" (", 1))) + 2


def print_table(names, table, transparency):
    """table[(name, mixture)]: that run's figures, SNR and STOI as gains."""
    width = column_width(names, 11)
    headings(" " * 36, names, width)
    ms = mixtures()
    for key, heading, form, by_snr in FIGURES:
        groups = [(kind, [m for m in ms if m.kind == kind]) for kind in NOISE_KINDS]
        if by_snr:
            groups += [(f"at {snr} dB", [m for m in ms if m.snr == snr]) for snr in SNRS]
        groups.append(("mean", ms))
        for i, (label, chosen) in enumerate(groups):
            cells = (form.format(mean(table[(n, m)][key] for m in chosen)) for n in names)
            print(f"{heading if i == 0 else '':26s}{label:10s}" + "".join(f"{c:>{width}s}" for c in cells))
        print()
    cells = (f"{transparency[n]:.2f}" for n in names)
    print(f"{'clean speech through (dB)':26s}{'SNR':10s}" + "".join(f"{c:>{width}s}" for c in cells))
    print("\nSNR and STOI: gains over the input's; pause attenuation: the noise taken away in the pauses;\n"
          "speech-only frames: the level change where the speech is 10 dB over the noise; kurtosis ratio:\n"
          "1 when the residual in the pauses is no peakier than the noise; clean speech through: the SNR\n"
          "of the clean tracks (over a -90 dBFS floor) after the processor.")


def write_tsv(path, names, table, transparency):
    with open(path, "w", newline="") as f:
        out = csv.writer(f, delimiter="\t", lineterminator="\n")
        out.writerow(["processor", "noise", "snr", "track", *(key for key, *_ in FIGURES), "clean_through"])
        for n in names:
            for m in mixtures():
                figures = table[(n, m)]
                out.writerow([n, m.kind, m.snr, m.track, *(f"{figures[key]:.4f}" for key, *_ in FIGURES),
                              f"{transparency[n]:.4f}"])


def print_chains(pool, found, delays, folder, scratch):
    """SNR and STOI gains after each recording chain, over all mixtures."""
    width = column_width([p.name for p in found], 16)
    print(f"\nAfter recording chains: SNR gain (dB), STOI gain, over all {len(mixtures())} mixtures")
    headings(f"{'chain':36s}", [p.name for p in found], width)
    tasks = [(found, delays, chain, folder, m, scratch) for chain in CHAINS for m in mixtures()]
    # (chain, mixture, the chained mixture and then each processor, figure)
    results = np.array(list(pool.map(run_chained, tasks))).reshape(len(CHAINS), len(mixtures()), len(found) + 1, 2)
    for chain, got in zip(CHAINS, results):
        change = (got[:, 1:] - got[:, :1]).mean(axis=0)
        cells = (f"{g[0]:+.2f}, {g[1]:+.4f}" for g in change)
        print(f"{chain:36s}" + "".join(f"{c:>{width}s}" for c in cells))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", action="append", help="build tree to measure (repeatable; default: build)")
    parser.add_argument("--filter-length", type=int, help='the tool\'s "Filter length" (default: its default)')
    parser.add_argument("--fast", action="store_true", help="the tool's fast mode")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)), help="processes (default: cores)")
    parser.add_argument("--work", default=os.path.join("build", "quality"), help="where the material is made")
    parser.add_argument("--no-chains", action="store_true", help="leave out the recording chains")
    parser.add_argument("--self-test", action="store_true", help="check the figures on made-up signals and exit")
    args = parser.parse_args()
    if args.self_test:
        self_test()
        return
    controls = (["--filter-length", str(args.filter_length)] if args.filter_length else []) + \
        (["--fast"] if args.fast else [])
    found, notices = processors(args.build or ["build"], controls)
    for notice in notices:
        print(notice)
    begun = time.monotonic()
    folder, scratch = os.path.join(args.work, "material"), os.path.join(args.work, "scratch")
    make_material(folder)
    os.makedirs(scratch, exist_ok=True)
    ms = mixtures()
    with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
        delays, transparency = measure_delays(pool, found, folder, scratch)
        print("delays taken off (samples at 48 kHz): " + ", ".join(f"{p.name} {delays[p.name]}" for p in found))
        tasks = [(p, delays[p.name] if p else 0, folder, m, scratch) for p in (None, *found) for m in ms]
        results = list(pool.map(run_mixture, tasks))
        before = dict(zip(ms, results[: len(ms)]))
        table = {(p.name, m): gains(r, before[m]) for (p, _, _, m, _), r in zip(tasks[len(ms) :], results[len(ms) :])}
        names = [p.name for p in found]
        print(f"{len(ms)} mixtures ({len(NOISE_KINDS)} noises x {len(SNRS)} SNRs x {len(TRACKS)} tracks), "
              f"tool options: {' '.join(controls) or 'defaults'}\n")
        print_table(names, table, transparency)
        write_tsv(os.path.join(args.work, "quality.tsv"), names, table, transparency)
        if not args.no_chains:
            print_chains(pool, found, delays, folder, scratch)
    print(f"\n{time.monotonic() - begun:.0f} s ({args.jobs} jobs); every run's figures: "
          f"{os.path.join(args.work, 'quality.tsv')}")


def self_test():
    """The figures on signals whose answers are known."""
    rng = np.random.default_rng(1)
    count = 4 * RATE
    t = np.arange(count) / RATE
    # Speech: noise 40 dB above the noise in the first and third seconds; pauses in between.
    s = np.where((t % 2.0) < 1.0, 0.1 * rng.standard_normal(count), 0.0)
    n = 0.001 * rng.standard_normal(count)
    x = s + n
    pauses = metrics.pause_samples(s)
    speech = metrics.speech_samples(s, n)
    checks = [
        # Pause frames: PAUSE_GUARD (0.1 s) away from the speech; the end counts as pause.
        ("the pauses are the silent seconds less 0.1 s either side",
         np.array_equal(pauses, (t % 2.0 >= 1.1) & ((t % 2.0 < 1.9) | (t >= 3.0)))),
        ("the speech-only frames are the speech's", np.array_equal(speech, t % 2.0 < 1.0)),
        ("pause attenuation of a gain of 0.5 is 6.02 dB",
         abs(metrics.pause_attenuation(x, 0.5 * x, pauses) - 6.0206) < 1e-3),
        ("kurtosis ratio of the input itself is 1", abs(metrics.kurtosis_ratio(x, x, pauses) - 1) < 1e-12),
        ("kurtosis ratio of a steady filter is about 1",
         abs(metrics.kurtosis_ratio(x, np.convolve(x, [0.5, 0.3, 0.2])[:count], pauses) - 1) < 0.05),
        ("kurtosis of Gaussian noise's power is 6",
         abs(np.mean(metrics.bin_kurtosis(metrics.pause_spectra(n, 0, count))) - 6) < 0.5),
        ("kurtosis ratio of a gain that differs from pause to pause is 1",
         abs(metrics.kurtosis_ratio(x, x * np.where(t < 2.0, 1.0, 0.1), pauses) - 1) < 1e-9),
        # One 4096-sample block in eight kept: each bin's kurtosis grows about eightfold.
        ("kurtosis ratio of noise gated in blocks is above 4",
         metrics.kurtosis_ratio(x, x * (np.arange(count) // 4096 % 8 == 0), pauses) > 4),
        ("level change of the input itself is 0", abs(metrics.level_change(x, x, speech)) < 1e-12),
        ("level change of a gain of 0.5 is -6.02 dB", abs(metrics.level_change(x, 0.5 * x, speech) + 6.0206) < 1e-3),
        ("delay of a copy 123 samples late is 123", metrics.delay(x, np.concatenate([np.zeros(123), x]), PAD) == 123),
        ("SNR of 0.9 times the speech is 20 dB", abs(metrics.snr(s, 0.9 * s) - 20) < 1e-9),
        ("STOI of the speech itself is 1", abs(metrics.stoi(s, s) - 1) < 1e-6),
    ]
    failed = [name for name, ok in checks if not ok]
    for name, ok in checks:
        print(f"{'ok  ' if ok else 'FAIL'} {name}")
    if failed:
        sys.exit(f"{len(failed)} of {len(checks)} checks failed")
    print(f"all {len(checks)} checks passed")


if __name__ == "__main__":
    main()
