/*
 * Drives the tape through one pass as a single loop, with the seeker deciding and this loop
 * carrying out. For each frame the subcode gives a place, the seeker turns that place into a
 * command and a yes or no for writing, and the command goes to the transport. With a stretch of
 * 100 to 103 and a lead of 50, Play goes out at place 50 or lower, 100 to 103 are written, and 104
 * brings Stop.
 */
#include "capture/retake/RetakeCapture.h"

#include "capture/health/frame_health.h"
#include "common/dv/dvformat.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace velmora::retake {

namespace {

// Frames a pass may take at most before it counts as lost: a deck that
// never reaches the stretch (the shuttle stuck, the wrong tape) must not
// keep the program for ever. Half an hour of 625/50.
constexpr long kMostFramesPerPass = 45000;

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

}  // namespace

PassResult capturePass(FrameSource &source, RetakeTransport &transport, const Stretch &stretch,
    long leadFrames, const std::string &path, const std::function<bool(long written)> &keepGoing)
{
    PassResult result;
    // Opened before the first command, so a path that cannot be written leaves the tape where it
    // is.
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
    if (!out) {
        result.failure = path + ": " + std::strerror(errno);
        return result;
    }
    Seeker seeker(stretch.first.frame, stretch.last.frame, leadFrames);
    transport.send(seeker.start());
    std::vector<unsigned char> frame(dv::kMaxFrameSize);
    FrameHealth health;
    bool synced = false;
    for (long seen = 0; seen < kMostFramesPerPass; ++seen) {
        if (!synced) {
            synced = source.syncFrame();
        }
        if (!synced || !source.nextFrame(frame.data())) {
            // Rewound to the tape's start, the deck stops sending: play from there.
            if (seeker.state() == Seeker::State::Reversing &&
                seeker.framesStopped() == Command::Play) {
                // framesStopped() has moved the seeker on to its lead-in, so a second silence in a
                // row ends the pass instead of looping here.
                transport.send(Command::Play);
                synced = false;
                continue;
            }
            transport.send(Command::Stop);
            result.noData = true;
            result.failure = "no DV data from the device";
            return result;
        }
        const FrameReceipt &receipt = source.lastReceipt();
        const int size = receipt.pal ? dv::kPalFrameSize : dv::kNtscFrameSize;
        analyseFrame(
            frame.data(), size, FrameArrival {receipt.sequencesWhole, receipt.packetsLost}, health);
        const Place place = placeOf(health.absoluteTrack, health.timeCode, receipt.pal);
        // Track places and time code places are different scales. A frame placed by the other one
        // counts as having no place (-1): passed over while seeking, but written once the stretch
        // has begun.
        const Command command = seeker.observe(place.by == stretch.first.by ? place.frame : -1);
        if (seeker.belongs()) {
            markLostSequences(frame.data(), size, receipt.sequencesWhole);
            if (std::fwrite(frame.data(), 1, static_cast<std::size_t>(size), out.get()) !=
                static_cast<std::size_t>(size)) {
                transport.send(Command::Stop);
                result.failure = path + ": " + std::strerror(errno);
                return result;
            }
            ++result.frames;
        }
        // Sent before the state is checked, as the returns below rely on the seeker's own Stop
        // having gone out.
        if (command != Command::None) {
            transport.send(command);
        }
        if (seeker.state() == Seeker::State::Done) {
            // Buffered bytes may fail only now, so the pass is complete only after the flush.
            result.complete = std::fflush(out.get()) == 0;
            if (!result.complete) {
                result.failure = path + ": " + std::strerror(errno);
            }
            return result;
        }
        if (seeker.state() == Seeker::State::Failed) {
            result.failure = "the tape could not be brought before the stretch";
            return result;
        }
        if (keepGoing && !keepGoing(result.frames)) {
            transport.send(Command::Stop);
            result.stopped = true;
            return result;
        }
    }
    transport.send(Command::Stop);
    result.failure = "the stretch did not come";
    return result;
}

}  // namespace velmora::retake
