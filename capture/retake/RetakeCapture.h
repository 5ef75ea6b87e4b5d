// One pass over one damaged stretch: the seek (RetakePlan.h) driving the
// transport, the frames of the stretch written to a raw DV file of their
// own, ready to be merged with the take.
//
// The transport is reached through RetakeTransport, so that the capture
// window (the transport tool bar) and tests (the simulator's controls) can
// stand behind it; frames come from a FrameSource. No toolkit.
#pragma once

#include "capture/dv/FrameSource.h"
#include "capture/retake/RetakePlan.h"

#include <cstdint>
#include <functional>
#include <string>

namespace velmora::retake {

class RetakeTransport {
public:
    virtual ~RetakeTransport() = default;
    virtual void send(Command command) = 0;
};

struct PassResult {
    bool complete = false;  // the whole stretch went by and the tape stopped after it
    bool stopped = false;   // keepGoing said no
    bool noData = false;    // the source failed or sent nothing
    long frames = 0;        // written to the pass file
    std::string failure;    // why the pass is not complete, for the user
};

// Seeks to `stretch` (starting `leadFrames` before it), writes its frames
// to `path` (created anew; raw DV, in the order they came, sequences that
// did not arrive marked, see markLostSequences) and stops the
// tape after it. `keepGoing` runs after every frame with the frames written
// so far (the program's events, its progress) and ends the pass when it
// returns false; the frames written so far stay.
// A source that fails or sends nothing (its own time-out) ends the pass too.
PassResult capturePass(FrameSource &source, RetakeTransport &transport, const Stretch &stretch,
    long leadFrames, const std::string &path, const std::function<bool(long written)> &keepGoing);

}  // namespace velmora::retake
