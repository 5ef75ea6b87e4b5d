// Merging several passes of one worn tape into a best copy. Each pass is a
// capture of the same tape (drop-outs differ from pass to pass); the merge
// lines the frames of all passes up by where they came from on the tape,
// and builds every output frame from the copies it has: a copy without
// damage when there is one, else block by block from the copies whose
// block is good.
//
// The passes are read, never held: a first run over every pass keeps a few
// bytes of facts per frame (the index), the line-up works on those, and
// the output is made one frame at a time by reading that frame's copies
// again. An hour of tape is about 90,000 frames of 144,000 bytes a pass.
//
// Line-up is by the absolute track number (ABST) in the subcode: a frame's
// tape position is its first track divided by the tracks of a frame (12 for
// 625/50, 10 for 525/60). Time codes and recording dates only check it:
// they may reset or repeat on a tape. A frame without a readable track
// number takes its place from the nearest frame before it in the same pass
// that has one (after it at the pass's start), at the distance their time
// codes give when both have one a few seconds apart, else at their distance
// in the file. When some pass carries no track number at all, every pass is lined
// up by time code instead, and without time codes by the frame's place in
// its file; the result says so.
//
// Pure logic over an interface to the frames: no toolkit, no bus.
#pragma once

#include "capture/dv/NewRecording.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::merge {

// One pass: its frames in the order they were captured, reachable by index.
class PassFrames {
public:
    virtual ~PassFrames() = default;
    virtual std::size_t count() const = 0;
    // Copies frame `index` into `frame` (room for 144000 bytes) and returns
    // its size (144000 or 120000), or 0 when it cannot be read.
    virtual int read(std::size_t index, unsigned char *frame) = 0;
    // The pass as named to people (its file name).
    virtual const std::string &name() const = 0;
};

// A pass held in memory, for tests: the frames as given.
class MemoryPass : public PassFrames {
public:
    MemoryPass(std::string name, std::vector<std::vector<unsigned char>> frames);
    std::size_t count() const override { return frames_.size(); }
    int read(std::size_t index, unsigned char *frame) override;
    const std::string &name() const override { return name_; }

private:
    std::string name_;
    std::vector<std::vector<unsigned char>> frames_;
};

// A pass opened from a file: a DV AVI file of either type (found by its
// frame chunks) or a raw DV stream. The file stays open and is read one
// frame at a time.
struct OpenedPass {
    std::unique_ptr<PassFrames> pass;  // null when the file could not be used
    int aviType = 0;                   // 1 or 2 for an AVI file, 0 for raw DV
    bool pal = true;                   // the first frame's system
    std::string error;                 // why not, for people: "FILE: reason"

    bool ok() const { return pass != nullptr; }
};
OpenedPass openPassFile(const std::string &path);

// A block of an output frame that is damaged in every copy.
struct DamagedBlock {
    enum class Kind : uint8_t { Video, Audio, Sequence };
    Kind kind = Kind::Video;
    uint8_t sequence = 0;  // DIF sequence, from 0
    uint8_t block = 0;     // video block 0..134 or audio block 0..8; 0 for a whole sequence
};

// One frame of the merged tape.
struct MergedFrame {
    int64_t position = 0;  // on the tape, in frames (see the line-up above)
    std::optional<uint32_t> track;
    std::optional<TapeTimeCode> timeCode;
    bool pal = true;
    uint32_t passesHolding = 0;              // bit p: pass p has a copy of this frame
    uint32_t passesContributing = 0;         // bit p: pass p gave bytes to the output
    bool wholeInSomePass = false;            // one copy had no damage and was taken as it is
    bool madeWhole = false;                  // no copy was whole, the blocks combined are
    std::vector<DamagedBlock> stillDamaged;  // blocks damaged in every copy

    bool damaged() const { return !stillDamaged.empty(); }
};

// How the passes were lined up.
enum class LineUpBasis { TrackNumber, TimeCode, FileOrder };

struct MergeSummary {
    int64_t framesIn = 0;  // in all passes together
    int64_t framesOut = 0;
    int64_t wholeInSomePass = 0;
    int64_t madeWhole = 0;
    int64_t stillDamaged = 0;
    int64_t inSomePassesOnly = 0;  // output frames some pass has no copy of
    int64_t unreadable = 0;        // frames a pass could not read, left out
    LineUpBasis basis = LineUpBasis::TrackNumber;
    int64_t placedByNeighbours = 0;  // frames without a track number, placed from their neighbours
    int64_t duplicates = 0;          // further frames of one pass at a position already taken
    int64_t timeCodeMismatches = 0;  // copies of one position whose time codes differ
    int64_t dateMismatches = 0;      // ... whose recording dates differ
    int64_t lineUpProblems() const
    {
        return placedByNeighbours + duplicates + timeCodeMismatches + dateMismatches +
            (basis == LineUpBasis::TrackNumber ? 0 : 1);
    }
    // A line for people about each kind of line-up problem, with the first
    // places where it happened.
    std::vector<std::string> lineUpNotes;
};

struct MergeResult {
    bool ok = true;
    std::string error;  // for people, when not ok
    MergeSummary summary;
};

// Takes each output frame, in tape order: its bytes and what the merge
// knows of it. Returns false to stop the merge (a write failed); the result
// then says "stopped by the writer".
using FrameSink =
    std::function<bool(const unsigned char *frame, int size, const MergedFrame &merged)>;

// Merges `passes` (at least two, all of one video system; the first has
// precedence among equals) into `sink`. Reads every pass twice: once to
// index it, once for the output.
MergeResult mergePasses(const std::vector<PassFrames *> &passes, const FrameSink &sink);

// The damaged blocks for people, sequence/block: "video 3/12, audio 1/2,
// sequence 5".
std::string describeDamagedBlocks(const std::vector<DamagedBlock> &blocks);

}  // namespace velmora::merge
