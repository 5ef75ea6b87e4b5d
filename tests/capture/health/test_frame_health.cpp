// Frame analysis: frames made by hand from the format's definition
// (dv_frame_builder.h) with chosen STA values, audio error codes, stamps,
// flags and packs, counted per kind, per DIF sequence and even/odd; frames
// that arrived in part; and FFmpeg's frames, which are clean.
#include "capture/health/frame_health.h"
#include "tests/capture/health/dv_frame_builder.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

using dvbuild::DvFrameBuilder;

namespace {

FrameHealth analyse(const DvFrameBuilder &frame, FrameArrival arrival = {})
{
    return analyseFrame(frame.data(), frame.size(), arrival);
}

int sum(const std::array<uint16_t, 16> &counts, int from = 1)
{
    int total = 0;
    for (int v = from; v < 16; ++v) {
        total += counts[v];
    }
    return total;
}

}  // namespace

TEST(FrameHealth, CleanFramesOfBothSystems)
{
    for (bool pal : {true, false}) {
        SCOPED_TRACE(pal ? "625/50" : "525/60");
        const FrameHealth h = analyse(DvFrameBuilder(pal));
        const int sequences = pal ? 12 : 10;
        EXPECT_EQ(h.pal, pal);
        EXPECT_EQ(h.sequences, sequences);
        EXPECT_EQ(h.sequencesArrived, (1 << sequences) - 1);
        EXPECT_EQ(h.sequencesMissing, 0);
        EXPECT_TRUE(h.whole());
        EXPECT_EQ(h.videoBlocks, 135 * sequences);
        EXPECT_EQ(h.sta[0], 135 * sequences);
        EXPECT_EQ(h.staEven[0], 135 * sequences / 2);
        EXPECT_EQ(h.videoBlocksConcealed, 0);
        EXPECT_FALSE(h.concealed());
        EXPECT_EQ(h.audioBlocks, 9 * sequences);
        EXPECT_EQ(h.audioErrorBlocks, 0);
        EXPECT_EQ(h.audioBlocksWithErrorSamples, 0);
        EXPECT_FALSE(h.fullyConcealedVideo);
        EXPECT_FALSE(h.fullyConcealedAudio);
        EXPECT_EQ(h.timeCode, (TapeTimeCode {0, 0, 0, 0, false}));
        EXPECT_FALSE(h.recorded);
        EXPECT_FALSE(h.absoluteTrack);
        EXPECT_EQ(h.sequenceNumber, 0xF);
        EXPECT_FALSE(h.recordingStart);
        EXPECT_FALSE(h.recordingEnd);
        EXPECT_FALSE(h.noSubcodePacks);
        EXPECT_FALSE(h.noVideoPacks);
        EXPECT_FALSE(h.noAudioPacks);
        EXPECT_EQ(h.qualities.pal, pal);
        EXPECT_EQ(h.qualities.chroma420, pal);
        EXPECT_EQ(h.qualities.aspect, FrameQualities::kAspect4x3);
        EXPECT_EQ(h.qualities.audioRate, 48000);
        EXPECT_EQ(h.qualities.audioChannels, 2);
        EXPECT_FALSE(h.audioTwelveBit);
    }
}

// STA values count per value, per DIF sequence and in the even sequences.
TEST(FrameHealth, StaCountsPerValueSequenceAndEvenOdd)
{
    DvFrameBuilder frame(true);
    frame.staRun(0, 3, 2).staRun(1, 5, 10).staRun(2, 4, 10).sta(4, 134, 7).staRun(11, 135, 15);
    frame.sta(7, 60, 12).sta(7, 61, 14).sta(8, 0, 4).sta(9, 1, 6);
    const FrameHealth h = analyse(frame);
    EXPECT_EQ(h.staIn(0, 2), 3);
    EXPECT_EQ(h.staIn(0, 0), 132);
    EXPECT_EQ(h.staIn(1, 10), 5);
    EXPECT_EQ(h.staIn(2, 10), 4);
    EXPECT_EQ(h.staIn(4, 7), 1);
    EXPECT_EQ(h.staIn(11, 15), 135);
    EXPECT_EQ(h.staIn(11, 0), 0);
    EXPECT_EQ(h.staIn(7, 12), 1);
    EXPECT_EQ(h.staIn(7, 14), 1);
    EXPECT_EQ(h.staIn(8, 4), 1);
    EXPECT_EQ(h.staIn(9, 6), 1);
    EXPECT_EQ(h.sta[2], 3);
    EXPECT_EQ(h.staEven[2], 3);
    EXPECT_EQ(h.sta[10], 9);
    EXPECT_EQ(h.staEven[10], 4);  // sequence 2; sequence 1 is odd
    EXPECT_EQ(h.sta[7], 1);
    EXPECT_EQ(h.staEven[7], 1);
    EXPECT_EQ(h.sta[15], 135);
    EXPECT_EQ(h.staEven[15], 0);
    EXPECT_EQ(h.sta[12], 1);
    EXPECT_EQ(h.staEven[12], 0);
    EXPECT_EQ(h.sta[4], 1);
    EXPECT_EQ(h.staEven[4], 1);
    EXPECT_EQ(h.sta[6], 1);
    EXPECT_EQ(h.staEven[6], 0);
    EXPECT_EQ(h.videoBlocksConcealed, 3 + 9 + 1 + 135 + 4);
    EXPECT_EQ(sum(h.sta), h.videoBlocksConcealed);
    EXPECT_EQ(h.sta[0], 1620 - h.videoBlocksConcealed);
    EXPECT_TRUE(h.concealed());
    EXPECT_FALSE(h.fullyConcealedVideo);

    // Every block concealed, NTSC.
    DvFrameBuilder all(false);
    for (int s = 0; s < 10; ++s) {
        all.staRun(s, 135, s % 2 == 0 ? 10 : 14);
    }
    const FrameHealth f = analyse(all);
    EXPECT_EQ(f.sta[10], 675);
    EXPECT_EQ(f.staEven[10], 675);
    EXPECT_EQ(f.sta[14], 675);
    EXPECT_EQ(f.staEven[14], 0);
    EXPECT_TRUE(f.fullyConcealedVideo);
}

// Audio blocks filled with the error code count per DIF sequence and in
// the even ones; a block with some error samples counts only among the
// blocks with error samples. The quantisation of the AAUX source pack says
// which code: 0x8000 (16-bit) or 0x800 (12-bit).
TEST(FrameHealth, AudioErrorBlocksByQuantisation)
{
    DvFrameBuilder frame(true);
    frame.audioErrorBlock(0, 0).audioErrorBlock(0, 8).audioErrorBlock(3, 4).audioErrorBlock(6, 2);
    frame.audioErrorSample(5, 5, 0).audioErrorSample(5, 6, 35);
    frame.audioErrorBlock(9, 1, true);  // the 12-bit code in a 16-bit frame: not an error
    FrameHealth h = analyse(frame);
    EXPECT_FALSE(h.audioTwelveBit);
    EXPECT_EQ(h.audioErrorBySequence[0], 2);
    EXPECT_EQ(h.audioErrorBySequence[3], 1);
    EXPECT_EQ(h.audioErrorBySequence[5], 0);
    EXPECT_EQ(h.audioErrorBySequence[6], 1);
    EXPECT_EQ(h.audioErrorBySequence[9], 0);
    EXPECT_EQ(h.audioErrorBlocks, 4);
    EXPECT_EQ(h.audioErrorBlocksEven, 3);
    // The four filled, the two with one error sample each, and the 12-bit
    // pattern, which read as 16-bit words holds 0x8000 too.
    EXPECT_EQ(h.audioBlocksWithErrorSamples, 7);
    EXPECT_TRUE(h.audioErrors());
    EXPECT_FALSE(h.fullyConcealedAudio);

    DvFrameBuilder twelve(true);
    twelve.audio(32000, true);
    twelve.audioErrorBlock(1, 0, true).audioErrorBlock(2, 3, true).audioErrorBlock(4, 4, false);
    h = analyse(twelve);
    EXPECT_TRUE(h.audioTwelveBit);
    EXPECT_EQ(h.audioErrorBlocks, 2);
    EXPECT_EQ(h.audioErrorBlocksEven, 1);
    EXPECT_EQ(h.audioErrorBySequence[1], 1);
    EXPECT_EQ(h.audioErrorBySequence[4], 0);

    DvFrameBuilder silent(false);
    for (int s = 0; s < 10; ++s) {
        for (int b = 0; b < 9; ++b) {
            silent.audioErrorBlock(s, b);
        }
    }
    h = analyse(silent);
    EXPECT_EQ(h.audioErrorBlocks, 90);
    EXPECT_EQ(h.audioErrorBlocksEven, 45);
    EXPECT_TRUE(h.fullyConcealedAudio);
}

// Without an AAUX source pack the quantisation is unknown: a block filled
// with either code counts.
TEST(FrameHealth, AudioErrorsWithoutSourcePack)
{
    DvFrameBuilder frame(true);
    frame.noPacks(dv::kAudioSection).audioErrorBlock(0, 0).audioErrorBlock(1, 0, true);
    const FrameHealth h = analyse(frame);
    EXPECT_TRUE(h.noAudioPacks);
    EXPECT_EQ(h.audioErrorBlocks, 2);
    EXPECT_EQ(h.qualities.audioRate, 0);
    EXPECT_EQ(h.qualities.audioChannels, -1);
}

// Sequences that did not arrive are left out of every count and pack:
// their bytes are an older frame's.
TEST(FrameHealth, MissingSequencesAreLeftOut)
{
    DvFrameBuilder frame(true);
    frame.staRun(3, 135, 10).audioErrorBlock(4, 0).staRun(5, 2, 2);
    FrameArrival arrival;
    arrival.sequencesWhole = static_cast<uint16_t>(0x0FFF & ~(1 << 3) & ~(1 << 4));
    arrival.packetsLost = 20;
    const FrameHealth h = analyse(frame, arrival);
    EXPECT_EQ(h.sequencesMissing, 2);
    EXPECT_FALSE(h.whole());
    EXPECT_EQ(h.sequencesArrived, arrival.sequencesWhole);
    EXPECT_EQ(h.packetsLost, 20);
    EXPECT_EQ(h.videoBlocks, 10 * 135);
    EXPECT_EQ(h.sta[10], 0);
    EXPECT_EQ(h.sta[2], 2);
    EXPECT_EQ(h.audioBlocks, 90);
    EXPECT_EQ(h.audioErrorBlocks, 0);

    // Packs only in the missing sequences are not seen.
    DvFrameBuilder stamped(true);
    stamped.timeCode(1, 2, 3, 4);
    FrameArrival onlyFirst;
    onlyFirst.sequencesWhole = 0x0001;
    stamped.noPacks(dv::kSubcodeSection);
    EXPECT_TRUE(analyse(stamped, onlyFirst).noSubcodePacks);

    // Bits past the system's sequences are ignored; a buffer short of the
    // frame misses what it does not hold.
    FrameArrival extra;
    extra.sequencesWhole = 0xFFFF;
    EXPECT_EQ(analyse(DvFrameBuilder(false), extra).sequencesMissing, 0);
    const DvFrameBuilder pal(true);
    EXPECT_EQ(analyseFrame(pal.data(), 120000).sequencesMissing, 2);
    EXPECT_EQ(analyseFrame(pal.data(), 50).sequencesMissing, 12);
    EXPECT_EQ(analyseFrame(nullptr, 0).sequencesMissing, 12);
    FrameArrival none;
    none.sequencesWhole = 0;
    const FrameHealth nothing = analyse(pal, none);
    EXPECT_EQ(nothing.videoBlocks, 0);
    EXPECT_FALSE(nothing.fullyConcealedVideo);
    EXPECT_FALSE(nothing.noSubcodePacks);
}

TEST(FrameHealth, TimeCodeAndRecordingDate)
{
    DvFrameBuilder frame(true);
    frame.timeCode(10, 20, 30, 4).recorded(2021, 3, 4, 5, 6, 7);
    FrameHealth h = analyse(frame);
    ASSERT_TRUE(h.timeCode);
    EXPECT_EQ(*h.timeCode, (TapeTimeCode {10, 20, 30, 4, false}));
    ASSERT_TRUE(h.recorded);
    const unsigned char date[5] = {0x62, 0xFF, 0xC4, 0xE3, 0x21};
    const unsigned char time[5] = {0x63, 0xFF, 0x87, 0x86, 0xC5};
    EXPECT_EQ(h.recorded, decodeRecordingTime(date, time));

    // Drop-frame time code on 525/60; the date from VAUX when the subcode has none.
    DvFrameBuilder ntsc(false);
    ntsc.timeCode(0, 1, 0, 2, true).recorded(1999, 12, 31, 23, 59, 58, false, true);
    h = analyse(ntsc);
    ASSERT_TRUE(h.timeCode);
    EXPECT_EQ(*h.timeCode, (TapeTimeCode {0, 1, 0, 2, true}));
    ASSERT_TRUE(h.recorded);
    EXPECT_EQ(*h.recorded % 86400, 23 * 3600 + 59 * 60 + 58);

    // An invalid time code is none.
    DvFrameBuilder bad(true);
    bad.timeCode(10, 20, 30, 27);
    EXPECT_FALSE(analyse(bad).timeCode);
}

// The absolute track number of the frame's first track: sequence 0's, or
// the first readable sequence's less its number.
TEST(FrameHealth, AbsoluteTrackNumber)
{
    DvFrameBuilder frame(true);
    frame.absoluteTrack(1234567);
    FrameHealth h = analyse(frame);
    ASSERT_TRUE(h.absoluteTrack);
    EXPECT_EQ(*h.absoluteTrack, 1234567u);

    frame.breakSubcodeIds(0).breakSubcodeIds(1);
    h = analyse(frame);
    ASSERT_TRUE(h.absoluteTrack);
    EXPECT_EQ(*h.absoluteTrack, 1234567u);

    DvFrameBuilder large(false);
    large.absoluteTrack(0x7FFF00);  // near the 23-bit limit
    EXPECT_EQ(analyse(large).absoluteTrack, 0x7FFF00u);

    EXPECT_FALSE(analyse(DvFrameBuilder(true)).absoluteTrack);  // all ones: no information
}

TEST(FrameHealth, SequenceNumberFlagsAndPacks)
{
    DvFrameBuilder frame(true);
    frame.sequenceNumber(7);
    EXPECT_EQ(analyse(frame).sequenceNumber, 7);
    // A few blocks with another value do not change the frame's.
    frame.videoBlock(2, 5)[0] = static_cast<unsigned char>((frame.videoBlock(2, 5)[0] & 0xF0) | 3);
    EXPECT_EQ(analyse(frame).sequenceNumber, 7);

    FrameHealth h = analyse(DvFrameBuilder(true).recordingStart(true, false));
    EXPECT_TRUE(h.recordingStart);
    EXPECT_FALSE(h.recordingEnd);
    EXPECT_TRUE(analyse(DvFrameBuilder(false).recordingStart(false, true)).recordingStart);
    h = analyse(DvFrameBuilder(true).recordingEnd());
    EXPECT_FALSE(h.recordingStart);
    EXPECT_TRUE(h.recordingEnd);

    h = analyse(DvFrameBuilder(true).timeCode(1, 0, 0, 0).noPacks(dv::kSubcodeSection));
    EXPECT_TRUE(h.noSubcodePacks);
    EXPECT_FALSE(h.noVideoPacks);
    EXPECT_FALSE(h.noAudioPacks);
    EXPECT_FALSE(h.timeCode);
    h = analyse(DvFrameBuilder(true).noPacks(dv::kVauxSection));
    EXPECT_TRUE(h.noVideoPacks);
    EXPECT_EQ(h.qualities.aspect, 0);
    h = analyse(DvFrameBuilder(true).noPacks(dv::kAudioSection));
    EXPECT_TRUE(h.noAudioPacks);
}

TEST(FrameHealth, Qualities)
{
    FrameHealth h = analyse(DvFrameBuilder(true).wide());
    EXPECT_EQ(h.qualities.aspect, FrameQualities::kAspect16x9);
    h = analyse(DvFrameBuilder(false).audio(32000, true));
    EXPECT_EQ(h.qualities.audioRate, 32000);
    EXPECT_EQ(h.qualities.audioChannels, 2);
    EXPECT_TRUE(h.audioTwelveBit);
    h = analyse(DvFrameBuilder(true).audio(32000, true, true));
    EXPECT_EQ(h.qualities.audioChannels, 4);
    h = analyse(DvFrameBuilder(true).audio(44100, false));
    EXPECT_EQ(h.qualities.audioRate, 44100);
    EXPECT_EQ(h.qualities.audioChannels, 2);

    // SMPTE 314M (APT 1): 4:1:1 on 625/50 too.
    DvFrameBuilder smpte(true);
    for (int s = 0; s < 12; ++s) {
        smpte.blockAt(s, 0)[4] = 0xF9;
    }
    EXPECT_FALSE(analyse(smpte).qualities.chroma420);

    // Without the second half, the channels are not known.
    FrameArrival firstHalf;
    firstHalf.sequencesWhole = 0x003F;
    h = analyse(DvFrameBuilder(true), firstHalf);
    EXPECT_EQ(h.qualities.audioRate, 48000);
    EXPECT_EQ(h.qualities.audioChannels, -1);
}

// FFmpeg's DV frames: clean, with the clip's time code and date, its
// sequence number (6 in every block ID but the header's and subcode's),
// and no track numbers.
TEST(FrameHealth, FfmpegFramesAreClean)
{
    for (const char *kind : {"pal48", "ntsc48", "pal32"}) {
        SCOPED_TRACE(kind);
        const auto frames = testsupport::DvFrames(testsupport::DvFixture(kind, 1));
        ASSERT_GT(frames.size(), 20u);
        const bool pal = std::string(kind) != "ntsc48";
        for (size_t i = 0; i < frames.size(); ++i) {
            const FrameHealth h =
                analyseFrame(frames[i].data(), static_cast<int>(frames[i].size()));
            ASSERT_EQ(h.pal, pal);
            ASSERT_EQ(h.videoBlocksConcealed, 0) << "frame " << i;
            ASSERT_EQ(h.audioErrorBlocks, 0) << "frame " << i;
            ASSERT_TRUE(h.timeCode);
            ASSERT_TRUE(h.recorded);
            EXPECT_EQ(h.sequenceNumber, 6);
            EXPECT_FALSE(h.absoluteTrack);
            EXPECT_FALSE(h.noSubcodePacks || h.noVideoPacks || h.noAudioPacks);
            EXPECT_EQ(h.qualities.pal, pal);
            EXPECT_EQ(h.qualities.chroma420, pal);
            EXPECT_EQ(h.qualities.aspect, FrameQualities::kAspect4x3);
            EXPECT_EQ(h.qualities.audioRate, std::string(kind) == "pal32" ? 32000 : 48000);
            EXPECT_EQ(h.qualities.audioChannels, 2);
            if (i == 0) {
                EXPECT_EQ(*h.timeCode, (TapeTimeCode {10, 20, 30, 4, false}));
            }
        }
    }
}
