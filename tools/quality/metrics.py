"""The figures tools/quality/quality.py computes from a clean speech track s,
the noise n under it, the mixture x = s + n and a processor's output y
(aligned to x).

Frames: the speech is judged in FRAME-long frames from the start.
- The speech's level is its mean power over the frames within ACTIVE_RANGE
  of its loudest frame.
- A pause frame is one more than PAUSE_BELOW under that level, and whose
  neighbours within PAUSE_GUARD are too, so that a processor's smearing of
  speech into the frames next to it is not counted as noise left.
- A speech-only frame is one where the speech is SPEECH_OVER_NOISE or more
  above the noise in that frame.

Figures:
- snr(s, y): dB, the speech over what differs from it.
- stoi(s, y): short-time objective intelligibility (Taal et al. 2011), 0 to 1.
- pause_attenuation(x, y, pauses): dB, the power of x over that of y in the
  pause frames (where x is the noise alone): the noise taken away there.
- level_change(x, y, frames): dB, the power of y over that of x in the
  speech-only frames: what the processor takes from the speech where noise
  hardly counts. Passing x through gives 0; taking away all of the noise
  gives at most -0.41 dB (10 log10(1 + 1/10)), so more than that is speech.
- kurtosis_ratio(x, y, pauses): the musical-noise proxy of Uemura et al.
  (2009), the kurtosis of the residual's power-spectrum values in the pauses
  after processing over that before. The kurtosis is mu4 / mu2^2 of the
  power values' raw moments (6 for Gaussian noise), taken over the STFT
  windows (KURTOSIS_WINDOW-sample Hann windows, hop half of that) wholly
  inside one pause, for each frequency bin from 1 to the one below Nyquist
  and each pause of KURTOSIS_LEAST windows or more; the ratio is that of
  their means. Per bin and per pause, so that neither the noise's colour
  nor a processor's per-bin gain, steady within a pause but not from one
  pause to the next, counts as peakiness: only what changes from window to
  window within a pause does.
- delay(reference, y, most): samples by which y lags reference, the lag of
  their cross-correlation's peak in [0, most].
"""
import os
import sys

import numpy as np
from scipy.signal import correlate, resample_poly

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from material import RATE  # noqa: E402

FRAME = 0.05  # s
ACTIVE_RANGE = 40.0  # dB below the loudest frame
PAUSE_BELOW = 40.0  # dB under the speech's level
PAUSE_GUARD = 0.1  # s either side of a pause frame that must be pause too
SPEECH_OVER_NOISE = 10.0  # dB
KURTOSIS_WINDOW = 1024  # samples: 21.3 ms at 48 kHz
KURTOSIS_LEAST = 16  # windows in a pause for its kurtosis to count


def decibels(ratio):
    return 10 * np.log10(ratio)


def snr(reference, x):
    return decibels(np.sum(reference**2) / np.sum((x - reference) ** 2))


def frame_powers(x, rate=RATE):
    n = round(FRAME * rate)
    return np.mean(x[: len(x) // n * n].reshape(-1, n) ** 2, axis=1)


def samples_of(frames, count, rate=RATE):
    """A mask of `count` samples true in the chosen frames."""
    mask = np.zeros(count, dtype=bool)
    n = round(FRAME * rate)
    mask[: len(frames) * n] = np.repeat(frames, n)
    return mask


def pause_samples(clean, rate=RATE):
    """The samples of the pause frames of the clean speech."""
    p = frame_powers(clean, rate)
    loudest = p.max()
    level = np.mean(p[p >= loudest * 10 ** (-ACTIVE_RANGE / 10)])
    quiet = p < level * 10 ** (-PAUSE_BELOW / 10)
    guard = round(PAUSE_GUARD / FRAME)
    # A frame counts when every frame within the guard is quiet too (the ends count as quiet).
    padded = np.concatenate([np.ones(guard, bool), quiet, np.ones(guard, bool)])
    window = np.convolve(~padded, np.ones(2 * guard + 1), "valid")
    return samples_of(window == 0, len(clean), rate)


def speech_samples(clean, noise, rate=RATE):
    """The samples of the speech-only frames."""
    frames = frame_powers(clean, rate) >= frame_powers(noise, rate) * 10 ** (SPEECH_OVER_NOISE / 10)
    return samples_of(frames, len(clean), rate)


def pause_attenuation(x, y, pauses):
    return decibels(np.sum(x[pauses] ** 2) / np.sum(y[pauses] ** 2))


def level_change(x, y, frames):
    if not frames.any():
        return np.nan
    return decibels(np.sum(y[frames] ** 2) / np.sum(x[frames] ** 2))


def pause_runs(pauses):
    """(start, end) of each run of pause samples."""
    edges = np.flatnonzero(np.diff(np.concatenate([[0], pauses.astype(np.int8), [0]])))
    return list(zip(edges[::2], edges[1::2]))


def pause_spectra(x, start, end):
    """|STFT|^2 of x in the windows wholly inside [start, end): (windows, bins)."""
    n, hop = KURTOSIS_WINDOW, KURTOSIS_WINDOW // 2
    window = np.hanning(n + 1)[:-1]
    frames = [x[i : i + n] for i in range(start, end - n + 1, hop)]
    return np.abs(np.fft.rfft(np.array(frames).reshape(-1, n) * window, axis=1)) ** 2


def bin_kurtosis(power):
    """mu4 / mu2^2 of each bin's power values (raw moments), bins 1 .. Nyquist - 1."""
    p = power[:, 1:-1]
    mu2, mu4 = np.mean(p**2, axis=0), np.mean(p**4, axis=0)
    with np.errstate(divide="ignore", invalid="ignore"):
        return mu4 / mu2**2


def kurtosis_ratio(x, y, pauses):
    before, after = [], []
    for start, end in pause_runs(pauses):
        if (end - start) // (KURTOSIS_WINDOW // 2) - 1 < KURTOSIS_LEAST:
            continue
        b, a = bin_kurtosis(pause_spectra(x, start, end)), bin_kurtosis(pause_spectra(y, start, end))
        kept = np.isfinite(b) & np.isfinite(a)
        before.append(b[kept])
        after.append(a[kept])
    if not before or not np.concatenate(before).size:
        return np.nan
    return float(np.mean(np.concatenate(after)) / np.mean(np.concatenate(before)))


def delay(reference, y, most):
    c = correlate(y, reference, mode="full", method="fft")[len(reference) - 1 :]
    return int(np.argmax(c[: most + 1]))


def stoi(clean, processed, rate=RATE):
    """Short-time objective intelligibility (Taal et al. 2011)."""
    fs, n, hop, nfft = 10000, 256, 128, 512
    x, y = resample_poly(clean, fs, rate), resample_poly(processed, fs, rate)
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
