// The numbers by which the occupied band is found: the margins that tell a
// band edge from noise of any slope the control allows, and the extent of
// the band's middle whose floor the ends are judged against. The plugin and
// the tests' straightforward model both take them from here, so a retune is
// made once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace murmex::band_rules {

// Steep edges.

// The control's range of noise shapes: genuine noise falls toward high bins
// by at most 70 dB/decade and toward low bins by at most 10.
constexpr float kSteepestFallUp = 70.0f;
constexpr float kSteepestFallDown = 10.0f;
// Noise alone, at every slope the control allows and every frame size, came
// no closer than 19 dB to this margin over its end levels (630,000 frames);
// sibilants over full-band noise come within a few dB of it.
constexpr float kTopMargin = 33.0f;
// The bottom's end is a handful of bins, whose maximum scatters more; noise
// alone came no closer than 13 dB to this margin.
constexpr float kBottomMargin = 25.0f;
// Minima medians within this much of the largest count as inside the band.
constexpr float kNearLargest = 10.0f;
// A floor as low as the end levels within this factor of bins of an edge
// (an octave) is a narrow component's skirt over a weak floor, not an edge.
constexpr std::size_t kEdgeOctave = 2;
// At the bottom, where the scatter of a few medians matters more, the edge is
// taken lower on the skirt.
constexpr float kNearLargestAtBottom = 20.0f;
// Below a flat floor at the top (a format's quantization noise), the band
// must stand clear of it within this factor of bins (an octave).
constexpr std::size_t kFlatFloorReach = 2;
// The flat floor's medians of minima lie below the largest of the end bins,
// but for one in many hundreds; one that rises this far above them is the
// band's.
constexpr float kFlatFloorScatter = 6.0f;
// Or, where the flat floor covers the top octave at least and its levels
// keep within this slope (dB/decade; quantization noise is white), the
// octave below need only rise this far above the end levels.
constexpr float kFlattestFloor = 3.0f;
constexpr float kFlatFloorStep = 30.0f;
// Bins at the very top whose levels must all be low for a low-pass edge.
constexpr std::size_t kTopEndBins = 8;
// The very bottom, whose levels must all be low for a high-pass: the bins up
// to N/2048 (24 Hz at 48 kHz), at least bins 1 and 2. Where it is only those
// two (N up to 4096; at 1024 a 300 Hz corner leaves five bins below it), two
// bins alone scatter too much: bins 1 to 3 must then also lie low, by a
// smaller margin, as they do below a steep corner.
constexpr std::size_t kBottomEndDivisor = 2048;
constexpr std::size_t kFewestBottomEndBins = 2;
constexpr std::size_t kSteadyBottomEndBins = 3;
constexpr float kSteadyBottomMargin = 12.0f;
// A high-pass corner lies in the lowest quarter of the half spectrum
// (6 kHz at 48 kHz), and a band narrower than an octave is not trusted.
constexpr std::size_t kBottomSearchDivisor = 4;
constexpr std::size_t kNarrowestBand = 2;

// Gentle edges: the ends trimmed where they lie far below the middle's floor.

// The middle of the band, whose floor the ends are judged against: from
// N/128 (375 Hz at 48 kHz, above a voice chain's low-cut skirt) to N/4
// (12 kHz, below a resampler's, a codec's or a shaped dither's top). Narrower
// than two octaves, or of fewer than 100 bins (N = 256, where the line's
// scatter over the top half dropped one end of noise in fifty), it is not
// trusted to judge the ends.
constexpr std::size_t kMiddleFromDivisor = 128;
constexpr std::size_t kMiddleToDivisor = 4;
constexpr std::size_t kNarrowestMiddle = 4;
constexpr std::size_t kFewestMiddleBins = 100;
// Each bin of an end stretch counts by how far it lies more than 4 dB below
// the floor fitted through the middle. Over noise the count falls by about
// 5 dB a bin (the fit lies about a dB under the mean level of noise); over a
// skirt, an empty top or a dither floor it rises. A bin counts at most 30 dB
// either way, so that no single notch or component decides; a stretch is
// dropped when its count reaches 80 dB (noise alone: about one frame end in
// ten thousand).
constexpr float kBelowMiddleFloor = 4.0f;
constexpr float kLargestCount = 30.0f;
constexpr float kEnoughBelow = 80.0f;
// Past an edge the qualifying bins start 1/32 further in at the top and
// half as far again at the bottom, clear of the edge's shoulder; past a
// dropped stretch the anchor scans start from the middle's ends.
constexpr std::size_t kTopBackOff = 32;
// A steep low-pass's skirt (sox's sinc, a resampler's, a converter's) spans
// a share of its corner frequency, so that at long frames it covers many
// bins, and the edge is found where the floor has already fallen some dB
// down it: the skirt's bins then pulled the fit down (white noise behind a 2
// kHz low-pass at 48 kHz was reduced 2.7 dB less than at full band at
// L = 16384 with 1/32, 0.2 dB with 1/8). Up to N = 1024 the skirt lies within
// the span of one median of minima, and the first median near the largest is
// already at the shoulder: there 1/8 took a telephone band's reduction
// 0.25 dB further past full band's (1.54 dB beyond it) and cost a dithered
// 20 kHz low-pass 0.16 dB more speech.
constexpr std::size_t kSteepTopBackOff = 8;

// Long frames: N above 1024 (filter lengths above 512). Four rules hold
// only there, as the faults they mend show only there and each cost short
// frames: the steep edge's 1/8 back-off (above), the narrow band's hold
// (kOpenTopDivisor), the minima that start again where the middle moves
// (kMovedMiddle) and those that start again until the memory settles. At
// N = 1024 the last three took five chains of the recording corpus past
// 1 dB of full band that were within it without them (a steep 2 kHz
// low-pass over pink noise from -0.10 to +1.20 dB, a 3.4 kHz one at 96 kHz
// from +0.06 to +2.15, a 4 kHz one at 96 kHz over brown noise from -0.78 to
// -2.07, a 16 kHz source brought to 48 kHz by soxr in 16 bits over brown
// and fan noise from -0.40 and -0.79 to -1.99 and -2.11).
constexpr std::uint64_t kShortFrames = 1024;
constexpr bool long_frame(std::uint64_t frame_size) { return frame_size > kShortFrames; }

// The back-off below a steep top edge at frames of `frame_size` samples.
constexpr std::size_t steep_top_back_off(std::uint64_t frame_size) {
    return long_frame(frame_size) ? kSteepTopBackOff : kTopBackOff;
}
constexpr std::size_t kBottomBackOff = 2;
// At the bottom the stretch must also rise toward the band faster than noise
// ever does (10 dB/decade, with a margin) over its lower half, as a low-cut's
// skirt does (40 dB/decade and more at 2nd order): a voice filling the middle
// lifts its floor fit far above the true noise floor below the voice's
// fundamental, which keeps the noise's own slope. Four bins at least.
constexpr float kSteepestSkirt = 12.0f;
constexpr std::size_t kFewestSkirtBins = 4;

// The band carried from frame to frame.

// The recording's band is a property of its chain and holds still, but a
// frame shows it only where noise alone fills the middle: a voice there lifts
// the middle's floor, and then the clean ends of a full band (or the clean
// floor just above a low-cut) look far below it and are dropped. A frame is
// quiet when the mean level of its middle lies within 64 / sqrt(bins) dB
// (4.1 dB at N = 1024, 1.4 at 8192, 0.7 at 32768) of the lowest such mean of
// recent frames, which rises by 0.5 dB per 48000 samples of hop so that it
// follows noise that grows louder. Noise alone came within 2.6 dB of that
// minimum at N = 1024 and 0.8 dB at 8192 (a codec's varying top scatters
// more at short frames); the syllables of a voice lift it by 1 to 25 dB.
constexpr float kQuietMargin = 64.0f;                   // dB, over the square root of the bins
constexpr float kQuietRisePerSample = 0.5f / 48000.0f;  // dB per sample of hop

// Minima that no frame has come near for this long, while the frames stayed
// as steady as noise alone does (their mean levels within the quiet margin of
// each other, their powers within the hollow margin), belong to what came
// before: digital silence, a fade-in, a quieter stretch, a tone, another
// band. They are let go, with the edges remembered beside them, and the frame
// counts as quiet. A voice never holds its middle that still for a quarter
// of a second: its syllables move the mean level by 1 to 25 dB. A long frame,
// though, spans syllables and averages them out, so the run must also cover
// three frame lengths, over which frames of a voice do differ. The processor
// does not know the sample rate: 12000 samples are 0.25 s at 48 kHz, 0.75 s
// at 16 kHz, 1.5 s at 8 kHz and 62 ms at 192 kHz; three frames at N = 16384
// are 1.0 s at 48 kHz. Noise alone, white to 40 dB/decade, kept its mean
// level within 0.55 to 0.8 of the quiet margin over such runs, its power
// within 7 dB at N >= 4096 (35 at N = 256, where runs of 40 dB/decade then
// restart and the slow rise alone lets the minima go).
constexpr std::uint64_t kSteadyRunSamples = 12000;
// The minima hold the means of one middle's bins. Where the remembered edges
// move either end of the middle by more than an eighth (the first frames
// of a band, before its edge was seen in most of them; a chain that
// changes), the means are no longer comparable, and the minima start again
// from this frame's: the median edge of five frames moves by a few per cent.
constexpr std::size_t kMovedMiddle = 8;
constexpr std::uint64_t kSteadyRunFrames = 3;  // frame lengths, N samples each

// A lossy codec at a low rate spends its bits on a voice and empties the
// bins between its partials: at short frames the middle's mean level then
// falls to that of noise alone or below (8 dB below over brown noise through
// MP3 at 64 kb/s, N = 1024), while its mean power stands 20 dB and more above
// noise alone's. A frame is not quiet where the middle's mean power lies more
// than 15 dB above the lowest such power of recent frames (rising as the
// level's does). Noise alone of up to 20 dB/decade came no more than 14 dB
// above that minimum at N = 256 and 7 dB at N = 1024 and longer; steeper noise,
// whose power in the middle lies in its lowest bins, scatters more and is
// then quiet less often.
constexpr float kHollowMargin = 15.0f;  // dB

// A busy frame is fitted in the remembered band only where the band leaves a
// clean floor beside the signal: at full band a voice fills the low bins and
// the fit rests on the high ones. A band cut at the bottom has no floor below
// the voice, and one whose top lies below N/8 (6 kHz at 48 kHz: a telephone
// band, an 8 kHz source, a 3.4 or 4 kHz low-pass) is filled by it, which
// lifts the fit into the voice (at L = 16384, 0.3 to 0.45 dB more speech
// lost than at full band). There busy frames keep the model that the quiet
// frames made. Wider bands hold enough clean bins above a voice: at N/4, MP3
// at 64 kb/s kept 0.7 dB more speech than full band at L = 512.
constexpr std::size_t kOpenTopDivisor = 8;

}  // namespace murmex::band_rules
