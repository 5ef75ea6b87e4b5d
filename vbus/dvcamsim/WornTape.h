// A worn tape: damage that comes and goes from one play of a frame to the
// next, as dropouts on an old tape do. Whether and how tape frame F is
// damaged on pass P (the P-th time F is played, from 1) is a pure function
// of (seed, F, P) and the frame's system, so that a test knows the truth of
// every pass without running the camcorder:
//
//   dvcamsim::WornTape worn({.seed = 7, .rate = 0.2, .stuck = 0.05});
//   dvcamsim::WornDamage truth = worn.damage(frame, pass, pal);
//   truth.staAt(sequence, block), truth.audioErrorAt(sequence, block),
//   truth.droppedSequences, truth.kind
//
// Frames fall into two groups, fixed for the seed:
//   - stuck frames (a share STUCK of the tape) are damaged on every pass.
//     Half of them (Kind::StuckSame) are damaged in the same blocks every
//     pass; the other half (Kind::StuckMoving) in blocks that differ from
//     pass to pass: always one run of video blocks that moves on by 37
//     blocks a pass (so passes 1 to 135 never share it), and more that
//     change at random;
//   - every other frame is damaged on a pass with the chance RATE
//     (Kind::Pass), in blocks drawn anew for each pass.
// A damaged frame has 1 to 3 hits, each one of: an error STA in a run of 1
// to 12 video blocks of one DIF sequence (60 in 100), the error code in 1
// or 2 audio blocks of one sequence (28 in 100), or one DIF sequence lost
// on its way (12 in 100). Hits are applied in their order: where two runs
// of STA overlap, the later one's value holds.
#pragma once

#include "vbus/dvcamsim/DamagePlan.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dvcamsim {

struct WornOptions {
    std::uint64_t seed = 0;
    double rate = 0.0;   // the chance that a frame that is not stuck is damaged on a pass
    double stuck = 0.0;  // the share of frames damaged on every pass

    bool operator==(const WornOptions &) const = default;
};

// Reads "SEED,RATE[,STUCK]" (the separator being `separator`): SEED a
// number from 0, RATE and STUCK shares from 0 to 1. False with the reason
// otherwise.
bool parseWornOptions(
    const std::string &text, char separator, WornOptions &options, std::string &error);

// One run of video blocks (0-134) of one DIF sequence with an error STA.
struct WornVideoHit {
    int sequence = 0;
    int firstBlock = 0;
    int lastBlock = 0;
    int sta = 0;
    bool operator==(const WornVideoHit &) const = default;
};

// Audio blocks (0-8) of one DIF sequence filled with the error code.
struct WornAudioHit {
    int sequence = 0;
    int firstBlock = 0;
    int lastBlock = 0;
    bool operator==(const WornAudioHit &) const = default;
};

struct WornDamage {
    enum class Kind { None, Pass, StuckSame, StuckMoving };
    Kind kind = Kind::None;
    std::vector<WornVideoHit> video;  // in the order applied
    std::vector<WornAudioHit> audio;
    std::uint32_t droppedSequences = 0;  // bit s: DIF sequence s never reaches a receiver

    bool any() const { return kind != Kind::None; }
    // The STA that video block `block` (0-134) of sequence `sequence` gets,
    // 0 where the worn tape leaves the recorded one.
    int staAt(int sequence, int block) const;
    // Audio block `block` (0-8) of sequence `sequence` holds the error code.
    bool audioErrorAt(int sequence, int block) const;
    bool operator==(const WornDamage &) const = default;
};

const char *wornKindName(WornDamage::Kind kind);

class WornTape {
public:
    WornTape() = default;
    explicit WornTape(const WornOptions &options) : options_(options), on_(true) { }

    bool on() const { return on_; }
    const WornOptions &options() const { return options_; }

    // The damage of tape frame `frame` on pass `pass` (from 1; none for a
    // pass below 1), `pal` telling its system (12 DIF sequences, else 10).
    WornDamage damage(long frame, int pass, bool pal) const;
    // Frame `frame` is one of the stuck ones.
    bool stuck(long frame) const;

    // Applies `damage` to a whole frame of `size` bytes (a copy of the
    // tape's) as DamagePlan applies its lines: STA in the video blocks' byte
    // 3, the error code in the audio blocks' samples (16- or 12-bit by the
    // AAUX source pack), dropped sequences only reported.
    static FrameDamage apply(const WornDamage &damage, std::uint8_t *bytes, std::size_t size);

private:
    WornOptions options_;
    bool on_ = false;
};

}  // namespace dvcamsim
