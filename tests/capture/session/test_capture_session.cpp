// The take driven without widgets or a bus: a scripted frame source hands
// out frames of FFmpeg's DV clips (time code 10:20:30:04, recording date and
// time running with it) with what "arrived" of each, the session writes
// real DV AVI files, and FFmpeg reads them back.
#include "capture/dv/Frame.h"
#include "capture/dv/FrameSource.h"
#include "capture/riff/avi.h"
#include "capture/session/CaptureSession.h"
#include "tests/capture/health/report_reader.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::DvFixture;
using testsupport::DvFrames;
using testsupport::VideoFrameHashes;

// Bytes and receipt are independent: a test can report packets as lost while the bytes stay
// complete, or damage the bytes under a clean receipt.
struct Step {
    Bytes bytes;
    FrameReceipt receipt;
};

// Hands out its steps in order, then reports that the data stopped.
class ScriptedSource : public FrameSource {
public:
    // Public so that a test can change a frame or its receipt after play() has queued it.
    std::vector<Step> steps;

    // Answers at once and ignores the timeout: 1 while steps remain, 0 when they have run out.
    int waitForData(int) override { return next < steps.size() ? 1 : 0; }
    // Takes no step, so the frame found here is still the one that the following nextFrame() hands
    // out.
    bool syncFrame() override { return next < steps.size(); }
    // The caller's buffer must have room for the whole step, 144000 bytes for a PAL frame. At the
    // end of the script neither the buffer nor the last receipt is changed.
    bool nextFrame(unsigned char *frame) override
    {
        if (next == steps.size()) {
            return false;
        }
        std::memcpy(frame, steps[next].bytes.data(), steps[next].bytes.size());
        // The receipt moves on together with the bytes, so lastReceipt() describes the frame just
        // copied.
        last = steps[next++].receipt;
        return true;
    }
    // The reference is to a member that the next successful nextFrame() overwrites; before the
    // first one it is a default receipt.
    const FrameReceipt &lastReceipt() const override { return last; }

    // Frames [first, end) of `frames`, arrived whole; the first of them after
    // `lostBefore` data packets the bus lost.
    void play(const std::vector<Bytes> &frames, size_t first, size_t end, int lostBefore = 0)
    {
        // Steps are appended, so several calls can be chained: playing 0 to 20 and then 30 to 50
        // makes a script with ten frames left out.
        for (size_t i = first; i < end; ++i) {
            Step step {frames[i], {}};
            // The video system is read from the frame itself, which lets one script mix PAL and
            // NTSC clips.
            step.receipt.pal = dv::isPalFrame(frames[i].data());
            step.receipt.sequences = dv::sequencesOf(step.receipt.pal);
            // One bit stands for each DIF sequence, the lowest for sequence 0. The 12 sequences of
            // a PAL frame give (1 << 12) - 1 = 0xFFF.
            step.receipt.sequencesWhole = static_cast<uint16_t>((1u << step.receipt.sequences) - 1);
            step.receipt.bytes = static_cast<int>(frames[i].size());
            // A loss is reported with the frame that arrives after it, so the remaining frames of
            // the call carry 0.
            step.receipt.packetsLost = i == first ? lostBefore : 0;
            steps.push_back(step);
        }
    }

private:
    size_t next = 0;
    FrameReceipt last;
};

// Sets the recording-start flag (REC START POINT: bit 7 of PC2 of the AAUX
// source control pack 0x51 cleared) in every audio block that carries it.
void markRecordingStart(Bytes &frame)
{
    for (size_t block = 0; block + 80 <= frame.size(); block += 80) {
        // A DIF block has 80 bytes and starts with a three-byte header whose top three bits name
        // the section. In an audio block the pack follows the header, so byte 3 is the pack's id,
        // byte 4 its PC1 and byte 5 its PC2.
        if ((frame[block] >> 5) == dv::kAudioSection && frame[block + 3] == 0x51) {
            frame[block + 5] &= 0x7F;
        }
    }
}

// Takes the half-open range [first, end), so 10 to 20 gives ten entries. end must not exceed the
// size of the list, as nothing here checks it.
std::vector<std::string> slice(const std::vector<std::string> &all, size_t first, size_t end)
{
    return {all.begin() + static_cast<long>(first), all.begin() + static_cast<long>(end)};
}

// Collects what the session's callbacks report, so that it can be compared with the result the
// session itself gives.
struct Take {
    std::vector<std::string> files;  // completed, in order
    TakeResult result;
    std::vector<FrameGap> gaps;
    int framesWritten = 0;
};

// Runs a whole take over everything the source has.
Take runTake(CaptureSession &session)
{
    // The callbacks are set before startTake(), so that nothing reported from the start of the
    // take on is missed.
    Take take;
    session.onFileCompleted = [&](const AVIFileSeries::CompletedFile &f) {
        take.files.push_back(f.name);
    };
    session.onTakeEnded = [&](const TakeResult &r) { take.result = r; };
    session.onFramesLost = [&](const FrameGap &gap) { take.gaps.push_back(gap); };
    session.onFrameWritten = [&](const FrameFacts &) { ++take.framesWritten; };
    session.startTake();
    // sync() brings the first frame in hand and next() each one after it; the loop ends when the
    // source has no more.
    for (bool ok = session.sync(); ok; ok = session.next()) {
        // A failed write has already ended the take by itself and reported its result through
        // onTakeEnded, so stopTake() is not called on this path.
        if (!session.writeFrame()) {
            return take;
        }
    }
    session.stopTake();
    return take;
}

// The session gets a pointer to source, and its files lie in dir. Both are declared before it and
// so are destroyed after it.
class CaptureSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The chosen name gives the directory and the stem; the take puts its own number and
        // extension on it, so take.dib leads to take0000.avi.
        session.naming().choose(dir.path() + "/take.dib");
    }

    QTemporaryDir dir;
    ScriptedSource source;
    CaptureSession session {&source};
};

// The clip is loaded once and shared by the tests, so a test that alters frames works on a copy.
const std::vector<Bytes> &palFrames()
{
    static const std::vector<Bytes> frames = DvFrames(DvFixture("pal48", 2));
    return frames;
}

// Entry i belongs to frame i of palFrames(), which lets a file be checked by the range of clip
// frames it should hold.
const std::vector<std::string> &palHashes()
{
    static const std::vector<std::string> hashes = VideoFrameHashes(DvFixture("pal48", 2));
    return hashes;
}

TEST_F(CaptureSessionTest, SplitsBySizeAndTakesANewSizeFromTheNextFrame)
{
    const std::vector<Bytes> &frames = palFrames();
    ASSERT_EQ(frames.size(), 50u);
    source.play(frames, 0, 50);
    // Ten frames a file, then from the 25th frame on no limit: as the menu
    // shows a size chosen during a take.
    session.setSplitBytes(9 * 144000 + 1);
    // Leaves this callback empty, so the take also has to work when nobody listens for written
    // frames.
    session.onFrameWritten = nullptr;
    Take take;
    // Set by hand instead of through runTake(), because the split size has to change in the middle
    // of the loop.
    session.onFileCompleted = [&](const AVIFileSeries::CompletedFile &f) {
        take.files.push_back(f.name);
    };
    session.startTake();
    int written = 0;
    for (bool ok = session.sync(); ok; ok = session.next()) {
        ASSERT_TRUE(session.writeFrame());
        // By now files of ten and ten frames are complete and the third holds frames 20 to 24.
        // Without a limit it stays open to the end and gets 30 frames, 20 to 49.
        if (++written == 25) {
            session.setSplitBytes(0);
        }
    }
    ASSERT_TRUE(session.stopTake());
    EXPECT_FALSE(session.capturing());
    ASSERT_EQ(take.files.size(), 3u);
    // The list in the session's result must have the same names in the same order as the callback
    // reported.
    EXPECT_EQ(take.files, session.take().files);
    EXPECT_EQ(VideoFrameHashes(take.files[0]), slice(palHashes(), 0, 10));
    EXPECT_EQ(VideoFrameHashes(take.files[1]), slice(palHashes(), 10, 20));
    EXPECT_EQ(VideoFrameHashes(take.files[2]), slice(palHashes(), 20, 50));
    EXPECT_EQ(session.take().frames, 50);
    EXPECT_EQ(session.take().damaged, 0);
    // Numbered on from the chosen name; the next take starts after them.
    EXPECT_EQ(QFile::decodeName(take.files[0].c_str()), dir.path() + "/take0000.avi");
    EXPECT_EQ(QFile::decodeName(take.files[2].c_str()), dir.path() + "/take0002.avi");
    EXPECT_EQ(session.naming().lastWritten(), dir.path() + "/take0002.avi");
}

TEST_F(CaptureSessionTest, ANewRecordingBeginsAFileWhenAskedAndALostStretchDoesNot)
{
    struct Case {
        // Names the case in the trace of a failed check.
        const char *name;
        bool split;
        int lostPackets;  // reported before frame 30 (frames 20-29 never come)
        size_t files;
        int64_t lostFrames;
    };
    const Case cases[] = {
        // Frames 20-29 missing without any loss on the bus: a break on the tape.
        {"a time code jump", true, 0, 3, 0},
        {"the same jump, not asked", false, 0, 1, 0},
        // The same frames lost on the bus: no new recording, a gap.
        {"lost on the bus", true, 10 * 300, 2, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        ASSERT_TRUE(caseDir.isValid());
        // A copy, because frame 10 is changed below and the shared clip must stay as it is.
        std::vector<Bytes> frames = palFrames();
        markRecordingStart(frames[10]);
        ScriptedSource script;
        script.play(frames, 0, 20);
        // A PAL frame takes 300 packets of 480 bytes, which is 144000 bytes, so 3000 lost packets
        // make up exactly the ten frames left out.
        script.play(frames, 30, 50, c.lostPackets);
        CaptureSession s(&script);
        s.naming().choose(caseDir.path() + "/rec.dib");
        s.setSplitAtNewRecording(c.split);
        // The session reports a gap on stderr; catching it lets the message be checked below.
        testing::internal::CaptureStderr();
        const Take take = runTake(s);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(take.result.failure.Ok());
        // Twenty frames from each of the two stretches are written, whether or not the missing ten
        // count as lost.
        EXPECT_EQ(take.framesWritten, 40);
        ASSERT_EQ(take.files.size(), c.files);
        // The flag on frame 10 and the jump from frame 19 to 30 each begin a file here. In the
        // lost case only the flag does, which gives two files, and without the option there is
        // one.
        if (c.files == 3) {
            EXPECT_EQ(VideoFrameHashes(take.files[0]), slice(palHashes(), 0, 10));
            // Frame 10 carries the flag set here, so its bytes differ.
            const std::vector<std::string> second = VideoFrameHashes(take.files[1]);
            ASSERT_EQ(second.size(), 10u);
            // Compares from the second frame of the file on, as the flag changed the bytes of its
            // first.
            EXPECT_EQ(slice(second, 1, 10), slice(palHashes(), 11, 20));
            EXPECT_EQ(VideoFrameHashes(take.files[2]), slice(palHashes(), 30, 50));
        }
        EXPECT_EQ(take.result.lostFrames, c.lostFrames);
        if (c.lostFrames > 0) {
            ASSERT_EQ(take.gaps.size(), 1u);
            EXPECT_EQ(take.gaps[0].frames, 10);
            // Both time codes are optional and are dereferenced below, so the test has to stop
            // here if one is missing.
            ASSERT_TRUE(take.gaps[0].before && take.gaps[0].after);
            // Frame 19 is 10:20:30:23, frame 30 10:20:31:09.
            EXPECT_EQ(*take.gaps[0].before, (TapeTimeCode {10, 20, 30, 23, false}));
            // The clip starts at frame 4 of its second and PAL has 25 frames a second: 4 + 30 =
            // 34, which is one second and 9 frames.
            EXPECT_EQ(*take.gaps[0].after, (TapeTimeCode {10, 20, 31, 9, false}));
            EXPECT_NE(err.find("DVCapture::10 frame(s) lost between time codes 10:20:30:23 and "
                               "10:20:31:09 (3000 packets)"),
                std::string::npos)
                << err;
        } else {
            EXPECT_TRUE(take.gaps.empty());
        }
    }
}

TEST_F(CaptureSessionTest, AChangeOfVideoSystemBeginsAFileOfThatSystem)
{
    const std::vector<Bytes> ntsc = DvFrames(DvFixture("ntsc48", 1));
    ASSERT_GE(ntsc.size(), 20u);
    // PAL and NTSC differ in picture size and frame rate, and a video stream in an AVI file has
    // one of each, so the two cannot share a file.
    source.play(palFrames(), 0, 15);
    source.play(ntsc, 0, 20);
    const Take take = runTake(session);
    ASSERT_TRUE(take.result.failure.Ok());
    ASSERT_EQ(take.files.size(), 2u);
    EXPECT_EQ(VideoFrameHashes(take.files[0]), slice(palHashes(), 0, 15));
    EXPECT_EQ(
        VideoFrameHashes(take.files[1]), slice(VideoFrameHashes(DvFixture("ntsc48", 1)), 0, 20));
}

TEST_F(CaptureSessionTest, DamagedFramesAreCountedAndReportedWithTheirFacts)
{
    source.play(palFrames(), 0, 5);
    // Frame 2 lost two packets of DIF sequence 3.
    source.steps[2].receipt.sequencesWhole = 0xFFF & ~(1 << 3);
    // A data packet carries 480 bytes, so two lost ones leave 144000 - 960 = 143040, the figure
    // expected in the message.
    source.steps[2].receipt.bytes = 144000 - 2 * 480;
    source.steps[2].receipt.packetsLost = 2;
    std::vector<FrameFacts> facts;
    session.onFrameWritten = [&](const FrameFacts &f) { facts.push_back(f); };
    // The line about the incomplete frame goes to stderr and is checked after the take.
    testing::internal::CaptureStderr();
    session.startTake();
    for (bool ok = session.sync(); ok; ok = session.next()) {
        ASSERT_TRUE(session.writeFrame());
        session.onFrameWritten = [&](const FrameFacts &f) { facts.push_back(f); };
    }
    ASSERT_TRUE(session.stopTake());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(facts.size(), 5u);
    // Both lost packets belong to the same DIF sequence, so one sequence is missing although two
    // packets are.
    EXPECT_EQ(facts[2].sequencesMissing, 1);
    EXPECT_EQ(facts[2].packetsLost, 2);
    EXPECT_FALSE(facts[2].whole());
    ASSERT_TRUE(facts[2].stamp.timeCode);
    // Index 2 lies two frames after the clip's first time code, 10:20:30:04.
    EXPECT_EQ(*facts[2].stamp.timeCode, (TapeTimeCode {10, 20, 30, 6, false}));
    EXPECT_TRUE(facts[2].stamp.recorded.has_value());
    EXPECT_EQ(session.take().damaged, 1);
    EXPECT_EQ(session.take().lostFrames, 0) << "lost within the frame: damaged, not lost";
    // The message counts frames from 1, so the frame with index 2 is called frame 3.
    EXPECT_NE(err.find("DVCapture::Incomplete frame 3 at time code 10:20:30:06 (143040 of 144000 "
                       "bytes, 1 of 12 DIF sequences missing)"),
        std::string::npos)
        << err;
}

// Sets STA `value` in every video block of DIF sequence `sequence` (bits
// 7-4 of byte 3 of a video block's header).
void setSta(Bytes &frame, int sequence, int value)
{
    for (size_t block = 0; block + 80 <= frame.size(); block += 80) {
        // The upper four bits of a block's second byte hold the number of its DIF sequence, so
        // blocks of the other sequences are passed over.
        if ((frame[block] >> 5) == dv::kVideoSection && (frame[block + 1] >> 4) == sequence) {
            // Only the upper four bits are replaced and the lower four stay. value has to be 0 to
            // 15; 10 puts 0xA0 into the byte.
            frame[block + 3] = static_cast<unsigned char>((frame[block + 3] & 0x0F) | value << 4);
        }
    }
}

// Each file of a take gets its report beside it, whole after the take and
// naming exactly the damaged frames, counted from the file's first frame;
// the take's health counts them by kind, and frames lost on the way as
// missing data.
TEST_F(CaptureSessionTest, EveryFileGetsItsTapeHealthReportWithTheDamagedFrames)
{
    source.play(palFrames(), 0, 20);
    // play() copied the frames into the steps, so this does not touch the shared clip.
    setSta(source.steps[4].bytes, 3, 10);                         // concealed without continuity
    source.steps[12].receipt.sequencesWhole = 0xFFF & ~(1 << 5);  // file 2, its frame 2
    source.steps[12].receipt.packetsLost = 25;
    source.play(palFrames(), 25, 30, 5 * 300);  // 5 frames lost before file 3
    session.setSplitBytes(9 * 144000 + 1);      // ten frames a file
    testing::internal::CaptureStderr();
    const Take take = runTake(session);
    // Ends the capture and drops its text; this test looks at the reports instead.
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(take.files.size(), 3u);
    EXPECT_TRUE(take.result.reportFailure.Ok()) << take.result.reportFailure.describe();

    // Counted within each file: step 4 is frame 4 of the first, step 12 is 12 - 10 = 2 in the
    // second, and the loss before the third file is put down to its frame 0.
    const std::vector<std::vector<long long>> expected = {{4}, {2}, {0}};
    for (size_t f = 0; f < take.files.size(); ++f) {
        // The suffix is added to the full name including .avi, so take0000.avi has
        // take0000.avi.dvrescue.xml beside it.
        const std::string report = take.files[f] + ".dvrescue.xml";
        const reportxml::Document doc = reportxml::parseFile(report);
        ASSERT_TRUE(doc.ok) << report << ": " << doc.error;
        const reportxml::Element *media = doc.root.first("media");
        ASSERT_NE(media, nullptr);
        EXPECT_EQ(media->attr("ref"),
            QFileInfo(QString::fromStdString(take.files[f])).fileName().toStdString());
        // The size must be that of the finished file, so it cannot be settled while frames are
        // still being added.
        EXPECT_EQ(media->number("size"), QFileInfo(QString::fromStdString(take.files[f])).size());
        // A report may divide its frames into several groups; their counts have to add up to the
        // frames in the file.
        long long frames = 0;
        for (const reportxml::Element *group : media->all("frames")) {
            frames += group->number("count");
        }
        EXPECT_EQ(frames, f < 2 ? 10 : 5) << report;
        std::vector<long long> damaged;
        for (const reportxml::Element *frame : reportxml::framesOf(doc.root)) {
            damaged.push_back(frame->number("n"));
        }
        EXPECT_EQ(damaged, expected[f]) << report;
    }
    const reportxml::Document first = reportxml::parseFile(take.files[0] + ".dvrescue.xml");
    ASSERT_TRUE(first.ok);
    const std::vector<const reportxml::Element *> concealed = reportxml::framesOf(first.root);
    ASSERT_EQ(concealed.size(), 1u);
    const reportxml::Element *sequence = concealed[0]->first("dseq");
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->number("n"), 3);
    const reportxml::Element *sta = sequence->first("sta");
    ASSERT_NE(sta, nullptr);
    EXPECT_EQ(sta->number("t"), 10);
    // A DIF sequence has 135 video blocks, and setSta() marked every one of them in sequence 3.
    EXPECT_EQ(sta->number("n"), 135);

    const HealthSummary &health = take.result.health;
    // Three frames are listed in the reports, but the one after the gap arrived whole. It is not
    // counted as damaged, and its five missing predecessors appear in lostFrames.
    EXPECT_EQ(health.damagedFrames, 2);
    EXPECT_EQ(health.with(DamageKind::Concealed), 1);
    EXPECT_EQ(health.with(DamageKind::Missing), 1);
    EXPECT_EQ(health.lostFrames, 5);
}

TEST_F(CaptureSessionTest, AReportThatCannotBeWrittenLeavesTheTakeGoingOn)
{
    source.play(palFrames(), 0, 10);
    // A directory where the first file's report would go.
    ASSERT_TRUE(QDir(dir.path()).mkdir("take0000.avi.dvrescue.xml"));
    testing::internal::CaptureStderr();
    const Take take = runTake(session);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(take.files.size(), 1u);
    EXPECT_EQ(VideoFrameHashes(take.files[0]), slice(palHashes(), 0, 10));
    // The report's failure has a place of its own in the result, apart from the failure that ends
    // a take.
    EXPECT_FALSE(take.result.reportFailure.Ok());
    EXPECT_NE(
        take.result.reportFailure.describe().find("take0000.avi.dvrescue.xml"), std::string::npos)
        << take.result.reportFailure.describe();
    EXPECT_NE(err.find("Tape health report not written"), std::string::npos) << err;
    // What already stood under the report's name must be neither removed nor replaced after the
    // failure.
    EXPECT_TRUE(QFileInfo(dir.path() + "/take0000.avi.dvrescue.xml").isDir()) << "left alone";
}

// Writers that fail where a full disk would.
class FailingWriter : public AVI2File {
public:
    // written belongs to the caller and is shared by the writers of a take. A new file gets a new
    // writer, so a count inside the writer would start again at 0.
    FailingWriter(const std::string &path, int failAt, int *written)
        : AVI2File(path), failAt(failAt), written(written)
    {
    }
    void WriteFrame(const Frame &frame) override
    {
        // The check comes before the base class writes, so the failing frame leaves nothing in the
        // file. failAt counts from 0: with 7, frames 0 to 6 are written and the eighth call
        // throws.
        if (*written == failAt) {
            throw RIFFError("write failed", ENOSPC);
        }
        AVI2File::WriteFrame(frame);
        // Counted after the base call, so a frame whose write throws is not included.
        ++*written;
    }

private:
    int failAt;
    int *written;
};

TEST_F(CaptureSessionTest, AFailedWriteEndsTheTakeAndLeavesNoFileWithoutFrames)
{
    struct Case {
        const char *name;
        uint64_t split;
        int failAt;  // frame of the take whose write fails
        size_t filesLeft;
        int64_t framesKept;
    };
    // A limit of 4 * 144000 + 1 bytes gives five frames a file, so frame 5 is the first of the
    // second file. That file has no frames when its write fails and must be gone, which leaves one
    // file with five.
    const Case cases[] = {
        {"in the middle of a file", 0, 7, 1, 7},
        {"the first frame of the next file", 4 * 144000 + 1, 5, 1, 5},
        {"the take's first frame", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        ASSERT_TRUE(caseDir.isValid());
        ScriptedSource script;
        script.play(palFrames(), 0, 20);
        CaptureSession s(&script);
        s.naming().choose(caseDir.path() + "/full.dib");
        s.setSplitBytes(c.split);
        int written = 0;
        // Called for each file the take opens; passing the same counter on makes failAt a position
        // in the whole take.
        s.setWriterFactory([&](AVIFileSeries::Type, const std::string &path) {
            return std::make_unique<FailingWriter>(path, c.failAt, &written);
        });
        const Take take = runTake(s);
        // runTake() returned without stopTake(), so the session must have ended the take itself.
        EXPECT_FALSE(s.capturing());
        EXPECT_EQ(take.result.failure.stage, AVIFileSeries::Stage::Write);
        EXPECT_EQ(take.result.failure.systemError, ENOSPC);
        EXPECT_EQ(take.result.frames, c.framesKept);
        // Looks in the directory as well as in the result, so an empty file left behind but not
        // listed would be noticed.
        const QStringList left = QDir(caseDir.path()).entryList({"*.avi"}, QDir::Files);
        EXPECT_EQ(static_cast<size_t>(left.size()), c.filesLeft) << left.join(' ').toStdString();
        EXPECT_EQ(take.result.files.size(), c.filesLeft);
        int64_t readable = 0;
        for (const std::string &file : take.result.files) {
            // FFmpeg has to read the frames back, so a file must be properly finished even when
            // the take ends by a failure.
            readable += static_cast<int64_t>(VideoFrameHashes(file).size());
        }
        EXPECT_EQ(readable, c.framesKept) << "every frame written stays readable";
    }
}

TEST_F(CaptureSessionTest, AStillDuringATakeTakesTheFrameInHandAndANumberOfItsOwn)
{
    source.play(palFrames(), 0, 12);
    // Five frames are 720000 bytes, one short of the limit, so the sixth completes a file: twelve
    // frames make two files.
    session.setSplitBytes(5 * 144000 + 1);
    session.startTake();
    ASSERT_TRUE(session.sync());
    ASSERT_TRUE(session.writeFrame());
    // The still is the frame in hand, saved under the next number (as the
    // window does: names on, then the picture).
    const Bytes held(session.frame().data, session.frame().data + 144000);
    EXPECT_EQ(held, palFrames()[0]);
    // Moves the naming on from the number of the running file, 0000, to 0001, which the still then
    // uses.
    session.naming().advance(false);
    EXPECT_EQ(session.naming().stillName(), dir.path() + "/take0001");
    QFile still(session.naming().stillName() + ".bmp");
    // An empty file is enough, since the test does not read the picture back.
    ASSERT_TRUE(still.open(QIODevice::WriteOnly));
    still.close();
    // sync() already brought the first frame and it has been written, so the loop goes on with
    // next().
    while (session.next()) {
        ASSERT_TRUE(session.writeFrame());
    }
    ASSERT_TRUE(session.stopTake());
    // The take's next files pass over the still's number.
    const std::vector<std::string> &files = session.take().files;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(QFile::decodeName(files[0].c_str()), dir.path() + "/take0000.avi");
    EXPECT_EQ(QFile::decodeName(files[1].c_str()), dir.path() + "/take0002.avi");
    EXPECT_EQ(VideoFrameHashes(files[0]), slice(palHashes(), 0, 6));
    EXPECT_EQ(VideoFrameHashes(files[1]), slice(palHashes(), 6, 12));
}

TEST(CaptureSessionSource, WithoutSourceOrDataNothingIsTaken)
{
    CaptureSession none;
    // Without a source the answer is -1, which a caller can tell from the 0 of a source that has
    // no data yet.
    EXPECT_EQ(none.waitForData(0), -1);
    EXPECT_FALSE(none.sync());
    EXPECT_FALSE(none.writeFrame()) << "no take";
    // A script without steps acts as a connected source on which nothing arrives.
    ScriptedSource empty;
    CaptureSession quiet(&empty);
    EXPECT_EQ(quiet.waitForData(0), 0);
    EXPECT_FALSE(quiet.sync());
}

}  // namespace
