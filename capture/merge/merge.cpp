/*
 * Merges several captures of one DV tape by taking damaged blocks from a capture that has them
 * good. Each pass is read in two runs: the first keeps only a few stamps per frame, the second
 * reloads the frames lined up at one place and builds the output from them. Between the runs,
 * frames get positions on a scale common to all passes, from track numbers, time codes or file
 * order. The merge then walks these positions upwards and hands the sink one frame for each. The
 * second run needs the passes to give the same frames again, and a frame that no longer reads ends
 * the merge.
 */
#include "capture/merge/merge.h"

#include "capture/health/frame_health.h"
#include "common/dv/dvformat.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace velmora::merge {

namespace {

constexpr uint32_t kNoTrack = std::numeric_limits<uint32_t>::max();
// Frame indexes count up from 0 at 00:00:00:00, which leaves -1 free as the mark for none.
constexpr int32_t kNoTimeCode = -1;
constexpr int64_t kNoDate = std::numeric_limits<int64_t>::min();
// Frames ahead of a pass's first keyed frame are counted back from it and may land below zero, so
// -1 could not mark a missing position.
constexpr int64_t kNoPosition = std::numeric_limits<int64_t>::min();
// Notes keep the first few places of each kind: enough to find them.
constexpr int kPlacesNoted = 3;

// What the index keeps of one frame of a pass: a few bytes, so that the
// index of an hour's pass stays a few megabytes.
struct FrameFacts {
    // With usual alignment the struct takes 32 bytes, so an hour at 25 frames per second (90000
    // frames) needs about 2.9 MB here.
    uint32_t track = kNoTrack;
    int32_t timeCode = kNoTimeCode;  // frames from 00:00:00:00
    int64_t recorded = kNoDate;
    int64_t position = kNoPosition;
    // Stays false for a frame of the wrong size or system flag. Such a frame keeps its slot, so an
    // index into the facts is also the frame number in the pass.
    bool readable = false;
};

struct PassIndex {
    std::vector<FrameFacts> frames;
    // (position, frame index) of the readable frames, in tape order; frames
    // of one position stay in the order of the file.
    std::vector<std::pair<int64_t, uint32_t>> order;
    // One stamped frame in the pass is enough to set these; lineUp() fills in the frames without
    // one.
    bool anyTrack = false;
    bool anyTimeCode = false;
};

// The error patterns of an audio block's 72 sample bytes: 0x8000 as 16-bit
// samples, 0x800 as 12-bit ones (two samples packed in three bytes).
struct ErrorPatterns {
    unsigned char sixteen[72];
    unsigned char twelve[72];
    ErrorPatterns()
    {
        for (int i = 0; i < 72; ++i) {
            sixteen[i] = i % 2 == 0 ? 0x80 : 0x00;
            // Two 12-bit samples of 0x800 are stored as their two high bytes, 0x80 and 0x80, then
            // one byte with both low nibbles, 0x00. The pattern therefore repeats every three
            // bytes.
            twelve[i] = i % 3 == 2 ? 0x00 : 0x80;
        }
    }
};
const ErrorPatterns kErrorPatterns;

// `position` counts DIF blocks of every section from the start of the sequence. A video or audio
// index must first go through dv::difBlockPosition, because the sections are interleaved.
const unsigned char *blockOf(const unsigned char *frame, int sequence, int position)
{
    return frame + sequence * dv::kDifSequenceSize + position * dv::kDifBlockSize;
}

// Byte 3 follows the three ID bytes and holds STA in its upper four bits, so any concealment or
// error code counts as damage and only 0 as good.
bool videoBlockDamaged(const unsigned char *frame, int sequence, int index)
{
    const unsigned char *block =
        blockOf(frame, sequence, dv::difBlockPosition(dv::kVideoSection, index));
    return (block[3] >> 4) != 0;
}

// Skips the 3 ID bytes and the 5-byte AAUX pack to reach the samples. All 72 bytes must match, so
// a block with only some error samples counts as good. The 12-bit pattern is tried only when the
// source pack says 12-bit, since in 16-bit audio those bytes are ordinary samples.
bool audioBlockDamaged(const unsigned char *frame, int sequence, int index, bool twelveBit)
{
    const unsigned char *data =
        blockOf(frame, sequence, dv::difBlockPosition(dv::kAudioSection, index)) + 8;
    return std::memcmp(data, kErrorPatterns.sixteen, 72) == 0 ||
        (twelveBit && std::memcmp(data, kErrorPatterns.twelve, 72) == 0);
}

// Damage of a copy, for choosing among copies: a sequence that did not
// arrive weighs as all of its blocks.
int damageOf(const FrameHealth &health)
{
    // A DIF sequence has 150 blocks, 6 of them neither video nor audio. A missing sequence (150)
    // thus weighs more than one that arrived with all 135 video and 9 audio blocks bad (144).
    return health.sequencesMissing * dv::kDifBlocksPerSequence + health.videoBlocksConcealed +
        health.audioErrorBlocks;
}

std::string placeText(int64_t position, const std::optional<uint32_t> &track,
    const std::optional<TapeTimeCode> &timeCode)
{
    std::string text = "tape frame " + std::to_string(position);
    if (timeCode) {
        char tc[16];
        // A semicolon before the frames marks drop-frame time code, as in 01:02:03;04.
        std::snprintf(tc, sizeof tc, "%02d:%02d:%02d%c%02d", timeCode->hours, timeCode->minutes,
            timeCode->seconds, timeCode->dropFrame ? ';' : ':', timeCode->frames);
        text += std::string(" (") + tc + ")";
    }
    if (track) {
        text += " track " + std::to_string(*track);
    }
    return text;
}

// A kind of line-up problem: how often, and where first.
struct Note {
    int64_t count = 0;
    std::string places;

    void add(const std::string &place)
    {
        // The count goes on after the places stop growing. Five calls leave a count of 5 and three
        // places, and describe() then ends the list with an ellipsis.
        if (++count <= kPlacesNoted) {
            places += (count > 1 ? ", " : "") + place;
        }
    }
    void describe(std::vector<std::string> &notes, const std::string &what) const
    {
        if (count > 0) {
            notes.push_back(std::to_string(count) + " " + what + ", first at " + places +
                (count > kPlacesNoted ? ", ..." : ""));
        }
    }
};

// Holds the state of one merge and is meant for a single run(): the indexes, notes and result
// build up and are not reset. It keeps references to the pass list and the sink, so both must
// outlive it.
class Merger {
public:
    Merger(const std::vector<PassFrames *> &passes, const FrameSink &sink)
        : passes_(passes), sink_(sink), indexes_(passes.size()),
          copies_(passes.size(), std::vector<unsigned char>(dv::kMaxFrameSize)),
          healths_(passes.size()), output_(dv::kMaxFrameSize)
    {
    }

    MergeResult run()
    {
        if (passes_.size() < 2) {
            return fail("a merge takes at least two passes");
        }
        // passesHolding and passesContributing keep one bit per pass, set with 1u << p, which has
        // room for 32.
        if (passes_.size() > 32) {
            return fail("a merge takes at most 32 passes");
        }
        for (size_t p = 0; p < passes_.size(); ++p) {
            if (!index(p)) {
                return result_;
            }
        }
        // Lining up has to wait until every pass is indexed, because the choice of basis depends
        // on all of them.
        lineUp();
        if (!produce()) {
            return result_;
        }
        finishNotes();
        return result_;
    }

private:
    // Records the error and returns a copy of the result. index() and build() ignore that copy and
    // return false, and run() then returns result_ itself.
    MergeResult fail(const std::string &error)
    {
        result_.ok = false;
        result_.error = error;
        return result_;
    }

    // First run over a pass: the facts of every frame.
    bool index(size_t p)
    {
        PassFrames &pass = *passes_[p];
        PassIndex &index = indexes_[p];
        index.frames.resize(pass.count());
        // Borrows the pass's copy buffer as scratch space. Only the facts outlive this loop, and
        // build() reads the frames again.
        unsigned char *buffer = copies_[p].data();
        FrameHealth health;
        for (size_t i = 0; i < pass.count(); ++i) {
            const int size = pass.read(i, buffer);
            if (size != dv::kPalFrameSize && size != dv::kNtscFrameSize) {
                ++result_.summary.unreadable;
                continue;
            }
            const bool pal = dv::isPalFrame(buffer);
            // The size must also agree with the system flag in the header block, or the sequence
            // count used later would not fit the bytes.
            if (size != dv::frameSizeOf(pal)) {
                ++result_.summary.unreadable;
                continue;
            }
            // The first readable frame of any pass sets the system for the whole merge, and each
            // later readable frame is held to it. Mixed systems cannot be merged, as their frames
            // differ in size and number of sequences.
            if (!systemKnown_) {
                systemKnown_ = true;
                pal_ = pal;
            } else if (pal != pal_) {
                fail(pass.name() + ": frame " + std::to_string(i) + " is " +
                    (pal ? "625/50" : "525/60") + ", the passes before are " +
                    (pal_ ? "625/50" : "525/60") + ": all passes must be of one system");
                return false;
            }
            analyseFrame(buffer, size, FrameArrival(), health);
            FrameFacts &facts = index.frames[i];
            facts.readable = true;
            if (health.absoluteTrack) {
                facts.track = *health.absoluteTrack;
                index.anyTrack = true;
            }
            if (health.timeCode) {
                facts.timeCode = timeCodeFrameIndex(*health.timeCode, pal);
                index.anyTimeCode = true;
            }
            if (health.recorded) {
                facts.recorded = *health.recorded;
            }
        }
        result_.summary.framesIn += static_cast<int64_t>(pass.count());
        return true;
    }

    void lineUp()
    {
        MergeSummary &summary = result_.summary;
        // Track numbers and time codes are different scales, so one pass lacking a stamp
        // altogether moves all passes to the next basis. A pass that lacks it on some frames only
        // does not.
        const bool allTracks = std::all_of(
            indexes_.begin(), indexes_.end(), [](const PassIndex &i) { return i.anyTrack; });
        const bool allTimeCodes = std::all_of(
            indexes_.begin(), indexes_.end(), [](const PassIndex &i) { return i.anyTimeCode; });
        summary.basis = allTracks ? LineUpBasis::TrackNumber
            : allTimeCodes        ? LineUpBasis::TimeCode
                                  : LineUpBasis::FileOrder;
        // Each tape track holds one DIF sequence, so a frame spans 12 or 10 tracks. Dividing by
        // that turns track numbers into frame numbers: with 12, tracks 1224 to 1235 all give 102.
        const int64_t tracksPerFrame = dv::sequencesOf(pal_);
        for (size_t p = 0; p < indexes_.size(); ++p) {
            std::vector<FrameFacts> &frames = indexes_[p].frames;
            auto keyOf = [&](size_t i) -> int64_t {
                const FrameFacts &f = frames[i];
                switch (summary.basis) {
                case LineUpBasis::TrackNumber:
                    return f.track == kNoTrack ? kNoPosition : f.track / tracksPerFrame;
                case LineUpBasis::TimeCode:
                    return f.timeCode == kNoTimeCode ? kNoPosition : f.timeCode;
                case LineUpBasis::FileOrder:
                    break;
                }
                // The file index counts unreadable frames too, so a gap in one pass does not shift
                // the frames after it against the other passes.
                return static_cast<int64_t>(i);
            };
            // Frames with a key first; then the others from the nearest
            // keyed frame before them, or after them at the pass's start.
            int64_t lastKey = kNoPosition;
            size_t lastKeyed = 0;
            // These can only be placed once a key turns up. If frames 0 to 2 lack one and frame 3
            // has key 100, they get 97, 98 and 99 when counted by file place.
            std::vector<size_t> waiting;  // unkeyed frames before the first keyed one
            for (size_t i = 0; i < frames.size(); ++i) {
                if (!frames[i].readable) {
                    continue;
                }
                const int64_t key = keyOf(i);
                if (key != kNoPosition) {
                    for (size_t w : waiting) {
                        frames[w].position = key - distance(frames, w, i);
                        placed_.add(passes_[p]->name() + " frame " + std::to_string(w));
                    }
                    waiting.clear();
                    frames[i].position = key;
                    lastKey = key;
                    lastKeyed = i;
                } else if (lastKey != kNoPosition) {
                    frames[i].position = lastKey + distance(frames, lastKeyed, i);
                    placed_.add(passes_[p]->name() + " frame " + std::to_string(i));
                } else {
                    waiting.push_back(i);
                }
            }
            // A pass without a single key cannot happen for the basis
            // chosen; place any leftover by file order all the same.
            for (size_t w : waiting) {
                frames[w].position = static_cast<int64_t>(w);
            }
            auto &order = indexes_[p].order;
            order.reserve(frames.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                if (frames[i].readable) {
                    order.emplace_back(frames[i].position, static_cast<uint32_t>(i));
                }
            }
            // Tape order can differ from file order, for instance where a stamp jumps back, and
            // produce() needs ascending positions. Stability matters because produce() uses the
            // first frame at a position and drops the others.
            std::stable_sort(order.begin(), order.end(),
                [](const auto &a, const auto &b) { return a.first < b.first; });
        }
        summary.placedByNeighbours = placed_.count;
    }

    // Tape frames from frame `from` to frame `to` of one pass (from < to):
    // by their time codes when both have one and they are a few seconds
    // apart at most (a pass may skip frames a deck could not read), else
    // by their places in the file.
    static int64_t distance(const std::vector<FrameFacts> &frames, size_t from, size_t to)
    {
        // 250 frames are 10 seconds at 25 Hz. A longer jump, or one backwards, more likely means
        // that the time code restarted than that frames were skipped.
        constexpr int64_t kMostTimeCodeDistance = 250;
        const FrameFacts &a = frames[from];
        const FrameFacts &b = frames[to];
        if (a.timeCode != kNoTimeCode && b.timeCode != kNoTimeCode) {
            const int64_t d = static_cast<int64_t>(b.timeCode) - a.timeCode;
            // Time codes 1000 and 1004 on files' frames 10 and 12 give 4, not 2, which allows for
            // two skipped frames. When time code is the basis, the unkeyed frame has none, so the
            // file places decide.
            if (d > 0 && d <= kMostTimeCodeDistance) {
                return d;
            }
        }
        return static_cast<int64_t>(to - from);
    }

    // A merge of sorted lists: `next` holds a cursor into each pass's order, and each round takes
    // the lowest position under any cursor. With cursors at 5, 5 and 7, the round builds position
    // 5 from the first two passes and leaves the third waiting. Positions that no pass holds yield
    // no output frame.
    bool produce()
    {
        const size_t n = passes_.size();
        std::vector<size_t> next(n, 0);
        std::vector<int64_t> copyIndex(n);
        for (;;) {
            int64_t position = std::numeric_limits<int64_t>::max();
            for (size_t p = 0; p < n; ++p) {
                if (next[p] < indexes_[p].order.size()) {
                    position = std::min(position, indexes_[p].order[next[p]].first);
                }
            }
            if (position == std::numeric_limits<int64_t>::max()) {
                return true;
            }
            MergedFrame merged;
            merged.position = position;
            merged.pal = pal_;
            for (size_t p = 0; p < n; ++p) {
                // -1 tells build() that this pass has no frame here. The type is signed and wide
                // enough for any 32-bit frame index beside it.
                copyIndex[p] = -1;
                auto &order = indexes_[p].order;
                while (next[p] < order.size() && order[next[p]].first == position) {
                    if (copyIndex[p] < 0) {
                        copyIndex[p] = order[next[p]].second;
                    } else {
                        duplicates_.add(
                            passes_[p]->name() + " frame " + std::to_string(order[next[p]].second));
                    }
                    // Moving past every frame at this position, duplicates included, makes the
                    // next round's minimum strictly higher, so the loop ends.
                    ++next[p];
                }
            }
            if (!build(merged, copyIndex)) {
                return false;
            }
        }
    }

    // Reads the copies of one tape frame, builds the output frame and hands
    // it on.
    bool build(MergedFrame &merged, const std::vector<int64_t> &copyIndex)
    {
        const size_t n = passes_.size();
        const int size = dv::frameSizeOf(pal_);
        const int sequences = dv::sequencesOf(pal_);
        std::vector<size_t> &held = held_;
        // Filled in pass order, which is what makes "first" in the choices below mean first in the
        // caller's list. It is not empty after the loop, because produce() takes each position
        // from some pass.
        held.clear();
        for (size_t p = 0; p < n; ++p) {
            if (copyIndex[p] < 0) {
                continue;
            }
            const int got = passes_[p]->read(static_cast<size_t>(copyIndex[p]), copies_[p].data());
            if (got != size || dv::isPalFrame(copies_[p].data()) != pal_) {
                // It read the first time: the file changed under us.
                fail(passes_[p]->name() + ": frame " + std::to_string(copyIndex[p]) +
                    " can no longer be read");
                return false;
            }
            analyseFrame(copies_[p].data(), size, FrameArrival(), healths_[p]);
            held.push_back(p);
            merged.passesHolding |= 1u << p;
        }
        // Needs held_ and the fresh healths_ from the loop above.
        checkStamps(merged, copyIndex);

        // The least damaged copy, the first pass among equals.
        size_t base = held.front();
        for (size_t p : held) {
            if (damageOf(healths_[p]) < damageOf(healths_[base])) {
                base = p;
            }
        }
        // An undamaged copy goes to the sink straight from its buffer, without passing through
        // output_.
        const unsigned char *out = copies_[base].data();
        if (damageOf(healths_[base]) == 0) {
            merged.wholeInSomePass = true;
            merged.passesContributing = 1u << base;
        } else {
            std::memcpy(output_.data(), copies_[base].data(), static_cast<size_t>(size));
            out = output_.data();
            combine(merged, base, sequences);
            merged.madeWhole = merged.stillDamaged.empty();
        }

        FrameHealth &health = outputHealth_;
        // Analysed anew because combine() may have replaced blocks or whole sequences, and the
        // reported stamps should be those of the bytes handed on.
        analyseFrame(out, size, FrameArrival(), health);
        if (health.absoluteTrack) {
            merged.track = health.absoluteTrack;
        }
        merged.timeCode = health.timeCode;

        MergeSummary &summary = result_.summary;
        ++summary.framesOut;
        summary.wholeInSomePass += merged.wholeInSomePass ? 1 : 0;
        summary.madeWhole += merged.madeWhole ? 1 : 0;
        summary.stillDamaged += merged.damaged() ? 1 : 0;
        if (std::popcount(merged.passesHolding) < static_cast<int>(n)) {
            ++summary.inSomePassesOnly;
        }
        // `out` points into a buffer that later frames overwrite, so a sink that keeps the frame
        // must copy it. Returning false ends the merge with an error.
        if (!sink_(out, size, merged)) {
            fail("stopped by the writer");
            return false;
        }
        return true;
    }

    // The shift binds tighter than the &, so this tests bit s.
    bool arrived(size_t p, int s) const { return (healths_[p].sequencesArrived >> s & 1) != 0; }

    // Block by block: every damaged block of the base copy from the first
    // copy that has it good.
    void combine(MergedFrame &merged, size_t base, int sequences)
    {
        // Repairs go into output_ while copies_ stays as read, so each test of a copy sees its own
        // bytes. Only video and audio blocks are patched singly; header, subcode and VAUX blocks
        // stay with the copy that gave the sequence.
        merged.passesContributing = 1u << base;
        for (int s = 0; s < sequences; ++s) {
            const size_t sequenceOffset = static_cast<size_t>(s) * dv::kDifSequenceSize;
            // A sequence the base lacks: all of it from the least damaged
            // copy that has it.
            size_t from = base;
            if (!arrived(base, s)) {
                bool found = false;
                for (size_t p : held_) {
                    if (arrived(p, s) &&
                        (!found || damageOf(healths_[p]) < damageOf(healths_[from]))) {
                        from = p;
                        found = true;
                    }
                }
                if (!found) {
                    merged.stillDamaged.push_back(
                        {DamagedBlock::Kind::Sequence, static_cast<uint8_t>(s), 0});
                    continue;
                }
                std::memcpy(output_.data() + sequenceOffset, copies_[from].data() + sequenceOffset,
                    dv::kDifSequenceSize);
                merged.passesContributing |= 1u << from;
            }
            // This also runs over a sequence just taken from another copy, since that one may have
            // damaged blocks of its own.
            for (int v = 0; v < FrameHealth::kVideoBlocksPerSequence; ++v) {
                if (!videoBlockDamaged(output_.data(), s, v)) {
                    continue;
                }
                const size_t good = firstGood(
                    s, [&](size_t p) { return !videoBlockDamaged(copies_[p].data(), s, v); });
                if (good == kNone) {
                    merged.stillDamaged.push_back({DamagedBlock::Kind::Video,
                        static_cast<uint8_t>(s), static_cast<uint8_t>(v)});
                } else {
                    copyBlock(s, dv::difBlockPosition(dv::kVideoSection, v), good);
                    merged.passesContributing |= 1u << good;
                }
            }
            for (int a = 0; a < FrameHealth::kAudioBlocksPerSequence; ++a) {
                // The block in the output came from `from`, so that copy's quantisation applies,
                // while each candidate below is judged by its own.
                if (!audioBlockDamaged(output_.data(), s, a, healths_[from].audioTwelveBit)) {
                    continue;
                }
                const size_t good = firstGood(s, [&](size_t p) {
                    return !audioBlockDamaged(copies_[p].data(), s, a, healths_[p].audioTwelveBit);
                });
                if (good == kNone) {
                    merged.stillDamaged.push_back({DamagedBlock::Kind::Audio,
                        static_cast<uint8_t>(s), static_cast<uint8_t>(a)});
                } else {
                    copyBlock(s, dv::difBlockPosition(dv::kAudioSection, a), good);
                    merged.passesContributing |= 1u << good;
                }
            }
        }
    }

    static constexpr size_t kNone = std::numeric_limits<size_t>::max();

    // Goes by pass order, not by overall damage, so a badly damaged early pass can still supply a
    // block it has good.
    template <class Good> size_t firstGood(int s, Good good) const
    {
        for (size_t p : held_) {
            if (arrived(p, s) && good(p)) {
                return p;
            }
        }
        return kNone;
    }

    // The offset is the same in both buffers, so a block keeps its place in the frame. All of it
    // is copied, so a video block brings its good STA along.
    void copyBlock(int s, int position, size_t from)
    {
        const size_t at = static_cast<size_t>(s) * dv::kDifSequenceSize +
            static_cast<size_t>(position) * dv::kDifBlockSize;
        std::memcpy(output_.data() + at, copies_[from].data() + at, dv::kDifBlockSize);
    }

    // Copies lined up at one place should carry the same time code and
    // date; when they do not, the line-up (or a pass) is suspect.
    void checkStamps(const MergedFrame &merged, const std::vector<int64_t> &copyIndex)
    {
        int32_t timeCode = kNoTimeCode;
        int64_t recorded = kNoDate;
        bool timeCodeDiffers = false;
        bool dateDiffers = false;
        for (size_t p : held_) {
            const FrameFacts &f = indexes_[p].frames[static_cast<size_t>(copyIndex[p])];
            if (f.timeCode != kNoTimeCode) {
                // Comparing each stamp with the last one seen is enough: if no neighbouring pair
                // differs, all are equal. Copies without a stamp are skipped. A mismatch is only
                // noted and does not change the merge.
                timeCodeDiffers |= timeCode != kNoTimeCode && timeCode != f.timeCode;
                timeCode = f.timeCode;
            }
            if (f.recorded != kNoDate) {
                dateDiffers |= recorded != kNoDate && recorded != f.recorded;
                recorded = f.recorded;
            }
        }
        const FrameHealth &first = healths_[held_.front()];
        const std::string place = placeText(merged.position, first.absoluteTrack, first.timeCode);
        if (timeCodeDiffers) {
            timeCodeMismatches_.add(place);
        }
        if (dateDiffers) {
            dateMismatches_.add(place);
        }
    }

    void finishNotes()
    {
        MergeSummary &summary = result_.summary;
        summary.duplicates = duplicates_.count;
        summary.timeCodeMismatches = timeCodeMismatches_.count;
        summary.dateMismatches = dateMismatches_.count;
        if (summary.basis == LineUpBasis::TimeCode) {
            summary.lineUpNotes.push_back("some pass has no track numbers: lined up by time code");
        } else if (summary.basis == LineUpBasis::FileOrder) {
            summary.lineUpNotes.push_back(
                "some pass has neither track numbers nor time codes: lined up by file order");
        }
        // File order needs no wording of its own: there every readable frame has a key, so placed_
        // stays empty and writes no note.
        const char *unkeyed = summary.basis == LineUpBasis::TrackNumber
            ? "frames without a track number placed from their neighbours"
            : "frames without a time code placed from their neighbours";
        placed_.describe(summary.lineUpNotes, unkeyed);
        duplicates_.describe(
            summary.lineUpNotes, "further frames of a pass at a place already taken, left out");
        timeCodeMismatches_.describe(
            summary.lineUpNotes, "places whose copies differ in time code");
        dateMismatches_.describe(
            summary.lineUpNotes, "places whose copies differ in recording date");
    }

    const std::vector<PassFrames *> &passes_;
    const FrameSink &sink_;
    std::vector<PassIndex> indexes_;
    // One frame buffer per pass. A pass without a frame at the current position still has an
    // earlier frame here, and its old facts in healths_, so go through held_ to reach either.
    std::vector<std::vector<unsigned char>> copies_;
    std::vector<FrameHealth> healths_;
    std::vector<unsigned char> output_;
    FrameHealth outputHealth_;
    std::vector<size_t> held_;
    bool systemKnown_ = false;
    bool pal_ = true;
    Note placed_;
    Note duplicates_;
    Note timeCodeMismatches_;
    Note dateMismatches_;
    MergeResult result_;
};

}  // namespace

MemoryPass::MemoryPass(std::string name, std::vector<std::vector<unsigned char>> frames)
    : name_(std::move(name)), frames_(std::move(frames))
{
}

int MemoryPass::read(std::size_t index, unsigned char *frame)
{
    // The caller's buffer is taken to hold kMaxFrameSize bytes, so a larger frame is refused. The
    // 0 matches neither frame size, and the merge counts the frame as unreadable.
    if (index >= frames_.size() || frames_[index].size() > dv::kMaxFrameSize) {
        return 0;
    }
    std::memcpy(frame, frames_[index].data(), frames_[index].size());
    return static_cast<int>(frames_[index].size());
}

MergeResult mergePasses(const std::vector<PassFrames *> &passes, const FrameSink &sink)
{
    // Checked before the Merger runs, because it dereferences the passes without looking.
    for (PassFrames *pass : passes) {
        if (pass == nullptr) {
            MergeResult result;
            result.ok = false;
            result.error = "a pass is missing";
            return result;
        }
    }
    return Merger(passes, sink).run();
}

// Gives text such as "video 3/17, sequence 5", with the sequence before the slash and the block
// within its section after it. An empty list gives an empty string.
std::string describeDamagedBlocks(const std::vector<DamagedBlock> &blocks)
{
    std::string text;
    for (const DamagedBlock &b : blocks) {
        if (!text.empty()) {
            text += ", ";
        }
        switch (b.kind) {
        case DamagedBlock::Kind::Video:
            text += "video " + std::to_string(b.sequence) + "/" + std::to_string(b.block);
            break;
        case DamagedBlock::Kind::Audio:
            text += "audio " + std::to_string(b.sequence) + "/" + std::to_string(b.block);
            break;
        case DamagedBlock::Kind::Sequence:
            text += "sequence " + std::to_string(b.sequence);
            break;
        }
    }
    return text;
}

}  // namespace velmora::merge
