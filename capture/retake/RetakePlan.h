// Capturing damaged stretches of a take again: which stretches, and how to
// bring the tape to each of them with the transport commands a deck knows.
//
// A frame's place on the tape comes from the frame itself: its absolute
// track number when the subcode carries one (frame = track / tracks per
// frame), else its time code. The take's files know only the order in
// which frames arrived, and that order says nothing of where the tape was.
//
// The seek is a state machine fed with the place of every frame that comes
// in while the tape moves: it shuttles back (fast reverse play, which
// shows pictures and so places), plays from a lead-in before the stretch,
// tells which frames belong to the pass, and stops once the stretch is
// past. It sends nothing itself; the caller turns its commands into AV/C.
//
// Pure logic: no toolkit, no bus.
#pragma once

#include "capture/dv/NewRecording.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::retake {

// Tracks of one frame: 12 for 625/50, 10 for 525/60.
constexpr int tracksPerFrame(bool pal)
{
    return pal ? 12 : 10;
}

// Where a frame lies on the tape, in frames from the tape's start (by its
// track number) or from 00:00:00:00 (by its time code); -1 when the frame
// says neither. A take uses one of the two throughout (see Place).
struct Place {
    enum class By { Track, TimeCode, Unknown };
    By by = By::Unknown;
    long frame = -1;
};
Place placeOf(std::optional<uint32_t> track, const std::optional<TapeTimeCode> &timeCode, bool pal);

// A run of damaged frames of a take, with the clean frames between runs
// closer than the join distance: indexes in the take, places on the tape.
struct Stretch {
    long firstIndex = 0;
    long lastIndex = 0;
    Place first;  // of the first damaged frame
    Place last;   // of the last one
};

// The stretches to capture again. `damaged` and `places` have one entry per
// frame of the take, in the order it was written. Runs fewer than
// `joinFrames` clean frames apart become one stretch. A stretch whose ends
// have no place (the frames say neither track nor time code) cannot be
// found on the tape and is left out.
std::vector<Stretch> damagedStretches(
    const std::vector<bool> &damaged, const std::vector<Place> &places, long joinFrames);

// What the transport is asked to do next.
enum class Command {
    None,         // keep going
    FastReverse,  // play backwards at the fastest speed (pictures, so places)
    Play,         // play forward
    Stop,
};

class Seeker {
public:
    // Capture the stretch from tape frame `first` to `last` (places of one
    // kind), starting to play `leadFrames` before it. After `attempts`
    // passes that began too late it gives up.
    Seeker(long first, long last, long leadFrames, int attempts = 3);

    // The command to send before any frame was seen.
    Command start();

    // A frame came in at `place` (-1: unknown). Returns the command to send
    // now. belongs() then says whether this frame is one of the pass.
    Command observe(long place);
    bool belongs() const { return belongs_; }
    // The frames stopped coming. While reversing that is the tape's start
    // (a deck stops there and sends nothing): Play, from there. Otherwise
    // the pass has failed: Stop.
    Command framesStopped();

    enum class State { Reversing, LeadIn, Capturing, Done, Failed };
    State state() const { return state_; }
    // Frames of the stretch seen in the pass (first to last).
    long framesCaptured() const { return captured_; }

private:
    long first_;
    long last_;
    long lead_;
    int attemptsLeft_;
    State state_ = State::Reversing;
    bool belongs_ = false;
    long captured_ = 0;
    long lowest_ = -1;     // where the reverse has got to (the latest place while it has not begun)
    int stillFrames_ = 0;  // frames in a row whose place did not go down
};

}  // namespace velmora::retake
