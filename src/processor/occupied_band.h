// The occupied band of a frame's spectrum: the bins between the edges that a
// recording chain leaves (an anti-alias or codec low-pass at the top, a
// high-pass at the bottom). The automatic noise model looks for its anchors
// and its qualifying bins inside it, so that the empty regions beyond an edge
// do not drag the noise floor tens of dB below the noise in the band.
//
// Where the spectrum has content up to N/2 and down to bin 3 the band is the
// whole band, and the model is exactly what it would be without this stage,
// but for the rare frame of noise whose end happens to lie low for a long
// stretch (one end in a few hundred at N = 512, fewer at longer frames).
#pragma once

#include "noise_floor.h"
#include "spectrum_levels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace murmex {

// The last bin below a low-pass edge, or N/2-1 when there is none.
std::size_t top_of_band(const SpectrumLevels& levels);
// The first bin above a high-pass edge, or 1 when there is none; `top` is
// the band's top as top_of_band found it.
std::size_t bottom_of_band(const SpectrumLevels& levels, std::size_t top);

// `band` less the stretches at its ends that lie far below the floor of its
// middle: the gentle edges (a low-cut's skirt, a resampler's roll-off, the top
// that a codec or a shaped dither leaves) that have no step for the two
// searches above to find.
OccupiedBand trim_ends_below_floor(const SpectrumLevels& levels, const OccupiedBand& band);

// The band of this frame's levels: the steep edges, then the ends trimmed.
OccupiedBand find_occupied_band(const SpectrumLevels& levels);

// What the automatic model keeps of the recording's band from frame to
// frame: the edges of the last few frames whose middle lay at the
// quiet level, the middle's mean level and power in such frames (running
// minima that rise slowly), and the run of steady busy frames that lets
// stale minima go.
struct BandMemory {
    static constexpr std::size_t kFrames = 5;
    std::array<std::size_t, kFrames> firsts{};  // OccupiedBand::first of each
    std::array<std::size_t, kFrames> lasts{};   // OccupiedBand::last of each
    std::size_t stored = 0;                     // frames held, at most kFrames
    std::size_t next = 0;                       // where the next one goes
    float quiet_level = 0.0f;                   // dB, mean level of the band's middle
    float quiet_power = 0.0f;                   // dB, 10 log10 of the middle's mean power
    bool known = false;                         // the minima hold values
    OccupiedBand middle{};                      // the bins whose means they are
    // The run of busy frames that have stayed as steady as noise alone: the
    // extremes of their middles' mean levels and powers (dB), and the samples
    // of hop they span (0: no run).
    float run_low = 0.0f, run_high = 0.0f;
    float run_power_low = 0.0f, run_power_high = 0.0f;
    std::uint64_t run_samples = 0;

    bool operator==(const BandMemory&) const = default;
};

// The band a frame of the stream is fitted in: its own where its middle holds
// noise alone (and then remembered), else the band remembered from such a
// frame. floor_hidden: the remembered band starts above bin 1 or stops
// short of N/4, so that the signal fills this frame's band and leaves no
// clean floor beside it.
// fit: fit_noise_floor of `band`, where it was formed on the way (the steep
// band's, beside the middle's in the trim).
struct FrameBand {
    OccupiedBand band;
    bool floor_hidden = false;
    std::optional<FloorFit> fit;
};
// `hop`: the samples since the previous frame, by which the memory's time
// constants count.
FrameBand remembered_band(BandMemory& memory, const SpectrumLevels& levels, std::size_t hop);

}  // namespace murmex
