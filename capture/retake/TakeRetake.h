// Retaking the damaged parts of a finished take: find the damaged
// stretches in the take's files, capture each of them again a few times
// (RetakeCapture.h), merge every file of the take with the passes that
// cover it (capture/merge) and write it back, with its tape-health report.
//
// A take's files are never changed in place: each merged file and its
// report are written under temporary names beside them and renamed over
// them at the end, so that a failure, or the program being killed, leaves
// the take as it was. The passes are raw DV files beside the take, removed
// once the take is written back.
//
// No toolkit: the caller's keepGoing sees the progress after every frame
// (and keeps its events running); frames come from a FrameSource,
// transport commands go out through a RetakeTransport.
#pragma once

#include "capture/dv/FrameSource.h"
#include "capture/retake/RetakeCapture.h"
#include "capture/retake/RetakePlan.h"

#include <functional>
#include <string>
#include <vector>

namespace velmora::retake {

// What the take's files hold, frame by frame, in the order written.
struct TakeIndex {
    struct File {
        std::string path;
        int aviType = 2;
        long firstFrame = 0;  // index of its first frame in `damaged`/`places`
        long frames = 0;
    };
    std::vector<File> files;
    std::vector<bool> damaged;  // video concealed, audio errors or DIF sequences missing
    std::vector<Place> places;
    bool pal = true;
    std::string error;  // for people, when a file could not be read

    bool ok() const { return error.empty(); }
    long damagedFrames() const;
};

// Reads the take's files (DV AVI files of either type; DIF sequences the
// bus lost are marked in them, see markLostSequences). A file that is not
// one gives the error, and nothing is retaken.
TakeIndex indexTake(const std::vector<std::string> &files);

struct RetakeOptions {
    int retakes = 2;       // passes over each stretch at most
    long leadSeconds = 3;  // the tape plays from this far before a stretch
    long joinSeconds = 2;  // damaged runs closer than this are one stretch
    std::string program;   // the report's creator ("vmdvcap")
    std::string version;
};

// Where the retakes are, for people.
struct RetakeProgress {
    int stretch = 0;  // from 1
    int stretches = 0;
    int pass = 0;  // from 1
    int passes = 0;
    long damaged = 0;    // damaged frames in the take
    long recovered = 0;  // of them, with a whole copy in some pass so far
};

// One pass captured: its file and what it covers.
struct CapturedPass {
    std::string path;
    int stretch = 0;  // from 1
    int pass = 0;     // from 1
    Stretch covers;
};

struct RetakeOutcome {
    int stretches = 0;
    int passes = 0;                         // passes captured (some frames at least)
    bool stopped = false;                   // keepGoing said no: the passes so far were merged
    std::vector<std::string> passFailures;  // passes that did not go as planned, for people
    long damagedBefore = 0;
    long damagedAfter = 0;               // in the files written back (and those left as they were)
    long framesAdded = 0;                // frames the take had lost, taken from a pass
    std::vector<std::string> rewritten;  // the take's files written back
    std::string failure;                 // a file that could not be written back: it is unchanged

    bool ok() const { return failure.empty(); }
};

// The whole retake of a take indexed by indexTake: the passes over every
// damaged stretch, ending a stretch's passes early once each of its damaged
// frames has a whole copy, then the files written back. Stopped by
// keepGoing, it merges what was captured.
RetakeOutcome retakeTake(const TakeIndex &take, FrameSource &source, RetakeTransport &transport,
    const RetakeOptions &options, const std::function<bool(const RetakeProgress &)> &keepGoing);

// Merges every file of `take` with the passes that cover some of its
// frames and writes it back (the files no pass covers stay as they are).
// Adds to `outcome`'s damagedAfter, framesAdded, rewritten and failure;
// stops at the first file that cannot be written back.
void mergeIntoTake(const TakeIndex &take, const std::vector<CapturedPass> &passes,
    const RetakeOptions &options, RetakeOutcome &outcome);

}  // namespace velmora::retake
