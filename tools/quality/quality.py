#!/usr/bin/python3
"""Speech quality of murmex-denoise on spoken sentences over steady noise.

Twenty mixtures (seven sentences spoken by espeak-ng, white, pink and brown
noise at 5 and 10 dB SNR) go through the tool at its default controls, at
full band and through everyday recording chains: a microphone's 80 Hz
low-cut, a 44.1 kHz round trip through ffmpeg's default resampler, both, and
MP3 at 64 kb/s. Each chain is applied to the clean speech too, which is the
reference its output is judged against. For each chain and build it prints
the mean SNR gain (dB) and the mean STOI gain (short-time objective
intelligibility, Taal et al. 2011; 0 to 1, higher is better).

    tools/quality/quality.py [--build DIR ...] [--filter-length L]

Each --build is a build tree holding tools/murmex-denoise and src/murmex.so;
several are measured side by side on the same material (the default: build).
"""
import argparse
import os
import sys

import numpy as np
from scipy.signal import resample_poly

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from material import (  # noqa: E402
    COLOURS,
    RATE,
    SENTENCES,
    chained,
    coded,
    coloured_noise,
    read,
    resample,
    run,
    sox,
    speak,
    write,
)

MIXTURES = 20


def make_material(folder):
    """The clean sentences and their mixtures, made once into `folder`."""
    clean_dir, mix_dir = os.path.join(folder, "clean"), os.path.join(folder, "mix")
    if os.path.isdir(mix_dir) and len(os.listdir(mix_dir)) == MIXTURES:
        return
    os.makedirs(clean_dir, exist_ok=True)
    os.makedirs(mix_dir, exist_ok=True)
    speech = [speak(sentence, os.path.join(folder, f"speech{i}")) for i, sentence in enumerate(SENTENCES)]
    colours = list(COLOURS.items())
    for k in range(MIXTURES):
        s = speech[k // len(colours) % len(speech)]
        name, alpha = colours[k % len(colours)]
        snr = 5 if k % 2 == 0 else 10
        n = coloured_noise(len(s), alpha, 100 + k)
        n *= np.sqrt(np.sum(s**2) / np.sum(n**2) / 10 ** (snr / 10))
        file = f"m{k:02d}_{name}_{snr}dB.wav"
        write(os.path.join(clean_dir, file), s)
        write(os.path.join(mix_dir, file), s + n)


low_cut = sox("highpass", "-2", "80")
round_trip = chained(resample(44100), resample(RATE))
CHAINS = {
    "full band": None,
    "low-cut 80 Hz (2nd order)": low_cut,
    "44.1 kHz round trip": round_trip,
    "low-cut 80 Hz, 44.1 kHz round trip": chained(low_cut, round_trip),
    "MP3 64 kb/s": coded(".mp3", "-c:a", "libmp3lame", "-b:a", "64k"),
}


def chain_material(folder, name, step):
    """The material through one chain: (clean folder, mixture folder)."""
    if step is None:
        return os.path.join(folder, "clean"), os.path.join(folder, "mix")
    out = os.path.join(folder, "".join(c if c.isalnum() else "_" for c in name))
    for kind in ("clean", "mix"):
        target_dir = os.path.join(out, kind)
        os.makedirs(target_dir, exist_ok=True)
        for file in sorted(os.listdir(os.path.join(folder, kind))):
            target = os.path.join(target_dir, file)
            if not os.path.exists(target):
                step(os.path.join(folder, kind, file), target)
    return os.path.join(out, "clean"), os.path.join(out, "mix")


def stoi(clean, processed):
    """Short-time objective intelligibility (Taal et al. 2011)."""
    fs, n, hop, nfft = 10000, 256, 128, 512
    x, y = resample_poly(clean, fs, RATE), resample_poly(processed, fs, RATE)
    window = np.hanning(n + 2)[1:-1]

    def frames(s):
        return np.array([s[i : i + n] * window for i in range(0, len(s) - n, hop)])

    # Frames more than 40 dB below the loudest clean frame are dropped from both.
    fx, fy = frames(x), frames(y)
    energy = 20 * np.log10(np.linalg.norm(fx, axis=1) + 1e-12)
    keep = energy > energy.max() - 40

    def overlap_add(f):
        out = np.zeros((len(f) - 1) * hop + n)
        for i, frame in enumerate(f):
            out[i * hop : i * hop + n] += frame
        return out

    x, y = overlap_add(fx[keep]), overlap_add(fy[keep])
    spectra = [np.abs(np.fft.rfft(frames(s), nfft, axis=1)).T ** 2 for s in (x, y)]
    # Fifteen one-third octave bands from 150 Hz.
    f = np.linspace(0, fs / 2, nfft // 2 + 1)
    centres = 150 * 2 ** (np.arange(15) / 3)
    bands = np.zeros((15, len(f)))
    for b, c in enumerate(centres):
        bands[b, np.argmin(np.abs(f - c * 2 ** (-1 / 6))) : np.argmin(np.abs(f - c * 2 ** (1 / 6)))] = 1
    bx, by = (np.sqrt(bands @ p) for p in spectra)
    segment, bound = 30, 1 + 10 ** (-15 / 20)
    scores = []
    for m in range(segment, bx.shape[1] + 1):
        xs, ys = bx[:, m - segment : m], by[:, m - segment : m]
        scale = np.linalg.norm(xs, axis=1, keepdims=True) / (np.linalg.norm(ys, axis=1, keepdims=True) + 1e-12)
        yc = np.minimum(ys * scale, xs * bound)
        xs = xs - xs.mean(axis=1, keepdims=True)
        yc = yc - yc.mean(axis=1, keepdims=True)
        norms = np.linalg.norm(xs, axis=1) * np.linalg.norm(yc, axis=1) + 1e-12
        scores.append(np.mean(np.sum(xs * yc, axis=1) / norms))
    return float(np.mean(scores))


def snr(reference, x):
    return 10 * np.log10(np.sum(reference**2) / np.sum((x - reference) ** 2))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", action="append", help="build tree to measure (repeatable; default: build)")
    parser.add_argument("--filter-length", type=int, help='the "Filter length" control (default: its default)')
    parser.add_argument("--work", default=os.path.join("build", "quality"), help="where the material is made")
    args = parser.parse_args()
    builds = args.build or ["build"]
    controls = ["--filter-length", str(args.filter_length)] if args.filter_length else []
    for build in builds:
        if not os.path.exists(os.path.join(build, "tools", "murmex-denoise")):
            sys.exit(f"{build}: no tools/murmex-denoise (build it first)")
    make_material(args.work)
    print(f"{'chain':36s}" + "".join(f"{b:>30s}" for b in builds))
    for name, step in CHAINS.items():
        clean_dir, mix_dir = chain_material(args.work, name, step)
        gains = {b: [] for b in builds}
        for file in sorted(os.listdir(os.path.join(args.work, "mix"))):
            s, x = read(os.path.join(clean_dir, file)), read(os.path.join(mix_dir, file))
            before = (snr(s, x), stoi(s, x))
            for b in builds:
                out = os.path.join(args.work, "out.wav")
                run([os.path.join(b, "tools", "murmex-denoise"), "--quiet", *controls,
                     "--plugin", os.path.join(b, "src", "murmex.so"), os.path.join(mix_dir, file), out])
                y = read(out)
                gains[b].append((snr(s, y) - before[0], stoi(s, y) - before[1]))
        cells = ("SNR %+6.2f dB, STOI %+.4f" % tuple(np.mean(gains[b], axis=0)) for b in builds)
        print(f"{name:36s}" + "".join(f"{c:>30s}" for c in cells), flush=True)


if __name__ == "__main__":
    main()
