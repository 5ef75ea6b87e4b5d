// The merge core on frames made by hand from the format's definition
// (tests/capture/health/dv_frame_builder.h): the line-up of passes by track
// number, against time codes that reset or repeat, frames without track
// numbers and passes that miss stretches; and the best copy, block by
// block, compared byte for byte with the clean frame built on its own.
#include "capture/merge/merge.h"
#include "tests/capture/health/dv_frame_builder.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velmora::merge;
using dvbuild::DvFrameBuilder;

namespace {

constexpr uint32_t kFirstTrack = 12 * 1000;  // the tape's frame 0 is its frame 1000

// One frame of a pass: which tape frame it is, and what of its stamps it has.
struct Copy {
    int t = 0;          // tape frame
    // Without it the merge has to place the frame by its neighbours or its time code.
    bool track = true;  // carries its track number
    int timeCode = -1;  // frames from 00:00:00:00; -1: 10:00:00:00 + t
    int date = 0;       // seconds after the recording date of the clean tape
};

// Tape frame t, clean: its track numbers and time code, and a mark in the
// data of a video block that tells the frames apart.
DvFrameBuilder tapeFrame(const Copy &c, bool pal = true)
{
    DvFrameBuilder frame(pal);
    if (c.track) {
        // A 625/50 frame takes twelve tracks, so tape frame 7 starts at track 12000 + 84 = 12084.
        frame.absoluteTrack(kFirstTrack + 12u * static_cast<uint32_t>(c.t));
    }
    const int tc = c.timeCode >= 0 ? c.timeCode : 10 * 3600 * 25 + c.t;
    // At 25 frames a second an hour has 90000 frames and a minute 1500. The default for t = 7 is
    // 900007, which gives 10:00:00:07; a time code of 5000 gives 00:03:20:00.
    frame.timeCode(tc / 90000, tc / 1500 % 60, tc / 25 % 60, tc % 25);
    // The date offset goes in as the seconds themselves with no carry into the minutes, so it has
    // to stay below 60.
    frame.recorded(2021, 3, 4, 5, 6, c.date);
    // The mark lies in the picture data, so it comes out with whichever copy the merge took the
    // block from. markOf() reads the same place: sequence 5, video block 100, byte 20. Move both
    // together, and keep test damage away from that block.
    std::memcpy(frame.videoBlock(5, 100) + 20, &c.t, sizeof c.t);
    return frame;
}

// Reads back the tape frame number from an output frame. It gets only raw bytes, so it works out
// the block's place from the sequence size and the block's position in the sequence.
int markOf(const unsigned char *frame)
{
    int t = 0;
    std::memcpy(&t,
        frame + 5 * dv::kDifSequenceSize +
            dv::difBlockPosition(dv::kVideoSection, 100) * dv::kDifBlockSize + 20,
        sizeof t);
    return t;
}

// Undamaged copies of tape frames `first` up to but not including `end`, so that range(0, 5) +
// range(5, 10) would leave no frame out and repeat none.
std::vector<Copy> range(int first, int end)
{
    std::vector<Copy> copies;
    for (int t = first; t < end; ++t) {
        copies.push_back({t});
    }
    return copies;
}

// Joins stretches in the order given and keeps repeats: range(0, 3) + range(2, 4) holds tape frame
// 2 twice, which is how the duplicate case is made.
std::vector<Copy> operator+(std::vector<Copy> a, const std::vector<Copy> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What one merge gave. The three vectors grow together in the writer, so the same index in each is
// the same output frame.
struct Output {
    MergeResult result;
    std::vector<std::vector<unsigned char>> frames;
    std::vector<MergedFrame> merged;
    std::vector<int> marks;
};

// Runs the merge and collects what it hands to the writer. The merge gets pointers to the caller's
// passes, so the vector must not grow or go away while it runs.
Output runMerge(std::vector<MemoryPass> &passes)
{
    std::vector<PassFrames *> pointers;
    for (MemoryPass &pass : passes) {
        pointers.push_back(&pass);
    }
    Output out;
    out.result =
        mergePasses(pointers, [&](const unsigned char *frame, int size, const MergedFrame &m) {
            // Copies the bytes, so that the results do not depend on the frame pointer after the
            // writer returns.
            out.frames.emplace_back(frame, frame + size);
            out.merged.push_back(m);
            out.marks.push_back(markOf(frame));
            // True asks for the next frame; false would end the merge with an error.
            return true;
        });
    return out;
}

// Builds passes from their descriptions. They are named pass1, pass2 and so on, and the notes
// about the line-up quote these names.
std::vector<MemoryPass> passesOf(const std::vector<std::vector<Copy>> &descriptions)
{
    std::vector<MemoryPass> passes;
    for (size_t p = 0; p < descriptions.size(); ++p) {
        std::vector<std::vector<unsigned char>> frames;
        for (const Copy &c : descriptions[p]) {
            frames.push_back(tapeFrame(c).bytes());
        }
        passes.emplace_back("pass" + std::to_string(p + 1), std::move(frames));
    }
    return passes;
}

// The marks expected from a merge that gives each tape frame from `first` up to but not including
// `end` once and in order.
std::vector<int> tapeFrames(int first, int end)
{
    std::vector<int> out;
    for (int t = first; t < end; ++t) {
        out.push_back(t);
    }
    return out;
}

// Time code `tc` frames from 00:00:00:00 on tape frame t.
Copy withTimeCode(int t, int tc)
{
    // The track number stays on, so the copy is still placed by it and only its time code
    // disagrees with the other copies.
    Copy c {t};
    c.timeCode = tc;
    return c;
}

Copy withoutTrack(int t)
{
    // The usual time code stays on, which leaves the merge something to place the frame by.
    Copy c {t};
    c.track = false;
    return c;
}

// Changes each copy of a description. It takes a plain function pointer, so only lambdas without
// captures can be passed; the + before their names makes the conversion explicit.
std::vector<Copy> map(std::vector<Copy> copies, Copy (*f)(const Copy &))
{
    for (Copy &c : copies) {
        c = f(c);
    }
    return copies;
}

}  // namespace

// Which tape frames come out, in which order, and what the merge says about
// the line-up.
TEST(Merge, LinesPassesUpByTrackNumber)
{
    // A time code that resets to 00:00:00:00 at tape frame 8: lined up by
    // time code, frames 8 on would come before frames 0-7.
    auto resetAt8 = [](const Copy &c) {
        Copy r = c;
        // Tape frame 7 has code 107 and tape frame 8 has code 0, so the order of the codes is not
        // the order on the tape.
        r.timeCode = c.t < 8 ? 100 + c.t : c.t - 8;
        return r;
    };
    // Tape frames 4-7 all carry one time code (a deck that held it).
    auto heldAt4 = [](const Copy &c) {
        Copy r = c;
        // Only the four held frames share a code. Tape frame 8 goes on with 108, as if the count
        // had run behind the held one.
        r.timeCode = c.t >= 4 && c.t <= 7 ? 104 : 100 + c.t;
        return r;
    };
    struct Case {
        const char *what;
        std::vector<std::vector<Copy>> passes;
        std::vector<int> out;
        // Tape frames that at least one pass lacks. With passes 0-9 and 3-12 these are 0-2 and
        // 10-12, six in all.
        int64_t inSomePassesOnly;
        // This and the counts below default to no problem, so a case names only what it expects to
        // differ, in the order of the members.
        int64_t placedByNeighbours = 0;
        int64_t duplicates = 0;
        int64_t timeCodeMismatches = 0;
        int64_t dateMismatches = 0;
        // One pass with no track numbers at all moves the expected basis of the merge to the time
        // code, while single frames without one do not.
        LineUpBasis basis = LineUpBasis::TrackNumber;
    };
    const Case cases[] = {
        {"passes starting at different places", {range(0, 10), range(3, 13)}, tapeFrames(0, 13), 6},
        {"a pass that starts first second", {range(5, 12), range(0, 8)}, tapeFrames(0, 12), 9},
        {"a pass missing a stretch", {range(0, 20), range(0, 5) + range(12, 20)}, tapeFrames(0, 20),
            7},
        {"each pass missing another stretch",
            {range(0, 6) + range(9, 15), range(0, 3) + range(7, 15), range(2, 15)},
            tapeFrames(0, 15), 8},
        {"time code reset inside the stretch a pass misses",
            {map(range(0, 16), +resetAt8), map(range(4, 6) + range(11, 16), +resetAt8)},
            tapeFrames(0, 16), 9},
        {"a repeated time code",
            {map(range(0, 10), +heldAt4), map(range(0, 5) + range(6, 10), +heldAt4)},
            tapeFrames(0, 10), 1},
        {"frames without a track number in the middle and at the start",
            {range(0, 10),
                {withoutTrack(0), {1}, {2}, {3}, withoutTrack(4), withoutTrack(5), {6}, {7}, {8},
                    {9}}},
            tapeFrames(0, 10), 0, 3},
        {"a frame without a track number after a gap, placed by its time code",
            {range(0, 10), {{0}, {1}, {2}, withoutTrack(6), {7}, {8}, {9}}}, tapeFrames(0, 10), 3,
            1},
        {"a pass without track numbers: lined up by time code",
            {range(0, 10),
                map(range(2, 10),
                    [](const Copy &c) {
                        Copy r = c;
                        // Clears the number on each frame of the pass. None of them then counts as
                        // placed by neighbours, since the line-up itself goes by time code.
                        r.track = false;
                        return r;
                    })},
            tapeFrames(0, 10), 2, 0, 0, 0, 0, LineUpBasis::TimeCode},
        {"copies of one place whose time codes differ",
            {range(0, 6), range(0, 3) + std::vector<Copy> {withTimeCode(3, 5000)} + range(4, 6)},
            tapeFrames(0, 6), 0, 0, 0, 1},
        {"copies of one place whose recording dates differ",
            {range(0, 3), {{0}, {1, true, -1, 30}, {2}}}, tapeFrames(0, 3), 0, 0, 0, 0, 1},
        {"a frame twice in one pass", {range(0, 4), range(0, 3) + range(2, 4)}, tapeFrames(0, 4), 0,
            0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<MemoryPass> passes = passesOf(c.passes);
        const Output out = runMerge(passes);
        ASSERT_TRUE(out.result.ok) << out.result.error;
        // The marks come from the picture data, so this checks content and order at once: a frame
        // lost, doubled or out of place changes the list.
        EXPECT_EQ(out.marks, c.out);
        const MergeSummary &s = out.result.summary;
        int64_t in = 0;
        for (const auto &p : c.passes) {
            in += static_cast<int64_t>(p.size());
        }
        EXPECT_EQ(s.framesIn, in);
        EXPECT_EQ(s.framesOut, static_cast<int64_t>(c.out.size()));
        // No copy here is damaged, so each output frame is whole in some pass, whatever the
        // line-up had to cope with.
        EXPECT_EQ(s.wholeInSomePass, static_cast<int64_t>(c.out.size()));
        EXPECT_EQ(s.inSomePassesOnly, c.inSomePassesOnly);
        EXPECT_EQ(s.placedByNeighbours, c.placedByNeighbours);
        EXPECT_EQ(s.duplicates, c.duplicates);
        EXPECT_EQ(s.timeCodeMismatches, c.timeCodeMismatches);
        EXPECT_EQ(s.dateMismatches, c.dateMismatches);
        EXPECT_EQ(s.basis, c.basis);
        // Holds in both directions: a problem counted must have a note, and a note must have a
        // problem counted.
        EXPECT_EQ(s.lineUpProblems() == 0, s.lineUpNotes.empty());
        // Every frame held by the passes that have it, taken from the first.
        for (size_t i = 0; i < out.merged.size(); ++i) {
            // The passes that have this tape frame, worked out from the descriptions and not from
            // the merge. Bit p stands for the pass at index p.
            uint32_t holding = 0;
            for (size_t p = 0; p < c.passes.size(); ++p) {
                for (const Copy &copy : c.passes[p]) {
                    holding |= copy.t == c.out[i] ? 1u << p : 0;
                }
            }
            EXPECT_EQ(out.merged[i].passesHolding, holding) << "tape frame " << c.out[i];
            // The expression keeps the lowest set bit, as 0b110 & (~0b110 + 1) = 0b010: among
            // equally good copies the first pass that has the frame gives all of it.
            EXPECT_EQ(out.merged[i].passesContributing, holding & (~holding + 1))
                << "tape frame " << c.out[i];
        }
    }
}

TEST(Merge, NotesNameTheLineUpProblems)
{
    // The second pass has one problem of each of three kinds: no track number at frame 1, a
    // differing time code at frame 2, and tape frame 3 a second time at frame 4. Frames of a pass
    // count from 0.
    std::vector<MemoryPass> passes =
        passesOf({range(0, 4), {{0}, withoutTrack(1), withTimeCode(2, 7), {3}, {3}}});
    const Output out = runMerge(passes);
    ASSERT_TRUE(out.result.ok) << out.result.error;
    const std::vector<std::string> expected = {
        "1 frames without a track number placed from their neighbours, first at pass2 frame 1",
        "1 further frames of a pass at a place already taken, left out, first at pass2 frame 4",
        "1 places whose copies differ in time code, first at tape frame 1002 (10:00:00:02) track "
        "12024",
    };
    // Comparing the whole list also fixes the order of the notes and rules out a fourth. The time
    // code in the last one is the first pass's 10:00:00:02, not the 00:00:00:07 of the second, and
    // its track is 12000 + 2 * 12 = 12024.
    EXPECT_EQ(out.result.summary.lineUpNotes, expected);
}

// The output frame from copies with known damage.
TEST(Merge, BuildsTheBestCopyBlockByBlock)
{
    using Damage = std::function<void(DvFrameBuilder &)>;
    const Damage clean = [](DvFrameBuilder &) {};
    struct Case {
        const char *what;
        std::vector<Damage> copies;  // one per pass
        // An index into `copies` counts from 0. The value -2 stands for neither: the clean frame
        // with audio block 8/8 in error, built in the loop below.
        int equalToCopy;             // the output equals this copy; -1: the clean frame
        // Bit p for the pass at index p. In the case of three copies 0b101 means the first frame
        // is kept and only block 3/12 is taken from the third; the second has nothing to add, as
        // its 3/12 is damaged too.
        uint32_t contributing;
        std::vector<DamagedBlock> still;  // sequence/block damaged in every copy
    };
    using K = DamagedBlock::Kind;
    // Where a block is damaged in every copy, the frame with fewer damaged blocks gives it: copy 1
    // has one against two in copy 0, so the output equals copy 1 and only bit 1 is set.
    const Case cases[] = {
        {"a clean copy wins", {[](DvFrameBuilder &f) { f.sta(3, 12, 10); }, clean}, -1, 0b10, {}},
        {"the first of the clean copies",
            {clean, [](DvFrameBuilder &f) { f.videoBlock(2, 7)[40] ^= 0xFF; }}, -1, 0b01, {}},
        {"video blocks damaged in different copies",
            {[](DvFrameBuilder &f) { f.sta(3, 12, 10).sta(11, 134, 7); },
                [](DvFrameBuilder &f) { f.sta(4, 20, 7).staRun(0, 15, 15); }},
            -1, 0b11, {}},
        {"audio blocks with the error code in different copies",
            {[](DvFrameBuilder &f) { f.audioErrorBlock(1, 2).audioErrorBlock(11, 8); },
                [](DvFrameBuilder &f) { f.audioErrorBlock(5, 0); }},
            -1, 0b11, {}},
        {"three copies, the good block in the third",
            {[](DvFrameBuilder &f) { f.sta(3, 12, 10); },
                [](DvFrameBuilder &f) { f.sta(3, 12, 10).sta(5, 5, 4); },
                [](DvFrameBuilder &f) { f.sta(5, 5, 4).sta(7, 0, 2); }},
            -1, 0b101, {}},
        {"a video block damaged in every copy, from the least damaged",
            {[](DvFrameBuilder &f) { f.sta(2, 7, 10).sta(6, 30, 10); },
                [](DvFrameBuilder &f) { f.sta(2, 7, 12); }},
            1, 0b10, {{K::Video, 2, 7}}},
        {"an audio block in error in every copy, the rest combined",
            {[](DvFrameBuilder &f) { f.audioErrorBlock(8, 8).sta(0, 1, 6); },
                [](DvFrameBuilder &f) { f.audioErrorBlock(8, 8).sta(9, 99, 6); }},
            -2, 0b11, {{K::Audio, 8, 8}}},
    };
    const std::vector<unsigned char> cleanFrame = tapeFrame({7}).bytes();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<MemoryPass> passes;
        std::vector<std::vector<unsigned char>> copies;
        for (size_t p = 0; p < c.copies.size(); ++p) {
            // Each copy starts from the same clean tape frame, so the copies differ only by the
            // damage function.
            DvFrameBuilder frame = tapeFrame({7});
            c.copies[p](frame);
            copies.push_back(frame.bytes());
            passes.emplace_back("pass" + std::to_string(p + 1),
                std::vector<std::vector<unsigned char>> {frame.bytes()});
        }
        const Output out = runMerge(passes);
        ASSERT_TRUE(out.result.ok) << out.result.error;
        // All copies are of tape frame 7 and must fall on one place. The check has to stop the
        // test, since front() on an empty vector is undefined.
        ASSERT_EQ(out.frames.size(), 1u);
        const MergedFrame &m = out.merged.front();
        if (c.equalToCopy == -1) {
            EXPECT_TRUE(out.frames.front() == cleanFrame);
        } else if (c.equalToCopy >= 0) {
            EXPECT_TRUE(out.frames.front() == copies[static_cast<size_t>(c.equalToCopy)]);
        } else {
            // The clean frame but for the block damaged everywhere.
            DvFrameBuilder damaged = tapeFrame({7});
            // The other faults, 0/1 in one copy and 9/99 in the other, must be gone, each repaired
            // from the copy that has the block undamaged.
            damaged.audioErrorBlock(8, 8);
            EXPECT_TRUE(out.frames.front() == damaged.bytes());
        }
        EXPECT_EQ(m.passesContributing, c.contributing);
        // Every pass holds the frame, even one that gives no block: 0b11 for two copies, 0b111 for
        // three.
        EXPECT_EQ(m.passesHolding, (1u << c.copies.size()) - 1);
        // Has to stop the test on a difference, because the loop below indexes both lists by the
        // length of one.
        ASSERT_EQ(m.stillDamaged.size(), c.still.size());
        for (size_t i = 0; i < c.still.size(); ++i) {
            EXPECT_EQ(m.stillDamaged[i].kind, c.still[i].kind);
            EXPECT_EQ(m.stillDamaged[i].sequence, c.still[i].sequence);
            EXPECT_EQ(m.stillDamaged[i].block, c.still[i].block);
        }
        // True when one pass alone gave a clean frame. The first term tests for a single bit: 0b10
        // gives 0b10 again, while 0b11 gives 0b01 and fails. The other terms rule out a lone copy
        // that is itself damaged.
        const bool anyClean = c.contributing == (c.contributing & (~c.contributing + 1)) &&
            c.still.empty() && c.equalToCopy == -1;
        const MergeSummary &s = out.result.summary;
        EXPECT_EQ(m.wholeInSomePass, anyClean);
        EXPECT_EQ(m.madeWhole, !anyClean && c.still.empty());
        // Each output frame falls into exactly one of the three counts, so with one frame they add
        // up to 1.
        EXPECT_EQ(s.wholeInSomePass + s.madeWhole + s.stillDamaged, 1);
        ASSERT_TRUE(m.track.has_value());
        EXPECT_EQ(*m.track, kFirstTrack + 12u * 7);
        // The position is the track number divided by the twelve tracks of a frame: 12084 / 12 =
        // 1007.
        EXPECT_EQ(m.position, 1007);
        ASSERT_TRUE(m.timeCode.has_value());
        EXPECT_EQ(m.timeCode->hours, 10);
        EXPECT_EQ(m.timeCode->frames, 7);
    }
}

TEST(Merge, DescribesTheBlocksStillDamaged)
{
    using K = DamagedBlock::Kind;
    // A damaged sequence is named by its number alone; the block number of that entry is not
    // printed.
    EXPECT_EQ(describeDamagedBlocks({{K::Video, 3, 12}, {K::Audio, 1, 2}, {K::Sequence, 5, 0}}),
        "video 3/12, audio 1/2, sequence 5");
    EXPECT_EQ(describeDamagedBlocks({}), "");
}

TEST(Merge, RefusesWhatItCannotMerge)
{
    // One pass leaves nothing to merge with and is refused.
    std::vector<MemoryPass> one = passesOf({range(0, 3)});
    EXPECT_FALSE(runMerge(one).result.ok);

    std::vector<MemoryPass> systems = passesOf({range(0, 3)});
    // The odd frame is the second of its pass, behind a 625/50 one, so looking only at the first
    // frame of each pass would not find it.
    systems.emplace_back("ntsc",
        std::vector<std::vector<unsigned char>> {
            tapeFrame({0}).bytes(), DvFrameBuilder(false).bytes()});
    const Output mixed = runMerge(systems);
    EXPECT_FALSE(mixed.result.ok);
    EXPECT_EQ(mixed.result.error,
        "ntsc: frame 1 is 525/60, the passes before are 625/50: all passes must be of one system");
    // The refusal comes before any output: the writer has not been called, although the passes
    // share a good frame 0.
    EXPECT_TRUE(mixed.frames.empty());

    // A writer that fails stops the merge there.
    std::vector<MemoryPass> passes = passesOf({range(0, 5), range(0, 5)});
    // Calls the merge directly because the writer in runMerge() always returns true.
    std::vector<PassFrames *> pointers {&passes[0], &passes[1]};
    int taken = 0;
    // Accepts the first frame and refuses the second. That `taken` ends at 2 shows the writer is
    // not called again after it returned false.
    const MergeResult stopped = mergePasses(
        pointers, [&](const unsigned char *, int, const MergedFrame &) { return ++taken < 2; });
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.error, "stopped by the writer");
    EXPECT_EQ(taken, 2);

    // A frame a pass cannot read is left out and counted.
    std::vector<MemoryPass> shortFrame = passesOf({range(0, 3)});
    // The second frame of this pass is a buffer of 100 bytes, too short for a DV frame. The merge
    // still succeeds, and the first pass supplies that place.
    shortFrame.emplace_back("short",
        std::vector<std::vector<unsigned char>> {
            tapeFrame({0}).bytes(), std::vector<unsigned char>(100)});
    const Output unreadable = runMerge(shortFrame);
    ASSERT_TRUE(unreadable.result.ok) << unreadable.result.error;
    EXPECT_EQ(unreadable.result.summary.unreadable, 1);
    EXPECT_EQ(unreadable.marks, tapeFrames(0, 3));
}

// 525/60 frames have ten tracks.
TEST(Merge, LinesUp525LineFramesByTenTracks)
{
    std::vector<MemoryPass> passes;
    for (int p = 0; p < 2; ++p) {
        std::vector<std::vector<unsigned char>> frames;
        // The first pass has tape frames 0-5, the second 2-5, so the passes overlap without
        // starting together.
        for (int t = p * 2; t < 6; ++t) {
            DvFrameBuilder f(false);
            f.absoluteTrack(5000 + 10u * static_cast<uint32_t>(t));
            // The same place as in tapeFrame(), which a frame of ten sequences has as well, so
            // markOf() serves both systems.
            std::memcpy(f.videoBlock(5, 100) + 20, &t, sizeof t);
            frames.push_back(f.bytes());
        }
        passes.emplace_back("ntsc" + std::to_string(p), std::move(frames));
    }
    const Output out = runMerge(passes);
    ASSERT_TRUE(out.result.ok) << out.result.error;
    EXPECT_EQ(out.marks, tapeFrames(0, 6));
    ASSERT_EQ(out.merged.size(), 6u);
    // 5000 / 10 = 500, with the ten tracks of a 525/60 frame.
    EXPECT_EQ(out.merged[0].position, 500);
    EXPECT_FALSE(out.merged[0].pal);
    // Whole division by twelve would put tracks 5040 and 5050 both at place 420 and make one of
    // them a duplicate.
    EXPECT_EQ(out.result.summary.duplicates, 0);
}
