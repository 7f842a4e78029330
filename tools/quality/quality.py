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
import subprocess
import sys
import warnings

import numpy as np
from scipy.io import wavfile
from scipy.signal import resample_poly

RATE = 48000
SENTENCES = [
    "The quick brown fox jumps over the lazy dog, and then it rests for a while.",
    "Please call Stella and ask her to bring these things with her from the store.",
    "Six spoons of fresh snow peas, five thick slabs of blue cheese, and maybe a snack.",
    "We also need a small plastic snake and a big toy frog for the kids.",
    "She can scoop these things into three red bags, and we will go meet her.",
    "A rainbow is a division of white light into many beautiful colors.",
    "These take the shape of a long round arch, with its path high above.",
]
COLOURS = {"white": 0.0, "pink": 1.0, "brown": 2.0}  # power falls as f^-alpha
MIXTURES = 20
# ffmpeg's WAV files carry a LIST chunk that SciPy reads past with a warning.
warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)
FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]


def run(command):
    subprocess.run(command, check=True)


def read(path):
    rate, x = wavfile.read(path)
    if rate != RATE:
        sys.exit(f"{path}: {rate} Hz, not {RATE}")
    return x.astype(np.float64)


def write(path, x):
    wavfile.write(path, RATE, np.asarray(x, dtype=np.float32))


def coloured_noise(count, alpha, seed):
    """Gaussian noise whose power falls as f^-alpha above 20 Hz, flat below."""
    spectrum = np.fft.rfft(np.random.default_rng(seed).standard_normal(count))
    f = np.maximum(np.fft.rfftfreq(count, 1.0 / RATE), 20.0)
    x = np.fft.irfft(spectrum * f ** (-alpha / 2.0), count)
    return x / np.sqrt(np.mean(x**2))


def make_material(folder):
    """The clean sentences and their mixtures, made once into `folder`."""
    clean_dir, mix_dir = os.path.join(folder, "clean"), os.path.join(folder, "mix")
    if os.path.isdir(mix_dir) and len(os.listdir(mix_dir)) == MIXTURES:
        return
    os.makedirs(clean_dir, exist_ok=True)
    os.makedirs(mix_dir, exist_ok=True)
    speech = []
    for i, sentence in enumerate(SENTENCES):
        spoken, padded = os.path.join(folder, f"spoken{i}.wav"), os.path.join(folder, f"speech{i}.wav")
        run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", spoken, sentence])
        # Half a second of silence either side, peaks at -15 dBFS.
        run(["sox", spoken, "-r", str(RATE), "-b", "32", "-e", "floating-point", padded,
             "pad", "0.5", "0.5", "norm", "-15"])
        speech.append(read(padded))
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


def low_cut(source, target):
    run(["sox", source, "-e", "floating-point", target, "highpass", "-2", "80"])


def round_trip(source, target):
    middle = target + ".44k.wav"
    run(FFMPEG + ["-i", source, "-ar", "44100", "-c:a", "pcm_f32le", middle])
    run(FFMPEG + ["-i", middle, "-ar", str(RATE), "-c:a", "pcm_f32le", target])
    os.remove(middle)


def mp3_64k(source, target):
    coded, decoded = target + ".mp3", target + ".decoded.wav"
    run(FFMPEG + ["-i", source, "-c:a", "libmp3lame", "-b:a", "64k", coded])
    run(FFMPEG + ["-i", coded, "-c:a", "pcm_f32le", decoded])
    x = read(decoded)[: len(read(source))]  # the encoder's padding off the end
    write(target, x)
    os.remove(coded)
    os.remove(decoded)


def low_cut_round_trip(source, target):
    cut = target + ".cut.wav"
    low_cut(source, cut)
    round_trip(cut, target)
    os.remove(cut)


CHAINS = {
    "full band": None,
    "low-cut 80 Hz (2nd order)": low_cut,
    "44.1 kHz round trip": round_trip,
    "low-cut 80 Hz, 44.1 kHz round trip": low_cut_round_trip,
    "MP3 64 kb/s": mp3_64k,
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
