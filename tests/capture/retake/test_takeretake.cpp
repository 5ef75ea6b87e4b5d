// A take's files merged with passes and written back, without a bus: the
// frames go back to the file they came from, the report names the passes,
// and a take that cannot be written back stays as it was.
#include "capture/dv/Frame.h"
#include "capture/health/frame_health.h"
#include "capture/retake/TakeRetake.h"
#include "capture/riff/aviseries.h"
#include "tests/support/support.h"
#include "vbus/dvcamsim/TrackNumber.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace velmora::retake;

namespace {

constexpr int kFrameSize = 144000;
constexpr int kFrames = 60;

// Tape frame `f` of the clip with its track numbers, as a deck plays it.
std::vector<unsigned char> tapeFrame(const std::vector<std::vector<unsigned char>> &clip, long f)
{
    std::vector<unsigned char> bytes = clip[static_cast<std::size_t>(f % clip.size())];
    dvcamsim::stampTrackNumbers(bytes.data(), bytes.size(), static_cast<uint32_t>(f * 12));
    return bytes;
}

// Video blocks 20-29 of DIF sequence 3 concealed (STA 0xA), by the layout:
// a sequence is 150 blocks of 80 bytes; after the header, two subcode and
// three VAUX blocks, each audio block is followed by 15 video blocks.
void conceal(std::vector<unsigned char> &frame)
{
    for (int v = 20; v < 30; ++v) {
        const int position = 6 + (v / 15) * 16 + 1 + v % 15;
        unsigned char &status = frame[3 * 12000 + position * 80 + 3];
        status = static_cast<unsigned char>(0xA0 | (status & 0x0F));
    }
}

class TakeWriteBack : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        clip = testsupport::DvFrames(RETAKE_TAPE);
        ASSERT_GE(clip.size(), 2u);
        // The take: two type-1 files of 30 frames; frame 10 concealed, frame
        // 40 with sequence 5 lost on the bus (marked as the capture marks it).
        auto frame = std::make_unique<Frame>();
        for (int file = 0; file < 2; ++file) {
            files.push_back(dir.filePath(QString("take%1.avi").arg(file)).toStdString());
            AVIFileSeries series(AVIFileSeries::Type::Type1, 0, [&](int) { return files.back(); });
            for (long f = file * 30; f < file * 30 + 30; ++f) {
                std::vector<unsigned char> bytes = tapeFrame(clip, f);
                if (f == 10) {
                    conceal(bytes);
                }
                if (f == 40) {
                    markLostSequences(
                        bytes.data(), kFrameSize, static_cast<uint16_t>(0xFFF & ~(1u << 5)));
                }
                std::memcpy(frame->data, bytes.data(), kFrameSize);
                frame->byte_count = kFrameSize;
                ASSERT_TRUE(series.Write(*frame).Ok());
            }
            ASSERT_TRUE(series.Finish().Ok());
        }
        // One pass over tape frames 5 to 45, clean: it crosses the files.
        pass.path = dir.filePath("pass.dv").toStdString();
        std::vector<unsigned char> raw;
        for (long f = 5; f <= 45; ++f) {
            const std::vector<unsigned char> bytes = tapeFrame(clip, f);
            raw.insert(raw.end(), bytes.begin(), bytes.end());
        }
        testsupport::WriteBytes(pass.path, raw);
        pass.stretch = 1;
        pass.pass = 1;
        pass.covers.first = {Place::By::Track, 10};
        pass.covers.last = {Place::By::Track, 40};
        options.program = "test";
    }

    QTemporaryDir dir;
    std::vector<std::vector<unsigned char>> clip;
    std::vector<std::string> files;
    CapturedPass pass;
    RetakeOptions options;
};

}  // namespace

TEST_F(TakeWriteBack, EachFileGetsItsOwnFramesBackWholeWithTheirReport)
{
    const TakeIndex take = indexTake(files);
    ASSERT_TRUE(take.ok()) << take.error;
    ASSERT_EQ(take.damaged.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(take.damagedFrames(), 2);
    EXPECT_TRUE(take.damaged[10] && take.damaged[40]);
    EXPECT_EQ(take.files[1].firstFrame, 30);
    EXPECT_EQ(take.files[0].aviType, 1);

    RetakeOutcome outcome;
    mergeIntoTake(take, {pass}, options, outcome);
    ASSERT_TRUE(outcome.ok()) << outcome.failure;
    EXPECT_EQ(outcome.rewritten, files);
    EXPECT_EQ(outcome.damagedAfter, 0);
    EXPECT_EQ(outcome.framesAdded, 0);

    // FFmpeg finds each file's own 30 frames, now equal to the tape's.
    for (int file = 0; file < 2; ++file) {
        const std::vector<std::string> hashes = testsupport::FrameMd5s(files[file]);
        ASSERT_EQ(hashes.size(), 30u) << files[file];
        for (long f = file * 30L; f < file * 30L + 30; ++f) {
            const std::vector<unsigned char> clean = tapeFrame(clip, f);
            const QByteArray md5 = QCryptographicHash::hash(
                QByteArrayView(clean.data(), kFrameSize), QCryptographicHash::Md5);
            EXPECT_EQ(hashes[static_cast<std::size_t>(f - file * 30)], md5.toHex().toStdString())
                << "tape frame " << f;
        }
    }
    const std::vector<unsigned char> report = testsupport::ReadBytes(files[0] + ".dvrescue.xml");
    const std::string text(report.begin(), report.end());
    EXPECT_NE(text.find("<!-- pass 2 is retake 1 of stretch 1, tape frames 10 to 40 by track "
                        "number -->"),
        std::string::npos)
        << text;
    // Frame 10 came from the pass: an element of its own, no damage left.
    EXPECT_NE(text.find("<frame n=\"10\""), std::string::npos) << text;
    EXPECT_NE(text.find("<!-- from pass 2 -->"), std::string::npos) << text;
    EXPECT_EQ(text.find("<dseq"), std::string::npos) << text;
    EXPECT_EQ(text.find("merging"), std::string::npos);
}

// Files that cannot be used or written back: a clear reason, and the take
// as it was (the file, its report, nothing left beside them).
TEST_F(TakeWriteBack, ATakeThatCannotBeWrittenBackStaysAsItWas)
{
    const std::vector<unsigned char> before = testsupport::ReadBytes(files[0]);
    testsupport::WriteBytes(files[0] + ".dvrescue.xml", std::vector<unsigned char> {'o', 'l', 'd'});
    // The temporary name is taken by a directory: the file cannot be made.
    const std::string blocked = files[0] + ".merging-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);

    const TakeIndex take = indexTake(files);
    ASSERT_TRUE(take.ok()) << take.error;
    RetakeOutcome outcome;
    mergeIntoTake(take, {pass}, options, outcome);
    EXPECT_FALSE(outcome.ok());
    EXPECT_NE(outcome.failure.find(blocked), std::string::npos) << outcome.failure;
    EXPECT_TRUE(outcome.rewritten.empty());
    EXPECT_EQ(outcome.damagedAfter, 2);
    EXPECT_TRUE(testsupport::ReadBytes(files[0]) == before);
    EXPECT_EQ(testsupport::ReadBytes(files[0] + ".dvrescue.xml"),
        (std::vector<unsigned char> {'o', 'l', 'd'}));
    EXPECT_FALSE(
        std::filesystem::exists(files[0] + ".dvrescue.xml.merging-" + std::to_string(::getpid())));
    ::rmdir(blocked.c_str());

    // Not a DV AVI file: named, and nothing to retake.
    const std::string text = dir.filePath("notes.avi").toStdString();
    testsupport::WriteBytes(text, std::vector<unsigned char>(1000, 'x'));
    const TakeIndex none = indexTake({files[0], text});
    EXPECT_FALSE(none.ok());
    EXPECT_NE(none.error.find("notes.avi"), std::string::npos) << none.error;
}
