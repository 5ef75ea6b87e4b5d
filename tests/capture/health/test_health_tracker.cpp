// The continuity tracker: repeating and non-consecutive time codes,
// recording dates, track numbers and sequence numbers, frames lost in a
// gap that are no break, a change of system; each frame's worst damage and
// the summary for people.
#include "capture/health/HealthTracker.h"

#include <gtest/gtest.h>

namespace {

// A frame's facts with the stamps a test sets; everything else clean.
struct Stamps {
    // Sets both the frame rate and the sequence count in frame(): 25 and 12 when true, 30 and 10
    // when false.
    bool pal = true;
    int tcFrame = -1;  // frames since 10:00:00:00, -1 for none
    // Whole seconds. Left at -1 the field of FrameHealth is not touched, so such a frame gives the
    // tracker no date to compare.
    int64_t recorded = -1;
    int64_t track = -1;
    // 0xF stands for no sequence number, so tests that leave it alone never have their sequence
    // numbers judged.
    int seqn = 0xF;
};

// Turns stamps into a FrameHealth. Optional facts are set only for values from 0 up, so 0 is a
// real time code, date or track number and only a negative value leaves one out.
FrameHealth frame(const Stamps &s)
{
    FrameHealth h;
    h.pal = s.pal;
    h.sequences = s.pal ? 12 : 10;
    // One bit for each sequence, all set so that none counts as missing: 0xFFF for twelve
    // sequences, 0x3FF for ten.
    h.sequencesArrived = static_cast<uint16_t>((1 << h.sequences) - 1);
    h.qualities.pal = s.pal;
    if (s.tcFrame >= 0) {
        const int fps = s.pal ? 25 : 30;
        const int seconds = s.tcFrame / fps;
        // Index 120 in 625/50 gives 4 seconds and 20 frames, 10:00:04:20. The hour stays 10 and
        // the minutes wrap at 60, so an index of an hour or more would start again at 10:00:00:00.
        h.timeCode = TapeTimeCode {10, seconds / 60 % 60, seconds % 60, s.tcFrame % fps, false};
    }
    if (s.recorded >= 0) {
        h.recorded = s.recorded;
    }
    if (s.track >= 0) {
        h.absoluteTrack = static_cast<uint32_t>(s.track);
    }
    h.sequenceNumber = s.seqn;
    return h;
}

// A frame with nothing but a time code, so that a break seen by the tracker can come from the time
// code alone.
FrameHealth tc(int frameIndex, bool pal = true)
{
    // Designated initialisers must follow the order of the members, here pal before tcFrame; a new
    // member of Stamps has to respect the calls that skip over it.
    return frame({.pal = pal, .tcFrame = frameIndex});
}

}  // namespace

// Each frame is compared with the one added just before it, so the order of the add() calls is
// part of the test.
TEST(HealthTracker, TimeCodeRepeatsAndJumps)
{
    HealthTracker t;
    // The first frame has no predecessor and can be neither a repeat nor a jump.
    FrameContinuity c = t.add(tc(100));
    EXPECT_FALSE(c.tcRepeat || c.tcJump);
    EXPECT_FALSE(c.damaged());
    c = t.add(tc(101));
    EXPECT_FALSE(c.tcRepeat || c.tcJump);
    c = t.add(tc(101));
    EXPECT_TRUE(c.tcRepeat);
    EXPECT_FALSE(c.tcJump);
    EXPECT_EQ(c.worst, DamageKind::Break);
    // After the repeat the count goes on from 101, so 102 is in order again.
    c = t.add(tc(102));
    EXPECT_FALSE(c.tcRepeat || c.tcJump);
    c = t.add(tc(104));  // one frame skipped
    EXPECT_TRUE(c.tcJump);
    // The frame before was 104, so 105 was due; a jump moves the point of comparison along with
    // it.
    c = t.add(tc(103));  // backwards
    EXPECT_TRUE(c.tcJump);

    // Frames the receiver lost are no break: the caller says how many.
    c = t.add(tc(110), 6);
    // Six frames lost after 103 make 103 + 6 + 1 = 110 the code that is due.
    EXPECT_FALSE(c.tcJump);
    EXPECT_EQ(c.framesLostBefore, 6);
    EXPECT_FALSE(c.has(DamageKind::Break));
    c = t.add(tc(120), 2);
    // With two frames lost after 110 the code due is 113, so a loss does not excuse just any
    // difference.
    EXPECT_TRUE(c.tcJump);

    // A frame without a time code in between: compared at two frames.
    t.add(frame({}));
    // The last code was 120, two frames back, so 122 is due although the frame between had none.
    c = t.add(tc(122));
    EXPECT_FALSE(c.tcJump || c.tcRepeat);
}

TEST(HealthTracker, RecordingDateRepeatsOnlyPastASecond)
{
    // The limit follows the frame rate: 25 frames may share one date in 625/50, 30 in 525/60.
    for (bool pal : {true, false}) {
        SCOPED_TRACE(pal ? "625/50" : "525/60");
        const int fps = pal ? 25 : 30;
        HealthTracker t;
        const int64_t start = 1'600'000'000;
        // The date counts whole seconds, so a full second of frames with the same date is normal.
        for (int i = 0; i < fps; ++i) {
            const FrameContinuity c = t.add(frame({.pal = pal, .recorded = start}));
            EXPECT_FALSE(c.rdtRepeat || c.rdtJump) << "frame " << i;
        }
        // One frame more than a second holds, which is the first that counts as a repeat.
        FrameContinuity c = t.add(frame({.pal = pal, .recorded = start}));
        EXPECT_TRUE(c.rdtRepeat);
        EXPECT_EQ(c.worst, DamageKind::Break);
        // The next second clears the repeat, since the run of equal dates ends here.
        c = t.add(frame({.pal = pal, .recorded = start + 1}));
        EXPECT_FALSE(c.rdtRepeat || c.rdtJump);
        c = t.add(frame({.pal = pal, .recorded = start + 5}));
        EXPECT_TRUE(c.rdtJump);
        // One second backwards from start + 5 is a jump as well.
        c = t.add(frame({.pal = pal, .recorded = start + 4}));
        EXPECT_TRUE(c.rdtJump);
        // Three seconds of frames lost: no jump.
        c = t.add(frame({.pal = pal, .recorded = start + 7}), 3 * fps);
        // From start + 4 to start + 7 the date moves three seconds, as much as the lost frames
        // last.
        EXPECT_FALSE(c.rdtJump);
    }
}

TEST(HealthTracker, AbsoluteTrackNumbers)
{
    HealthTracker t;
    t.add(frame({.track = 1200}));
    FrameContinuity c = t.add(frame({.track = 1212}));  // SP: twelve tracks a frame
    EXPECT_FALSE(c.abstRepeat || c.abstJump);
    c = t.add(frame({.track = 1220}));  // LP: eight
    EXPECT_FALSE(c.abstRepeat || c.abstJump);
    c = t.add(frame({.track = 1220}));
    EXPECT_TRUE(c.abstRepeat);
    EXPECT_FALSE(c.abstJump);
    // 36 tracks on from 1220 with no loss reported, far more than one frame's twelve.
    c = t.add(frame({.track = 1256}));
    EXPECT_TRUE(c.abstJump);
    // Three tracks are fewer than a frame takes at either speed, so a step that is too small is a
    // jump too.
    c = t.add(frame({.track = 1259}));
    EXPECT_TRUE(c.abstJump);
    c = t.add(frame({.track = 1000}));
    EXPECT_TRUE(c.abstJump);
    // One lost frame doubles the step allowed: 1000 + 2 * 12 = 1024.
    c = t.add(frame({.track = 1024}), 1);
    EXPECT_FALSE(c.abstJump);
    EXPECT_EQ(c.worst, DamageKind::None);

    HealthTracker ntsc;
    ntsc.add(frame({.pal = false, .track = 50}));
    // Ten tracks a frame in 525/60.
    EXPECT_FALSE(ntsc.add(frame({.pal = false, .track = 60})).abstJump);
    EXPECT_FALSE(ntsc.add(frame({.pal = false, .track = 67})).abstJump);  // LP
    // Twelve tracks, a regular step in 625/50, are a jump here: the step is judged by the frame's
    // system.
    EXPECT_TRUE(ntsc.add(frame({.pal = false, .track = 79})).abstJump);
}

// A sequence number is judged once it has been seen counting; a constant
// one (FFmpeg writes 6) is never flagged.
TEST(HealthTracker, SequenceNumbers)
{
    HealthTracker constant;
    for (int i = 0; i < 30; ++i) {
        const FrameContinuity c = constant.add(frame({.seqn = 6}));
        EXPECT_FALSE(c.seqnRepeat || c.seqnJump);
    }

    HealthTracker t;
    for (int i = 0; i < 30; ++i) {
        // The number runs from 0 to 11 and starts again, so the wrap from 11 to 0 must not look
        // like a jump. The last one added is 29 % 12 = 5.
        const FrameContinuity c = t.add(frame({.seqn = i % 12}));
        EXPECT_FALSE(c.seqnRepeat || c.seqnJump) << i;
    }
    FrameContinuity c = t.add(frame({.seqn = 3}));  // 30 % 12 = 6 was due
    EXPECT_TRUE(c.seqnJump);
    EXPECT_FALSE(c.seqnRepeat);
    c = t.add(frame({.seqn = 3}));
    EXPECT_TRUE(c.seqnRepeat);
    EXPECT_FALSE(c.seqnJump);
    // Counted from the 3 just seen, not from where the old count would be by now.
    c = t.add(frame({.seqn = 4}));
    EXPECT_FALSE(c.seqnRepeat || c.seqnJump);
    // Six lost frames after 4 make 4 + 6 + 1 = 11 due.
    c = t.add(frame({.seqn = 11}), 6);
    EXPECT_FALSE(c.seqnRepeat || c.seqnJump);
    c = t.add(frame({.seqn = 0xF}));  // none: not judged, the count goes on
    EXPECT_FALSE(c.seqnRepeat || c.seqnJump);
    // The frame without a number took the place of 0, so 1 follows 11 two frames later.
    c = t.add(frame({.seqn = 1}));
    EXPECT_FALSE(c.seqnRepeat || c.seqnJump);
    // Sequence numbers are no damage for the display.
    EXPECT_EQ(t.add(frame({.seqn = 9})).worst, DamageKind::None);
}

TEST(HealthTracker, SystemChangeStartsAfresh)
{
    HealthTracker t;
    t.add(tc(100, true));
    // From 100 to 5 would be a jump within one system; the change to 525/60 drops the comparison.
    FrameContinuity c = t.add(tc(5, false));
    EXPECT_FALSE(c.tcJump);
    c = t.add(tc(6, false));
    EXPECT_FALSE(c.tcJump);
    // restart() forgets the previous frame but keeps the counts: 500 is no jump after 6, and the
    // summary still has all four frames. Compare reset(), which clears the summary.
    t.restart();
    c = t.add(tc(500, false));
    EXPECT_FALSE(c.tcJump);
    EXPECT_EQ(t.summary().frames, 4);
}

TEST(HealthTracker, WorstDamageAndKinds)
{
    HealthTracker t;
    t.add(tc(0));
    FrameHealth audio = tc(1);
    audio.audioErrorBlocks = 3;
    FrameContinuity c = t.add(audio);
    EXPECT_EQ(c.worst, DamageKind::AudioError);
    // `kinds` is a bit set whose bit number is the value of the DamageKind.
    EXPECT_EQ(c.kinds, 1u << static_cast<int>(DamageKind::AudioError));

    // Code 2 was due after 1. Three kinds meet in this frame, and concealed video outranks both
    // the audio error and the break.
    FrameHealth concealed = tc(5);  // a jump too
    concealed.videoBlocksConcealed = 10;
    concealed.audioErrorBlocks = 1;
    c = t.add(concealed);
    EXPECT_EQ(c.worst, DamageKind::Concealed);
    EXPECT_TRUE(c.has(DamageKind::Break));
    EXPECT_TRUE(c.has(DamageKind::AudioError));
    EXPECT_TRUE(c.has(DamageKind::Concealed));
    EXPECT_FALSE(c.has(DamageKind::Missing));

    // Code 6 follows 5, so the break of the frame before is not carried over.
    FrameHealth missing = tc(6);
    missing.sequencesMissing = 2;
    missing.videoBlocksConcealed = 1;
    c = t.add(missing);
    EXPECT_EQ(c.worst, DamageKind::Missing);
    EXPECT_TRUE(c.has(DamageKind::Concealed));
    EXPECT_FALSE(c.has(DamageKind::Break));

    EXPECT_STREQ(damageKindName(DamageKind::Missing), "missing data");
    EXPECT_STREQ(damageKindName(DamageKind::Concealed), "concealed video");
    EXPECT_STREQ(damageKindName(DamageKind::AudioError), "audio error");
    EXPECT_STREQ(damageKindName(DamageKind::Break), "time code or date break");
    EXPECT_STREQ(damageKindName(DamageKind::None), "none");
}

TEST(HealthTracker, SummaryCountsAndRuns)
{
    HealthTracker t;
    auto concealedAt = [](int i) {
        FrameHealth h = tc(i);
        h.videoBlocksConcealed = 4;
        return h;
    };
    for (int i = 0; i < 10; ++i) {
        t.add(tc(i));
    }
    t.add(concealedAt(10));
    t.add(concealedAt(11));
    FrameHealth both = concealedAt(12);
    both.audioErrorBlocks = 2;
    t.add(both);
    t.add(tc(13));
    t.add(tc(13));  // repeat
    // Code 15 is due after 13 with one frame lost, so this frame counts towards the loss and the
    // gap but not as damaged.
    t.add(tc(15), 1);
    const HealthSummary &s = t.summary();
    EXPECT_EQ(s.frames, 16);
    // Frames 10, 11, 12 and 14. The counts by kind add up to five because frame 12 has two kinds.
    EXPECT_EQ(s.damagedFrames, 4);
    EXPECT_EQ(s.with(DamageKind::Concealed), 3);
    EXPECT_EQ(s.with(DamageKind::AudioError), 1);
    EXPECT_EQ(s.with(DamageKind::Break), 1);
    EXPECT_EQ(s.with(DamageKind::Missing), 0);
    EXPECT_EQ(s.lostFrames, 1);
    EXPECT_EQ(s.gaps, 1);
    EXPECT_EQ(s.runs, 2);
    ASSERT_EQ(s.firstRuns.size(), 2u);
    EXPECT_EQ(s.firstRuns[0].first, 10);
    EXPECT_EQ(s.firstRuns[0].last, 12);
    EXPECT_EQ(s.firstRuns[0].firstTimeCode, (TapeTimeCode {10, 0, 0, 10, false}));
    EXPECT_EQ(s.firstRuns[0].lastTimeCode, (TapeTimeCode {10, 0, 0, 12, false}));
    EXPECT_EQ(s.firstRuns[0].worst, DamageKind::Concealed);
    // Runs hold the index of the frame among those added. The repeated code makes frame 14 carry
    // time code 13, so the two must not be mixed up.
    EXPECT_EQ(s.firstRuns[1].first, 14);
    EXPECT_EQ(s.firstRuns[1].last, 14);
    EXPECT_EQ(s.firstRuns[1].worst, DamageKind::Break);

    EXPECT_EQ(describeHealthSummary("take.avi", s),
        "take.avi: 16 frames, 4 damaged (3 concealed video, 1 audio error, "
        "1 time code or date break), 1 lost in 1 gap\n"
        "  frames 10-12 (10:00:00:10-10:00:00:12): concealed video, audio error\n"
        "  frame 14 (10:00:00:13): time code or date break\n");

    // Only the first runs are kept; the rest are counted.
    for (int i = 0; i < 30; ++i) {
        // The codes go on from 15 without a break, so only the concealed frames are damaged, and
        // the clean frame after each one ends its run. That makes 30 runs of one frame.
        t.add(concealedAt(16 + 2 * i));
        t.add(tc(17 + 2 * i));
    }
    EXPECT_EQ(t.summary().runs, 32);
    EXPECT_EQ(t.summary().firstRuns.size(), 10u);
    // Two runs from before and eight from the loop fill the ten places; the eighth has i = 7,
    // frame 16 + 14 = 30.
    EXPECT_EQ(t.summary().firstRuns.back().first, 30);
    EXPECT_EQ(t.summary().firstRuns.back().last, 30);
    const std::string text = describeHealthSummary("x", t.summary());
    EXPECT_NE(text.find("  and 22 more runs of damaged frames\n"), std::string::npos) << text;

    HealthTracker clean;
    clean.add(frame({}));
    EXPECT_EQ(describeHealthSummary("c.dv", clean.summary()), "c.dv: 1 frame, 0 damaged\n");
    clean.reset();
    EXPECT_EQ(clean.summary().frames, 0);
}

TEST(HealthTracker, TimeCodeText)
{
    EXPECT_EQ(timeCodeText({1, 2, 3, 4, false}), "01:02:03:04");
    // The flag changes only the last separator, from a colon to a semicolon.
    EXPECT_EQ(timeCodeText({23, 59, 59, 29, true}), "23:59:59;29");
}
