// Follows a stream of analysed frames (frame_health.h) in order and tells,
// for each, how its stamps continue those of the frames before -- the
// repeating (`_r`) and non-consecutive (`_nc`) flags of DVRescue's time code
// (tc), recording date and time (rdt), absolute track number (abst) and
// sequence number (seqn) -- and the worst damage it shows, for a display.
// It keeps a summary for people: frames damaged by kind, and the first runs
// of damaged frames with their time codes.
//
// Each stamp is compared with the last frame that carried one, at the
// distance in frames between them; frames that the receiver lost count in
// that distance (the caller says how many: see timeCodeJumps's
// `framesBetween`), so a gap in the transfer is no break on the tape.
//
//   tc    repeating: the same time code again. Non-consecutive: it moves
//         further than the frames between, or backwards (timeCodeJumps).
//   rdt   repeating: the same second on more frames than a second holds (25,
//         or 30 on 525/60), a clock that stood still. Non-consecutive: it
//         moves backwards or further than the frames between cover
//         (recordingTimeJumps).
//   abst  repeating: the same track number again. Non-consecutive: it moves
//         backwards, or forwards by other than the tracks of the frames
//         between (10 or 12 a frame in SP; LP numbers two of every three).
//   seqn  judged only once the stream has shown its sequence number
//         counting (0 to 11, one a frame): some machines write a constant.
//         Repeating: the same number again. Non-consecutive: another
//         number than the count gives.
//
// A change of the video system starts afresh: nothing is compared across it.
#pragma once

#include "capture/health/frame_health.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The kinds of damage a frame may show, from the least to the worst: a
// display shows a frame by its worst.
enum class DamageKind : uint8_t {
    None = 0,
    Break = 1,       // its time code, date, or track number repeats or jumps
    AudioError = 2,  // audio blocks filled with the error code
    Concealed = 3,   // video blocks concealed or in error (non-zero STA)
    Missing = 4,     // DIF sequences that never arrived (the file holds older data there)
};
inline constexpr int kDamageKinds = 5;

// A short English name: "time code or date break", "audio error",
// "concealed video", "missing data", "none".
const char *damageKindName(DamageKind kind);

// How one frame continues the stream, and what damage it shows.
struct FrameContinuity {
    bool tcRepeat = false;
    bool tcJump = false;
    bool rdtRepeat = false;
    bool rdtJump = false;
    bool abstRepeat = false;
    bool abstJump = false;
    bool seqnRepeat = false;
    bool seqnJump = false;
    int64_t framesLostBefore = 0;  // as the caller said
    DamageKind worst = DamageKind::None;
    unsigned kinds = 0;  // bit (1 << kind) for every kind the frame shows

    bool has(DamageKind kind) const { return (kinds >> static_cast<int>(kind) & 1) != 0; }
    bool damaged() const { return worst != DamageKind::None; }
};

// Consecutive damaged frames.
struct DamageRun {
    int64_t first = 0;  // frame numbers, counted from 0 by the tracker
    int64_t last = 0;
    std::optional<TapeTimeCode> firstTimeCode;  // of the first and last frame, when they carry one
    std::optional<TapeTimeCode> lastTimeCode;
    bool pal = true;
    unsigned kinds = 0;  // every kind in the run
    DamageKind worst = DamageKind::None;
};

struct HealthSummary {
    static constexpr int kRunsKept = 10;

    int64_t frames = 0;
    int64_t damagedFrames = 0;                        // frames with any damage
    std::array<int64_t, kDamageKinds> framesWith {};  // by kind (a frame may count in several)
    int64_t lostFrames = 0;                           // that never arrived, as the caller said
    int64_t gaps = 0;                                 // places where frames were lost
    int64_t runs = 0;                                 // runs of damaged frames
    std::vector<DamageRun> firstRuns;                 // the first kRunsKept of them

    int64_t with(DamageKind kind) const { return framesWith[static_cast<int>(kind)]; }
};

// The summary as a few lines for people (each ending in a newline), the
// name first: "take.avi: 1500 frames, 12 damaged (...)", then a line for
// each run kept ("  frames 100-104 (10:20:34:04-10:20:34:08): concealed
// video, audio error").
std::string describeHealthSummary(const std::string &name, const HealthSummary &summary);

// A time code as text: HH:MM:SS:FF, with ';' before the frames in
// drop-frame mode.
std::string timeCodeText(const TapeTimeCode &timeCode);

class HealthTracker {
public:
    // Takes the next frame of the stream; `lostFramesBefore` frames of the
    // tape were lost between the frame before and this one.
    FrameContinuity add(const FrameHealth &frame, int64_t lostFramesBefore = 0);

    // The stream starts anew (the receiver synchronised again): the next
    // frame is compared with nothing. The summary is kept.
    void restart();

    // Forgets everything, the summary too.
    void reset() { *this = HealthTracker(); }

    const HealthSummary &summary() const { return summary_; }

private:
    void compare(const FrameHealth &frame, FrameContinuity &continuity);
    void remember(const FrameHealth &frame);
    void count(const FrameHealth &frame, const FrameContinuity &continuity);

    bool seenAny_ = false;
    bool pal_ = true;
    std::optional<TapeTimeCode> timeCode_;
    int64_t sinceTimeCode_ = 0;
    std::optional<int64_t> recorded_;
    int64_t sinceRecorded_ = 0;
    int64_t sameRecordedFrames_ = 0;  // frames since the recorded second first showed
    std::optional<uint32_t> track_;
    int64_t sinceTrack_ = 0;
    int sequenceNumber_ = 0xF;
    int64_t sinceSequenceNumber_ = 0;
    bool sequenceNumberCounts_ = false;

    HealthSummary summary_;
    bool inRun_ = false;
};
