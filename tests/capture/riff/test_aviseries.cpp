// The series of numbered files a capture is split into: where it splits
// (64-bit split sizes, the 32-bit file limit), the names it asks for, and
// failures turned into results that name the file and say what is complete.
// Writers that keep no data stand in for files of many gigabytes.
#include "capture/dv/Frame.h"
#include "capture/riff/avi.h"
#include "capture/riff/aviseries.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

using namespace testsupport;

namespace {

// What the fake writers were asked to do, shared by all files of a series.
struct FakeLog {
    std::vector<std::string> opened;
    std::vector<std::string> completed;
    int failWriteAtFrame = -1;  // total frame number whose write fails
    bool failCompletion = false;
    bool failIndex = false;  // completion writes all but the index
    int framesWritten = 0;
};

// A writer that counts instead of writing: a file of header, frames and a
// small trailer, as large as the frames would make it on disk.
class FakeWriter : public AVIFile {
public:
    FakeWriter(FakeLog &log, const std::string &path) : log(log), path(path)
    {
        log.opened.push_back(path);
    }
    void Init(int, int) override { size = kHeader; }
    bool FrameFits(const Frame &frame) const override
    {
        return size + kChunk + frame.GetFrameSize() + kTrailer <= kRIFFMaxFileSize;
    }
    void WriteFrame(const Frame &frame) override
    {
        if (log.framesWritten == log.failWriteAtFrame) {
            throw RIFFError("write failed", ENOSPC);
        }
        ++log.framesWritten;
        size += kChunk + frame.GetFrameSize();
        ++mainHdr.dwTotalFrames;
    }
    void WriteRIFF() override
    {
        if (log.failCompletion) {
            throw RIFFError("completion failed", EIO);
        }
        size += kTrailer;
        log.completed.push_back(path);
        if (log.failIndex) {
            throw AVIIndexError("no room for the index", ENOSPC);
        }
    }
    int GetFileSize() const override { return static_cast<int>(size); }

    static constexpr int64_t kHeader = 10000;
    static constexpr int64_t kChunk = 8;
    static constexpr int64_t kTrailer = 1000;

private:
    FakeLog &log;
    std::string path;
    int64_t size = 0;
};

AVIFileSeries::WriterFactory fakes(FakeLog &log)
{
    return [&log](AVIFileSeries::Type, const std::string &path) {
        return std::make_unique<FakeWriter>(log, path);
    };
}

std::string numbered(int index)
{
    return "take-" + std::to_string(index) + ".avi";
}

std::unique_ptr<Frame> palFrame()
{
    auto frame = std::make_unique<Frame>();
    frame->data[3] = 0x80;
    frame->byte_count = frame->GetFrameSize();
    return frame;
}

// Writes until file `index` is open or `limit` frames are written.
void writeUntilFile(AVIFileSeries &series, const Frame &frame, int index, int limit)
{
    for (int i = 0; i < limit && series.CurrentIndex() < index; ++i) {
        ASSERT_TRUE(series.Write(frame).Ok());
    }
}

}  // namespace

TEST(AVIFileSeries, SplitDecisionComparesAllSixtyFourBits)
{
    struct Case {
        uint64_t fileBytes;
        uint64_t split;
        bool reached;
    };
    const Case cases[] = {
        {144000, 0, false},
        {5'000'000'000, 0, false},
        {10'000'000, 10'000'000, false},
        {10'080'000, 10'000'000, true},
        // 5,000,000,000 is 705,032,704 in 32 bits: a file past that is not done.
        {705'032'704 + 144'000, 5'000'000'000, false},
        {4'999'968'000, 5'000'000'000, false},
        {5'000'112'000, 5'000'000'000, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AVISplitReached(c.fileBytes, c.split), c.reached)
            << c.fileBytes << " of " << c.split;
    }
}

// 500 x 10,000,000 bytes: more than 32 bits can hold. Files without a 32-bit
// limit of their own (the fakes here only pretend to have none when told so)
// split after the frame that passes five billion bytes.
TEST(AVIFileSeries, SplitSizeBeyondFourGigabytes)
{
    class Unbounded : public FakeWriter {
    public:
        using FakeWriter::FakeWriter;
        bool FrameFits(const Frame &) const override { return true; }
        int GetFileSize() const override { return 0; }
    };
    FakeLog log;
    AVIFileSeries series(AVIFileSeries::Type::Type2, 500 * 10'000'000ull, numbered,
        [&log](AVIFileSeries::Type, const std::string &path) {
            return std::make_unique<Unbounded>(log, path);
        });
    std::vector<int> framesPerFile;
    series.OnCompleted(
        [&](const AVIFileSeries::CompletedFile &file) { framesPerFile.push_back(file.frames); });
    const auto frame = palFrame();
    writeUntilFile(series, *frame, 1, 40000);
    EXPECT_EQ(framesPerFile, std::vector<int>({34723}));  // 34,723 x 144,000 = 5,000,112,000
    EXPECT_EQ(series.CurrentIndex(), 1);                  // opened by frame 34,724
    EXPECT_TRUE(series.IsOpen());
    EXPECT_EQ(series.CurrentName(), "take-1.avi");
    EXPECT_EQ(series.FramesInFile(), 1);
    EXPECT_EQ(series.FileFrameBytes(), 144000u);
    EXPECT_EQ(series.TotalFrames(), 34724);
    EXPECT_EQ(series.TotalFrameBytes(), 34724ull * 144000);
    ASSERT_TRUE(series.Finish().Ok());
    EXPECT_EQ(framesPerFile, std::vector<int>({34723, 1}));
    EXPECT_EQ(series.FilesCompleted(), 2);
}

// No split size, or one the 32-bit file size reaches first: each file ends
// with the last frame that still lets it be completed below 2^31.
TEST(AVIFileSeries, FilesEndBelowTheThirtyTwoBitLimit)
{
    const int64_t perFrame = FakeWriter::kChunk + 144000;
    const int fitting = static_cast<int>(
        (kRIFFMaxFileSize - FakeWriter::kHeader - FakeWriter::kTrailer) / perFrame);
    for (uint64_t split : {0ull, 5'000'000'000ull, 2'200'000'000ull}) {
        SCOPED_TRACE(split);
        FakeLog log;
        AVIFileSeries series(AVIFileSeries::Type::Type1, split, numbered, fakes(log));
        std::vector<AVIFileSeries::CompletedFile> done;
        series.OnCompleted([&](const AVIFileSeries::CompletedFile &file) { done.push_back(file); });
        const auto frame = palFrame();
        writeUntilFile(series, *frame, 1, 20000);
        EXPECT_EQ(series.FramesInFile(), 1);  // the frame that did not fit opened file 1
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].frames, fitting);
        EXPECT_EQ(done[0].name, "take-0.avi");
        EXPECT_LE(done[0].bytes, kRIFFMaxFileSize);
        EXPECT_GT(done[0].bytes + perFrame, kRIFFMaxFileSize);
    }
}

// Each file is asked for by its number when its first frame arrives; Finish
// completes the file in hand and the series may go on with the next number.
TEST(AVIFileSeries, AsksForEachNameWhenTheFileStarts)
{
    FakeLog log;
    std::vector<int> asked;
    AVIFileSeries series(
        AVIFileSeries::Type::Type2, 3 * 144000,
        [&](int index) {
            asked.push_back(index);
            return numbered(index);
        },
        fakes(log));
    const auto frame = palFrame();
    EXPECT_TRUE(series.Finish().Ok());  // nothing open: nothing to do
    EXPECT_TRUE(asked.empty());
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(series.Write(*frame).Ok());
    }
    EXPECT_EQ(asked, std::vector<int>({0, 1}));  // 4 frames pass 3 x 144,000 bytes
    EXPECT_EQ(log.completed, std::vector<std::string>({"take-0.avi", "take-1.avi"}));
    ASSERT_TRUE(series.Write(*frame).Ok());
    ASSERT_TRUE(series.Finish().Ok());
    ASSERT_TRUE(series.Write(*frame).Ok());
    ASSERT_TRUE(series.Finish().Ok());
    EXPECT_EQ(asked, std::vector<int>({0, 1, 2, 3}));
    EXPECT_EQ(log.completed,
        std::vector<std::string>({"take-0.avi", "take-1.avi", "take-2.avi", "take-3.avi"}));
}

// Every failure becomes a result naming the file, its errno and whether all
// files so far are complete; the series then stays failed and writes nothing.
TEST(AVIFileSeries, FailuresNameTheFileAndWhatIsComplete)
{
    using Stage = AVIFileSeries::Stage;
    struct Case {
        const char *what;
        int failWriteAtFrame;
        bool failCompletion;
        int framesBefore;  // frames written before the failing call
        Stage stage;
        int fileIndex;
        int systemError;
        bool allCompleted;
        std::vector<std::string> completed;
        bool failIndex = false;
        bool withoutIndex = false;
        bool removed = false;
    };
    const Case cases[] = {
        {"write fails, the file is completed", 5, false, 5, Stage::Write, 1, ENOSPC, true,
            {"take-0.avi", "take-1.avi"}},
        {"write fails, completing fails too", 1, true, 1, Stage::Write, 0, ENOSPC, false, {}},
        {"completing at the split fails", -1, true, 3, Stage::Complete, 0, EIO, false, {}},
        {"write fails, the file is completed without its index", 5, false, 5, Stage::Write, 1,
            ENOSPC, true, {"take-0.avi", "take-1.avi"}, true, true},
        {"the index does not fit at the split", -1, false, 3, Stage::Complete, 0, ENOSPC, true,
            {"take-0.avi"}, true, true},
        // The next file's first frame; the fake files are not on disk, so
        // there is nothing to remove (see the test below).
        {"write fails in a file without frames", 4, false, 4, Stage::Write, 1, ENOSPC, true,
            {"take-0.avi", "take-1.avi"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeLog log;
        log.failWriteAtFrame = c.failWriteAtFrame;
        AVIFileSeries series(AVIFileSeries::Type::Type2, 3 * 144000, numbered, fakes(log));
        const auto frame = palFrame();
        for (int i = 0; i < c.framesBefore; ++i) {
            ASSERT_TRUE(series.Write(*frame).Ok());
        }
        log.failCompletion = c.failCompletion;
        log.failIndex = c.failIndex;
        AVIFileSeries::Result r = series.Write(*frame);
        if (c.stage == Stage::Complete && r.Ok()) {
            r = series.Write(*frame);  // the frame after the one that passed the split
        }
        EXPECT_EQ(r.status, AVIFileSeries::Status::Failed);
        EXPECT_EQ(r.stage, c.stage);
        EXPECT_EQ(r.fileIndex, c.fileIndex);
        EXPECT_EQ(r.file, numbered(c.fileIndex));
        EXPECT_EQ(r.systemError, c.systemError);
        EXPECT_FALSE(r.message.empty());
        EXPECT_EQ(r.allCompleted, c.allCompleted);
        EXPECT_EQ(r.withoutIndex, c.withoutIndex);
        EXPECT_EQ(r.removed, c.removed);
        EXPECT_EQ(r.completeSystemError, c.stage == Stage::Write && c.failCompletion ? EIO : 0);
        EXPECT_EQ(log.completed, c.completed);
        EXPECT_FALSE(series.IsOpen());

        const size_t opened = log.opened.size();
        const int written = log.framesWritten;
        const AVIFileSeries::Result again = series.Write(*frame);
        EXPECT_EQ(again.status, r.status);
        EXPECT_EQ(again.file, r.file);
        EXPECT_EQ(series.Finish().status, r.status);
        EXPECT_EQ(log.opened.size(), opened);
        EXPECT_EQ(log.framesWritten, written);
    }
}

// A file that fails before its first frame is removed when the series made
// it, and left where it stood before (a device, a file the caller chose).
TEST(AVIFileSeries, AFileWithoutFramesGoesOnlyWhenTheSeriesMadeIt)
{
    class FullDisk : public AVI2File {
    public:
        using AVI2File::AVI2File;
        void WriteFrame(const Frame &) override { throw RIFFError("write failed", ENOSPC); }
    };
    ScratchDir dir;
    const auto frame = palFrame();
    const std::string made = (dir / "made.avi").string();
    const std::string existing = (dir / "existing.avi").string();
    WriteBytes(existing, {1, 2, 3});
    for (const std::string &name : {made, existing}) {
        SCOPED_TRACE(name);
        AVIFileSeries series(
            AVIFileSeries::Type::Type2, 0, [&](int) { return name; },
            [](AVIFileSeries::Type, const std::string &path) {
                return std::make_unique<FullDisk>(path);
            });
        const AVIFileSeries::Result r = series.Write(*frame);
        EXPECT_EQ(r.stage, AVIFileSeries::Stage::Write);
        EXPECT_EQ(r.systemError, ENOSPC);
        EXPECT_EQ(r.removed, name == made);
        EXPECT_EQ(std::filesystem::exists(name), name == existing);
    }
}

// Real writers: a file that cannot be created, and a name the caller refuses.
TEST(AVIFileSeries, OpenFailureAndRefusedName)
{
    ScratchDir dir;
    auto frame = std::make_unique<Frame>();
    const std::vector<unsigned char> bytes = ReadBytes(DvFixture("pal48"));
    std::copy(bytes.begin(), bytes.begin() + 144000, frame->data);
    frame->byte_count = 144000;
    {
        AVIFileSeries series(AVIFileSeries::Type::Type2, 144000, [&](int index) {
            return index == 0 ? (dir / "first.avi").string() : (dir / "missing" / "x.avi").string();
        });
        ASSERT_TRUE(series.Write(*frame).Ok());
        ASSERT_TRUE(series.Write(*frame).Ok());  // passes the split: first.avi is complete
        const AVIFileSeries::Result r = series.Write(*frame);
        EXPECT_EQ(r.status, AVIFileSeries::Status::Failed);
        EXPECT_EQ(r.stage, AVIFileSeries::Stage::Open);
        EXPECT_EQ(r.file, (dir / "missing" / "x.avi").string());
        EXPECT_EQ(r.systemError, ENOENT);
        EXPECT_TRUE(r.allCompleted);
        const RunResult probe = RunCommand(
            "ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 " +
            Quoted(dir / "first.avi"));
        EXPECT_EQ(probe.out, "2\n");
    }
    {
        AVIFileSeries series(AVIFileSeries::Type::Type1, 0, [](int) { return std::string(); });
        const AVIFileSeries::Result r = series.Write(*frame);
        EXPECT_EQ(r.status, AVIFileSeries::Status::NoName);
        EXPECT_EQ(r.fileIndex, 0);
        EXPECT_TRUE(r.allCompleted);
        EXPECT_FALSE(series.IsOpen());
    }
}
