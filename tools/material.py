"""What tools/quality/quality.py and tools/chains/chains.py share.

The sentences espeak-ng speaks, the noises (coloured, and tones over
coloured noise), reading and writing WAV files, and the steps of a recording chain: each step is a function of
(source, target) file names that writes `target` from `source` with Debian's
sox or ffmpeg, and chained() makes one step of several.
"""
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from scipy.io import wavfile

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
# Tones over a coloured noise: (Hz, dB of power against the coloured noise's).
# A fan: a blade tone with two harmonics and a motor whine over brown noise.
FAN_TONES = ((120.0, -12.0), (240.0, -16.0), (360.0, -20.0), (1000.0, -24.0))
# Mains hum: 50 Hz as strong as the pink noise under it, its harmonics to
# 1 kHz each 1 dB weaker than the one below.
HUM_TONES = tuple((50.0 * k, -1.0 * (k - 1)) for k in range(1, 21))
TONAL = {"hum": ("pink", HUM_TONES), "fan": ("brown", FAN_TONES)}
NOISE_KINDS = (*COLOURS, *TONAL)
# ffmpeg's WAV files carry a LIST chunk that SciPy reads past with a warning.
warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)
FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]


def run(command):
    subprocess.run(command, check=True)


def read_any(path):
    """(rate, samples as float64 in [-1, 1)) of a WAV file of any rate and sample format."""
    rate, x = wavfile.read(path)
    if np.issubdtype(x.dtype, np.integer):
        return rate, x.astype(np.float64) / (np.iinfo(x.dtype).max + 1.0)
    return rate, x.astype(np.float64)


def read(path, rate=RATE):
    got, x = read_any(path)
    if got != rate:
        sys.exit(f"{path}: {got} Hz, not {rate}")
    return x


def write(path, x, rate=RATE):
    wavfile.write(path, rate, np.asarray(x, dtype=np.float32))


def coloured_noise(count, alpha, seed, rate=RATE):
    """Gaussian noise whose power falls as f^-alpha above 20 Hz, flat below; RMS 1."""
    spectrum = np.fft.rfft(np.random.default_rng(seed).standard_normal(count))
    f = np.maximum(np.fft.rfftfreq(count, 1.0 / rate), 20.0)
    x = np.fft.irfft(spectrum * f ** (-alpha / 2.0), count)
    return x / np.sqrt(np.mean(x**2))


def noise_samples(kind, count, seed, rate=RATE):
    """`count` samples of one of NOISE_KINDS with RMS 1, the same spectrum (in Hz) at every rate."""
    colour, tones = TONAL.get(kind, (kind, ()))
    x = coloured_noise(count, COLOURS[colour], seed, rate)
    if tones:
        t = np.arange(count) / rate
        for f, level in tones:
            x += np.sqrt(2 * 10 ** (level / 10)) * np.sin(2 * np.pi * f * t + f)
        x /= np.sqrt(np.mean(x**2))
    return x


def speak(sentence, stem, rate=RATE):
    """The sentence spoken by espeak-ng with half a second of silence either
    side, peaks at -15 dBFS, as float samples at `rate` (files stem.*.wav)."""
    spoken, padded = stem + ".spoken.wav", stem + ".wav"
    run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", spoken, sentence])
    run(["sox", spoken, "-r", str(rate), "-b", "32", "-e", "floating-point", padded,
         "pad", "0.5", "0.5", "norm", "-15"])
    return read(padded, rate)


# Steps of a recording chain.


def sox(*effects, bits=None, dither=True):
    """sox's effects, into float samples or `bits`-bit integers (with sox's
    own TPDF dither unless dither=False, which is sox -D). Only its errors
    are shown: it warns of every float WAV file that SciPy writes."""

    def step(source, target):
        # -R: the same dither on every run, so that runs compare.
        options = ["-V1", "-R"] + (["-D"] if bits and not dither else [])
        encoding = ["-b", str(bits)] if bits else ["-e", "floating-point"]
        run(["sox", *options, source, *encoding, target, *effects])

    return step


def ffmpeg(*arguments, codec="pcm_f32le"):
    """ffmpeg with these output options (a filter, a rate), into `codec`."""

    def step(source, target):
        run(FFMPEG + ["-i", source, *arguments, "-c:a", codec, target])

    return step


def resample(rate, resampler="ffmpeg"):
    """To `rate` through ffmpeg's default resampler, ffmpeg's soxr or sox's rate."""
    if resampler == "ffmpeg":
        return ffmpeg("-ar", str(rate))
    if resampler == "soxr":
        return ffmpeg("-af", "aresample=resampler=soxr", "-ar", str(rate))
    if resampler == "sox":
        return sox("rate", str(rate))
    raise ValueError(resampler)


def coded(extension, *encoder):
    """Encoded by ffmpeg (`encoder`: its output options) into a file of this
    extension and decoded back to float samples, as long as the source."""

    def step(source, target):
        encoded, decoded = target + extension, target + ".decoded.wav"
        run(FFMPEG + ["-i", source, *encoder, encoded])
        run(FFMPEG + ["-i", encoded, "-c:a", "pcm_f32le", decoded])
        rate, x = read_any(source)
        got, y = read_any(decoded)
        write(target, y[: round(len(x) * got / rate)], got)  # the encoder's padding off the end
        os.remove(encoded)
        os.remove(decoded)

    return step


def chained(*steps):
    """One step that takes the source through `steps` in turn."""

    def step(source, target):
        current = source
        for i, s in enumerate(steps):
            if i == len(steps) - 1:
                following = target
            else:  # a name of its own, since a chain may hold chains
                folder = os.path.dirname(target) or "."
                handle, following = tempfile.mkstemp(".wav", os.path.basename(target) + ".", folder)
                os.close(handle)
            s(current, following)
            if current != source:
                os.remove(current)
            current = following

    return step
