#!/usr/bin/python3
"""How murmex-denoise's automatic noise model fares on recording chains.

Seventy-eight chains made at run time with Debian's ffmpeg and sox (steep
low-passes, telephone bands, resampler round trips, low-rate sources
brought up to 48 kHz, low-rate codecs, low-cuts, bit depths, high rates,
lead-ins and digital silence), each over four noises (white, pink, brown and
a fan: tones over brown), go through the tool at filter lengths 512, 4096
and 16384. Each chain takes the noise alone and, as a recording would, the
mix of two spoken sentences (espeak-ng, pauses between them) over the same
noise at 10 dB SNR. Three figures come out of each, against the same noise
and mix at full band (48 kHz float, no chain; at 48 kHz for a chain at
another rate too):

shortfall     dB less noise reduction (output RMS over input RMS) than at
              full band at the same length, in the steady part: from 2 s plus
              the filter's latency after the start, or after the lead-in, to
              the end.
speech        the level change of the mix over the 50 ms frames where speech
              is 10 dB or more above the noise, less that at full band:
              negative when the chain makes the speech lose more.
recovery      for chains with a lead-in, the time from its end until the
              output's level in 100 ms windows stays within 1 dB (in its
              running mean over 1 s) of a fresh run's on the material after
              the lead-in alone, or of a run settled on that material (10 s
              of the same noise before it): "never" if not before the end.
              A fresh run's own settling time is so left out, and so is the
              difference a fresh start leaves for good at long filter
              lengths (a decibel or so), which is not the lead-in's doing.

It prints a table (chain and noise by filter length), then each figure's
distribution (min, median, p90, max) and its ten worst cases, and writes the
table to WORK/chains.tsv, with the full band's own figures and, for each
lead-in, the fresh run's settling time to the settled run's level
(fresh_settling). --compare OLD.tsv prints how the distributions moved
since that table; with a second table it compares the two and runs nothing.
"ffmpeg swr" is ffmpeg's default resampler, "soxr" ffmpeg's
aresample=resampler=soxr and "sox rate" sox's own.

    tools/chains/chains.py [--build DIR] [--work DIR] [--jobs N] [--only REGEX]
                           [--noises white,pink,...] [--lengths 512,4096,...]
                           [--compare OLD.tsv [NEW.tsv]] [--keep] [--list]

The material is made into WORK/material (2.4 GB for the whole corpus) from
fixed seeds, so that every run measures the same files, and removed at the
end; with --keep it stays for the next run, which uses it unless this file
or tools/material.py has changed since. The whole corpus takes about a
minute and a half on two cores.
"""
import argparse
import concurrent.futures
import csv
import hashlib
import math
import os
import re
import shutil
import subprocess
import sys
import time
from typing import Callable, NamedTuple, Optional

import numpy as np

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
sys.path.insert(0, TOOLS)
from material import (  # noqa: E402
    RATE,
    SENTENCES,
    chained,
    coded,
    ffmpeg,
    noise_samples,
    read,
    read_any,
    resample,
    run,
    sox,
    speak,
    write,
)

SECONDS = 16.0  # of material in every file, after any lead-in
SPEECH_FROM = 3.0  # s: noise alone first, then sentences from the mix's start
NOISE_DBFS = -40.0  # RMS of every noise
SNR = 10.0  # dB, of the speech over its span to the noise
SETTLE = 2.0  # s skipped, besides the filter's latency, before the steady part
WINDOW = 0.1  # s: the short-term level the recovery time follows
RECOVERED = 1.0  # dB, of the windows' level difference in its running mean over SMOOTHING
SMOOTHING = 1.0  # s
WARM = 10.0  # s of the same noise before the material in a run that is settled on it
FRAME = 0.05  # s: the frames in which speech is judged
SPEECH_OVER_NOISE = 10.0  # dB: a frame's speech power over the noise's, for the frame to count
LEARN_FROM, LEARN_TO = 0.5, 2.9  # s: the noise alone that --learn-noise fits, before the speech
LENGTHS = (512, 4096, 16384)
NOISES = ("white", "pink", "brown", "fan")
LEAD_SEED = 100  # added to a noise's seed for the noise of a lead-in


def decibels(ratio):
    return 10.0 * math.log10(ratio) if ratio > 0 else -math.inf


def make_noise(kind, rate, seconds, seed=0):
    """`kind` at NOISE_DBFS RMS, made at `rate`: the same spectrum (in Hz) at every rate."""
    return noise_samples(kind, round(seconds * rate), 1 + NOISES.index(kind) + seed, rate) * 10 ** (NOISE_DBFS / 20)


# Lead-ins: what comes before the material in a file. `make(noise, stem)`
# gives its samples at 48 kHz (`stem`: a name for scratch files); `base` is
# the chain whose noise and mix follow it, and whose run on them alone is
# the fresh run the recovery is timed against.


class LeadIn(NamedTuple):
    seconds: float
    make: Callable
    base: str = "full band"


def silence(seconds):
    return LeadIn(seconds, lambda noise, stem: np.zeros(round(seconds * RATE)))


def noise_lead(seconds, dbfs=NOISE_DBFS, step=None, base="full band"):
    """The same kind of noise (another stretch of it) at `dbfs`, through `step` if any."""

    def make(noise, stem):
        x = make_noise(noise, RATE, seconds, LEAD_SEED) * 10 ** ((dbfs - NOISE_DBFS) / 20)
        if step is None:
            return x
        write(stem + ".wav", x)
        step(stem + ".wav", stem + ".out.wav")
        y = read(stem + ".out.wav")
        os.remove(stem + ".wav")
        os.remove(stem + ".out.wav")
        return y

    return LeadIn(seconds, make, base)


def square(seconds, hz, dbfs):
    t = np.arange(round(seconds * RATE)) / RATE
    x = np.where(np.sin(2 * np.pi * hz * t) >= 0, 1.0, -1.0) * 10 ** (dbfs / 20)
    return LeadIn(seconds, lambda noise, stem: x)


class Chain(NamedTuple):
    name: str
    family: str
    rate: int = RATE  # the rate the noise and the speech are made at
    step: Optional[Callable] = None  # (source, target): applied to the noise and to the mix
    lead: Optional[LeadIn] = None
    gated: bool = False  # the pauses of the speech (and the noise there) made digital silence


def steep_low_pass(hz):
    return sox("sinc", f"-{hz}")


def low_pass_name(hz, rate):
    return f"low-pass {hz / 1000:g} kHz (steep), {rate / 1000:g} kHz"


def low_passes():
    for rate in (44100, 48000, 96000):
        for hz in (2000, 3400, 4000, 6000, 8000):
            yield Chain(low_pass_name(hz, rate), "low-pass", rate, steep_low_pass(hz))


TELEPHONE = sox("sinc", "300-3400")
TELEPHONE_GENTLE = ffmpeg("-af", "highpass=f=300,lowpass=f=3400")
# ffmpeg's default resampler is swr; soxr is ffmpeg's -af aresample=resampler=soxr.
RESAMPLERS = {"ffmpeg": "ffmpeg swr", "soxr": "soxr", "sox": "sox rate"}


def telephone():
    yield Chain("telephone 300-3400 Hz (steep)", "telephone", step=TELEPHONE)
    yield Chain("telephone 300-3400 Hz (2nd order)", "telephone", step=TELEPHONE_GENTLE)
    yield Chain("telephone (steep) through 8 kHz", "telephone", step=chained(TELEPHONE, resample(8000), resample(RATE)))
    yield Chain("telephone (2nd order) through 8 kHz, sox", "telephone",
                step=chained(TELEPHONE_GENTLE, resample(8000, "sox"), resample(RATE, "sox")))


def resampling():
    for middle in (8000, 16000, 44100):
        for method, name in RESAMPLERS.items():
            yield Chain(f"48 -> {middle / 1000:g} -> 48 kHz, {name}", "round trip",
                        step=chained(resample(middle, method), resample(RATE, method)))
    for source in (8000, 16000, 22050):
        for method, name in RESAMPLERS.items():
            yield Chain(f"{source / 1000:g} kHz source to 48 kHz, {name}", "low-rate source", source,
                        resample(RATE, method))


OPUS_VOIP = ("-c:a", "libopus", "-application", "voip", "-b:a")


def codecs():
    for kbps in (24, 32):
        yield Chain(f"Opus voip {kbps} kb/s", "codec", step=coded(".opus", *OPUS_VOIP, f"{kbps}k"))
    for kbps in (32, 48, 64):
        yield Chain(f"MP3 {kbps} kb/s", "codec", step=coded(".mp3", "-c:a", "libmp3lame", "-b:a", f"{kbps}k"))
    yield Chain("AAC 32 kb/s", "codec", step=coded(".m4a", "-c:a", "aac", "-b:a", "32k"))
    yield Chain("Vorbis 32 kb/s", "codec", step=coded(".ogg", "-c:a", "libvorbis", "-b:a", "32k"))


def low_cut(hz, order):
    # ffmpeg's highpass is one pole or a Butterworth biquad; 4th order is two of them.
    section = f"highpass=f={hz}" + (":poles=1" if order == 1 else "")
    return ffmpeg("-af", ",".join([section] * max(1, order // 2)))


def low_cuts():
    for hz, order in ((100, 1), (150, 1), (80, 2), (100, 2), (120, 2), (80, 4), (120, 4), (300, 2)):
        yield Chain(f"low-cut {hz} Hz, order {order}", "low-cut", step=low_cut(hz, order))


def bit_depths():
    yield Chain("float (ffmpeg)", "bit depth", step=ffmpeg())
    yield Chain("24-bit (sox)", "bit depth", step=sox(bits=24))
    yield Chain("16-bit, TPDF dither (sox)", "bit depth", step=sox(bits=16))
    yield Chain("16-bit, no dither (sox -D)", "bit depth", step=sox(bits=16, dither=False))
    yield Chain("16-bit, shaped dither (sox dither -s)", "bit depth", step=sox("dither", "-s", bits=16))
    yield Chain("16-bit, rounded (ffmpeg)", "bit depth", step=ffmpeg(codec="pcm_s16le"))


def high_rates():
    for rate in (88200, 96000, 176400, 192000):
        yield Chain(f"made at {rate / 1000:g} kHz", "high rate", rate)
    for rate in (96000, 192000):
        for method in ("ffmpeg", "soxr"):
            yield Chain(f"48 kHz brought to {rate / 1000:g} kHz, {RESAMPLERS[method]}", "high rate",
                        step=resample(rate, method))


def lead_ins():
    for seconds in (0.25, 1.0, 5.0):
        yield Chain(f"after {seconds:g} s of digital silence", "lead-in", lead=silence(seconds))
    yield Chain("after 10 s of noise at -110 dBFS", "lead-in", lead=noise_lead(10.0, -110.0))
    yield Chain("after 5 s of a 100 Hz square wave", "lead-in", lead=square(5.0, 100.0, -20.0))
    yield Chain("after 10 s of the noise 20 dB quieter", "lead-in", lead=noise_lead(10.0, NOISE_DBFS - 20.0))
    yield Chain("after 10 s low-passed at 4 kHz", "lead-in", lead=noise_lead(10.0, step=steep_low_pass(4000)))
    yield Chain("low-passed at 4 kHz after 10 s of full band", "lead-in",
                lead=noise_lead(10.0, base=low_pass_name(4000, RATE)))
    yield Chain("speech with pauses of digital silence", "digital silence", gated=True)


def combined():
    yield Chain("low-cut 80 Hz, MP3 64 kb/s", "combined", step=chained(low_cut(80, 2), coded(
        ".mp3", "-c:a", "libmp3lame", "-b:a", "64k")))
    yield Chain("low-cut 100 Hz, Opus voip 24 kb/s", "combined",
                step=chained(low_cut(100, 2), coded(".opus", *OPUS_VOIP, "24k")))
    yield Chain("16 kHz source to 48 kHz (soxr), 16-bit", "combined", 16000,
                chained(resample(RATE, "soxr"), sox(bits=16)))


CHAINS = {c.name: c for family in (low_passes, telephone, resampling, codecs, low_cuts, bit_depths, high_rates,
                                   lead_ins, combined) for c in family()}
FULL_BAND = Chain("full band", "reference")
CHAINS = {FULL_BAND.name: FULL_BAND, **CHAINS}


def slug(name):
    return re.sub(r"[^A-Za-z0-9.]+", "_", name).strip("_")


def latency(length):
    """The plugin's delay in samples at a filter length: twice the next power of two."""
    return 2 * 2 ** math.ceil(math.log2(min(max(length, 128), 16384)))


# The material: the speech track, then each chain's noise and mix files.


def speech_track(folder):
    """Sentences from SPEECH_FROM as long as they fit, at SNR over the noise, at 48 kHz."""
    path = os.path.join(folder, f"speech-{RATE}.wav")
    if os.path.exists(path):
        return read(path)
    x, at = np.zeros(round(SECONDS * RATE)), round(SPEECH_FROM * RATE)
    start = at
    for i, sentence in enumerate(SENTENCES):
        s = speak(sentence, os.path.join(folder, f"sentence{i}"))
        if at + len(s) > len(x):
            break
        x[at : at + len(s)] = s
        at += len(s)
    x *= 10 ** ((NOISE_DBFS + SNR) / 20) / np.sqrt(np.mean(x[start:at] ** 2))
    write(path, x)
    return x


def speech_at(folder, rate):
    path = os.path.join(folder, f"speech-{rate}.wav")
    if not os.path.exists(path):
        run(["sox", "-V1", os.path.join(folder, f"speech-{RATE}.wav"), "-r", str(rate), path + ".part.wav"])
        os.replace(path + ".part.wav", path)
    x = read(path, rate)
    count = round(SECONDS * rate)
    return np.pad(x, (0, max(0, count - len(x))))[:count]


def speech_frames(speech):
    """The start (s) of each FRAME in which the speech is SPEECH_OVER_NOISE above the noise."""
    n = round(FRAME * RATE)
    power = np.mean(speech[: len(speech) // n * n].reshape(-1, n) ** 2, axis=1)
    floor = 10 ** ((NOISE_DBFS + SPEECH_OVER_NOISE) / 10)
    return [k * FRAME for k in np.flatnonzero(power >= floor)]


def gate(speech):
    """1 where the speech (or its 25 ms either side) is not digital silence, else 0."""
    half = round(0.025 * RATE)
    on = np.convolve((speech != 0).astype(float), np.ones(2 * half + 1), "same") > 0
    return on.astype(float)


def files(folder, chain, noise):
    """The chain's noise file, mix file and (for the base of a lead-in) warm file."""
    stem = os.path.join(folder, slug(chain.name), noise)
    return stem + ".noise.wav", stem + ".mix.wav", stem + ".warm.wav"


BASES = {c.lead.base for c in CHAINS.values() if c.lead is not None}


def make_files(task):
    """The noise and mix files of one chain over one noise (made once)."""
    folder, name, noise = task
    chain = CHAINS[name]
    targets = files(folder, chain, noise)[: 3 if name in BASES else 2]
    if all(os.path.exists(t) for t in targets):
        return
    os.makedirs(os.path.dirname(targets[0]), exist_ok=True)
    if chain.lead is not None:
        lead = chain.lead.make(noise, targets[0] + ".lead")
        for source, target in zip(files(folder, CHAINS[chain.lead.base], noise), targets):
            write(target + ".part.wav", np.concatenate([lead, read(source)]))
            os.replace(target + ".part.wav", target)
        return
    n = make_noise(noise, chain.rate, SECONDS)
    mix = n + speech_at(folder, chain.rate)
    if chain.gated:
        on = gate(speech_at(folder, chain.rate))
        n, mix = n * on, mix * on
    # The warm file: the same noise WARM seconds longer, through the chain
    # as one piece, so that its end is the noise file's.
    warm = [np.concatenate([make_noise(noise, chain.rate, WARM, LEAD_SEED), n])] if name in BASES else []
    for x, target in zip([n, mix] + warm, targets):
        source = target + ".source.wav"
        write(source, x, chain.rate)
        if chain.step is None:
            os.replace(source, target)
            continue
        chain.step(source, target + ".part.wav")
        os.replace(target + ".part.wav", target)
        os.remove(source)


def prepare(folder, names, noises, jobs):
    """Makes the material into `folder`, afresh when this file or material.py changed."""
    digest = hashlib.sha256()
    for source in (os.path.abspath(__file__), os.path.join(TOOLS, "material.py")):
        with open(source, "rb") as f:
            digest.update(f.read())
    stamp = os.path.join(folder, "stamp")
    if os.path.isdir(folder) and (not os.path.exists(stamp) or open(stamp).read() != digest.hexdigest()):
        shutil.rmtree(folder)
    os.makedirs(folder, exist_ok=True)
    with open(stamp, "w") as f:
        f.write(digest.hexdigest())
    speech_track(folder)
    for rate in sorted({CHAINS[n].rate for n in names}):
        speech_at(folder, rate)
    # Lead-ins follow the files of their base, which are made first.
    with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
        for leads in (False, True):
            tasks = [(folder, n, k) for n in names for k in noises if (CHAINS[n].lead is not None) == leads]
            list(pool.map(make_files, tasks))


# Measuring.


def learned(text):
    """The noise level and shape (dB, dB/decade) that --learn-noise printed for the channel."""
    found = re.search(r"noise level: (\S+) dB, noise shape: (\S+) dB/decade", text)
    return (float(found.group(1)), float(found.group(2))) if found else (math.nan, math.nan)


def measure(task):
    """Runs the tool on one file at one filter length: for a noise file its
    reduction (dB) over the steady part and its output's level (dB) in each
    WINDOW from `offset` (s) on, for a mix the speech frames' change in level (dB).
    With `learn`, the tool fits its fixed model to the noise alone before the
    speech (LEARN_FROM to LEARN_TO s after the lead-in) rather than running
    the automatic one, and the fitted level and shape come along."""
    tool, plugin, source, output, offset, kind, length, frames, learn, adaptive = task
    command = [tool, "--quiet", "--plugin", plugin, "--filter-length", str(length)] + (["--adaptive"] if adaptive else [])
    if learn:
        command += ["--learn-noise", f"{offset + LEARN_FROM:g}:{offset + LEARN_TO:g}"]
    done = subprocess.run(command + [source, output], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} {source}: {done.stderr.strip()}")
    fitted = {"shape": learned(done.stdout + done.stderr)[1]} if learn else {}
    rate, x = read_any(source)
    _, y = read_any(output)
    os.remove(output)
    lead = round(offset * rate)
    if kind == "mix":
        spans = [(lead + round(t * rate), lead + round((t + FRAME) * rate)) for t in frames]
        power_in = sum(np.sum(x[a:b] ** 2) for a, b in spans)
        power_out = sum(np.sum(y[a:b] ** 2) for a, b in spans)
        return {"change": decibels(power_out / power_in), **fitted}
    start = lead + round(SETTLE * rate) + latency(length)
    reduction = decibels(np.sum(y[start:] ** 2) / np.sum(x[start:] ** 2))
    n = round(WINDOW * rate)
    count = (len(y) - lead) // n
    with np.errstate(divide="ignore"):
        levels = 10 * np.log10(np.mean(y[lead : lead + count * n].reshape(count, n) ** 2, axis=1))
    return {"reduction": reduction, "levels": levels, **fitted}


def settling(levels, references):
    """Seconds from the first window until the levels stay within RECOVERED dB
    of one of the references. The runs share their material, so the noise's
    own ups and downs cancel in the difference; its running mean over
    SMOOTHING keeps a single window from counting."""
    count = min(len(levels), *(len(r) for r in references))
    half = round(SMOOTHING / WINDOW / 2)
    near = np.zeros(count, dtype=bool)
    for reference in references:
        difference = levels[:count] - reference[:count]
        mean = np.array([np.mean(difference[max(0, k - half) : k + half]) for k in range(count)])
        near |= np.abs(mean) <= RECOVERED  # -inf - -inf, a silent window, is not near
    far = np.flatnonzero(~near)
    if len(far) == 0:
        return 0.0
    if far[-1] == count - 1:
        return math.inf
    return (far[-1] + 1) * WINDOW


def figures(results, names, noises, lengths):
    """One row per chain, noise and length from the tool's measurements."""
    rows = []
    for name in names:
        chain = CHAINS[name]
        for noise in noises:
            for length in lengths:
                full_noise = results[(FULL_BAND.name, noise, length, "noise")]
                full_mix = results[(FULL_BAND.name, noise, length, "mix")]
                got_noise, got_mix = results[(name, noise, length, "noise")], results[(name, noise, length, "mix")]
                row = {
                    "chain": name,
                    "family": chain.family,
                    "noise": noise,
                    "L": length,
                    "shortfall": got_noise["reduction"] - full_noise["reduction"],
                    "speech": got_mix["change"] - full_mix["change"],
                    "recovery": math.nan,
                    "reduction": got_noise["reduction"],
                    "full_reduction": full_noise["reduction"],
                    "speech_change": got_mix["change"],
                    "full_speech_change": full_mix["change"],
                    "fresh_settling": math.nan,
                    "shape_change": got_mix.get("shape", math.nan) - full_mix.get("shape", math.nan),
                    "shape": got_mix.get("shape", math.nan),
                    "full_shape": full_mix.get("shape", math.nan),
                }
                if chain.lead is not None:
                    # At long filter lengths a fresh run and one settled on
                    # the same noise stay apart by up to a decibel or so: the
                    # lead-in's run has recovered once it is near either.
                    settled = results[(chain.lead.base, noise, length, "warm")]["levels"]
                    fresh = results[(chain.lead.base, noise, length, "noise")]["levels"]
                    row["fresh_settling"] = settling(fresh, [settled])
                    row["recovery"] = settling(got_noise["levels"], [fresh, settled])
                rows.append(row)
    return rows


# Printing.

FIGURES = {  # column: heading, and the key that sorts the worse cases first
    "shortfall": ("shortfall: dB less noise reduction than at full band", lambda v: -v),
    "speech": ("speech change relative to full band (dB; negative: more speech lost)", lambda v: -abs(v)),
    "recovery": ("recovery time after a lead-in (s)", lambda v: -v),
    "shape_change": ("noise shape that --learn-noise fitted, less the full band's (dB/decade)", lambda v: -abs(v)),
}
COLUMNS = ["chain", "family", "noise", "L", "shortfall", "speech", "recovery", "reduction", "full_reduction",
           "speech_change", "full_speech_change", "fresh_settling", "shape_change", "shape",
           "full_shape"]


def cell(key, v):
    if isinstance(v, (str, int)):
        return str(v)
    if math.isnan(v):
        return ""
    if math.isinf(v):
        return "never"
    return f"{v:+.2f}" if key == "speech" else f"{v:.2f}" if key != "recovery" else f"{v:.1f}"


def print_table(rows, lengths):
    print("short: shortfall (dB), speech: speech change relative to full band (dB), recov: recovery time (s)\n")
    print(f"{'chain':44s} {'noise':6s}" + "".join(f"| {'L=' + str(n):^21s} " for n in lengths))
    print(f"{'':44s} {'':6s}" + f"| {'short':>6s} {'speech':>7s} {'recov':>6s} " * len(lengths))
    by_key = {(r["chain"], r["noise"], r["L"]): r for r in rows}
    family = None
    for r in rows:
        if r["L"] != lengths[0]:
            continue
        if r["family"] != family:
            family = r["family"]
            print(f"-- {family}")
        cells = []
        for n in lengths:
            x = by_key[(r["chain"], r["noise"], n)]
            cells.append(f"| {cell('shortfall', x['shortfall']):>6s} {cell('speech', x['speech']):>7s} "
                         f"{cell('recovery', x['recovery']):>6s} ")
        print(f"{r['chain'][:44]:44s} {r['noise']:6s}" + "".join(cells))


def quantiles(values):
    """min, median, p90, max by nearest rank (a "never" is infinite)."""
    v = sorted(values)
    rank = lambda q: v[min(len(v) - 1, max(0, math.ceil(q * len(v)) - 1))]  # noqa: E731
    return v[0], rank(0.5), rank(0.9), v[-1]


def print_distributions(rows, lengths, worst=10):
    for key, (heading, order) in FIGURES.items():
        if all(math.isnan(r[key]) for r in rows):
            continue
        print(f"\n{heading}")
        print(f"  {'L':>6s} {'cases':>6s} {'min':>7s} {'median':>7s} {'p90':>7s} {'max':>7s}")
        cases = []
        for n in lengths:
            values = [r[key] for r in rows if r["L"] == n and not math.isnan(r[key])]
            if values:
                print(f"  {n:6d} {len(values):6d} " + " ".join(f"{cell(key, q):>7s}" for q in quantiles(values)))
            cases += [r for r in rows if r["L"] == n and not math.isnan(r[key])]
        if cases:
            print(f"  worst {min(worst, len(cases))}:")
            for r in sorted(cases, key=lambda r: order(r[key]))[:worst]:
                print(f"    {cell(key, r[key]):>7s}  {r['chain']}, {r['noise']}, L={r['L']}")


def write_tsv(path, rows):
    with open(path, "w", newline="") as f:
        out = csv.writer(f, delimiter="\t", lineterminator="\n")
        out.writerow(COLUMNS)
        for r in rows:
            out.writerow([r[c] if isinstance(r[c], (str, int)) else "inf" if math.isinf(r[c]) else
                          "" if math.isnan(r[c]) else f"{r[c]:.4f}" for c in COLUMNS])


def read_tsv(path):
    rows = {}
    with open(path, newline="") as f:
        for r in csv.DictReader(f, delimiter="\t"):
            for c in COLUMNS[4:]:
                r[c] = float(r[c]) if r[c] else math.nan
            r["L"] = int(r["L"])
            rows[(r["chain"], r["noise"], r["L"])] = r
    return rows


def print_comparison(old, old_name, new, new_name):
    """The distributions of two tables (read_tsv's) over the cases they share."""
    keys = [k for k in new if k in old]
    if not keys:
        sys.exit(f"{old_name} and {new_name} have no case in common")
    lengths = sorted({k[2] for k in keys})
    print(f"\nbefore: {old_name}, after: {new_name} ({len(keys)} cases in both)")
    print("full band (dB): noise reduction, speech change")
    for noise in NOISES:
        for n in lengths:
            k = (FULL_BAND.name, noise, n)
            if k in keys:
                print(f"  {noise:6s} L={n:<6d} {old[k]['full_reduction']:+7.2f} -> {new[k]['full_reduction']:+7.2f}"
                      f"   {old[k]['full_speech_change']:+6.2f} -> {new[k]['full_speech_change']:+6.2f}")
    for key, (heading, order) in FIGURES.items():
        cases = [k for k in keys if k[0] != FULL_BAND.name and not math.isnan(old[k][key] + new[k][key])]
        if not cases:
            continue
        print(f"\n{heading}: before -> after")
        print(f"  {'L':>6s} {'min':>17s} {'median':>17s} {'p90':>17s} {'max':>17s}")
        for n in lengths:
            pairs = [(old[k][key], new[k][key]) for k in cases if k[2] == n]
            if pairs:
                before, after = quantiles([p[0] for p in pairs]), quantiles([p[1] for p in pairs])
                print(f"  {n:6d} " + " ".join(f"{cell(key, a):>7s} -> {cell(key, b):>6s}"
                                              for a, b in zip(before, after)))
        # The cases that moved most (a "never" that came or went first).
        moved = []
        for k in cases:
            a, b = old[k][key], new[k][key]
            change = math.inf if math.isinf(a) != math.isinf(b) else 0.0 if math.isinf(a) else abs(b - a)
            if change >= 0.01:
                moved.append((change, k))
        for change, k in sorted(moved, key=lambda m: -m[0])[:5]:
            print(f"    moved: {k[0]}, {k[1]}, L={k[2]} ({cell(key, old[k][key])} -> {cell(key, new[k][key])})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="build tree holding tools/murmex-denoise (default: build)")
    parser.add_argument("--work", help="where the material and chains.tsv go (default: BUILD/chains)")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)), help="processes (default: cores)")
    parser.add_argument("--only", help="only the chains whose name this regular expression finds")
    parser.add_argument("--noises", default=",".join(NOISES), help="a comma list among " + ", ".join(NOISES))
    parser.add_argument("--lengths", default=",".join(map(str, LENGTHS)), help="filter lengths, a comma list")
    parser.add_argument("--compare", nargs="+", metavar="TSV",
                        help="OLD.tsv to compare this run with, or OLD.tsv NEW.tsv to compare without a run")
    parser.add_argument("--keep", action="store_true", help="keep WORK/material for the next run")
    parser.add_argument("--learn-noise", action="store_true",
                        help="the tool's --learn-noise on the noise before the speech, not the automatic model")
    parser.add_argument("--adaptive", action="store_true",
                        help="the tool's --adaptive on every run, the full band's included")
    parser.add_argument("--list", action="store_true", help="print the chains' names and exit")
    args = parser.parse_args()
    if args.list:
        for c in CHAINS.values():
            print(f"{c.family:16s} {c.name}")
        return
    # The old table is read first: it may be the one this run writes.
    old = read_tsv(args.compare[0]) if args.compare else None
    if args.compare and len(args.compare) == 2:
        print_comparison(old, args.compare[0], read_tsv(args.compare[1]), args.compare[1])
        return
    if args.compare and len(args.compare) > 2:
        sys.exit("--compare: OLD.tsv, or OLD.tsv NEW.tsv")
    tool = os.path.join(args.build, "tools", "murmex-denoise")
    plugin = os.path.join(args.build, "src", "murmex.so")
    if not os.path.exists(tool):
        sys.exit(f"{args.build}: no tools/murmex-denoise (build it first)")
    noises = [k for k in args.noises.split(",") if k]
    lengths = [int(n) for n in args.lengths.split(",") if n]
    if any(k not in NOISES for k in noises):
        sys.exit(f"--noises: among {', '.join(NOISES)}")
    shown = [n for n in CHAINS if n != FULL_BAND.name and (not args.only or re.search(args.only, n))]
    if not shown:
        sys.exit(f"--only {args.only}: no chain (--list names them)")
    if args.learn_noise:
        # The fit needs noise before the speech: a lead-in is the automatic
        # model's test, and a gated chain holds digital silence there.
        shown = [n for n in shown if CHAINS[n].lead is None and not CHAINS[n].gated]
    bases = {CHAINS[n].lead.base for n in shown if CHAINS[n].lead}
    names = [n for n in CHAINS if n in shown or n in bases or n == FULL_BAND.name]
    work = args.work or os.path.join(args.build, "chains")
    folder = os.path.join(work, "material")
    begun = time.monotonic()
    prepare(folder, names, noises, args.jobs)
    made = time.monotonic()
    frames = speech_frames(speech_track(folder))
    out_dir = os.path.join(folder, "out")
    os.makedirs(out_dir, exist_ok=True)
    kinds = {n: ("noise", "mix", "warm") if n in bases else ("noise", "mix") for n in names}
    keys = [(n, k, length, kind) for n in names for k in noises for length in lengths for kind in kinds[n]]
    tasks = []
    for n, k, length, kind in keys:
        source = files(folder, CHAINS[n], k)[("noise", "mix", "warm").index(kind)]
        output = os.path.join(out_dir, f"{slug(n)}.{k}.{length}.{kind}.wav")
        lead = CHAINS[n].lead
        offset = WARM if kind == "warm" else lead.seconds if lead else 0.0
        tasks.append((tool, plugin, source, output, offset, kind, length, frames, args.learn_noise, args.adaptive))
    with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
        results = dict(zip(keys, pool.map(measure, tasks)))
    done = time.monotonic()
    if not args.keep:
        shutil.rmtree(folder)
    rows = figures(results, names, noises, lengths)
    print(f"{len(shown)} chains x {len(noises)} noises x {len(lengths)} filter lengths: material "
          f"{made - begun:.0f} s, {len(tasks)} runs of the tool {done - made:.0f} s ({args.jobs} jobs)\n")
    print("full band, 48 kHz float (dB): noise reduction, speech change")
    for k in noises:
        print(f"  {k:6s}" + "".join(f"  L={n}: {results[('full band', k, n, 'noise')]['reduction']:+6.2f}, "
                                    f"{results[('full band', k, n, 'mix')]['change']:+5.2f}" for n in lengths))
    print()
    shown_rows = [r for r in rows if r["chain"] in shown]
    print_table(shown_rows, lengths)
    print_distributions(shown_rows, lengths)
    # The full band's rows hold its own figures for --compare.
    table = [r for r in rows if r["chain"] == FULL_BAND.name] + shown_rows
    tsv = os.path.join(work, "chains-learned.tsv" if args.learn_noise else
                       "chains-adaptive.tsv" if args.adaptive else "chains.tsv")
    write_tsv(tsv, table)
    print(f"\nthe table: {tsv}")
    if args.compare:
        print_comparison(old, args.compare[0], {(r["chain"], r["noise"], r["L"]): r for r in table}, tsv)


if __name__ == "__main__":
    main()
