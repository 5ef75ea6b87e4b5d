// Files whose writing ends badly: a writer that is never completed (the
// program was killed), a write that fails at a file size limit, a frame cut
// off in the middle. FFmpeg must read every such file without errors, frame
// for frame equal to what was written, up to the last header update or the
// last frame that fit.
#include "capture/dv/Frame.h"
#include "capture/riff/avi.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

struct Stream {
    const char *kind;
    int format;  // 0 = 625/50, 1 = 525/60
    int frameSize;
    int framesPerUpdate;  // whole frames in one second of video
};

const Stream kPal {"pal48", 0, 144000, 25};
const Stream kNtsc {"ntsc48", 1, 120000, 29};

std::vector<std::unique_ptr<Frame>> framesOf(const Stream &stream)
{
    const std::vector<unsigned char> bytes = ReadBytes(DvFixture(stream.kind));
    std::vector<std::unique_ptr<Frame>> frames;
    for (size_t at = 0; at + stream.frameSize <= bytes.size(); at += stream.frameSize) {
        auto f = std::make_unique<Frame>();
        std::copy(bytes.begin() + at, bytes.begin() + at + stream.frameSize, f->data);
        f->byte_count = stream.frameSize;
        frames.push_back(std::move(f));
    }
    return frames;
}

std::unique_ptr<AVIFile> makeWriter(int type, const fs::path &path)
{
    if (type == 1) {
        return std::make_unique<AVI1File>(path.string());
    }
    return std::make_unique<AVI2File>(path.string());
}

// FFmpeg reads the file without a word and its video frames are the first
// frames of the source; returns how many it read.
size_t expectReadsAsPrefixOf(const fs::path &file, const fs::path &source)
{
    const RunResult check =
        RunCommand("ffmpeg -nostdin -v error -i " + Quoted(file) + " -f null -");
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "");
    const std::vector<std::string> got = VideoFrameHashes(file);
    const std::vector<std::string> all = VideoFrameHashes(source);
    EXPECT_LE(got.size(), all.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << file;
    return got.size();
}

uint32_t totalFramesInHeader(const fs::path &file)
{
    return Le32(ReadBytes(file), 24 + 8 + 16);  // "avih" dwTotalFrames
}

}  // namespace

// A writer that is destroyed without WriteRIFF leaves headers that count the
// frames up to its last update, one second of video or less before the end;
// FFmpeg reads such a file, also when its last frame was cut off mid-write.
TEST(AVIFailures, UnfinishedFileReadsUpToItsLastUpdate)
{
    for (const Stream &stream : {kPal, kNtsc}) {
        const auto frames = framesOf(stream);
        const int written = stream.framesPerUpdate + 15;
        ASSERT_GE(int(frames.size()), written);
        for (int type : {1, 2}) {
            SCOPED_TRACE(std::string(stream.kind) + " type " + std::to_string(type));
            ScratchDir dir;
            const fs::path path = dir / "unfinished.avi";
            {
                auto writer = makeWriter(type, path);
                writer->Init(stream.format, 48000);
                EXPECT_EQ(totalFramesInHeader(path), 0u);  // headers from the start
                for (int i = 0; i < written; ++i) {
                    writer->WriteFrame(*frames[i]);
                }
            }
            EXPECT_EQ(totalFramesInHeader(path), uint32_t(stream.framesPerUpdate));
            const size_t read = expectReadsAsPrefixOf(path, DvFixture(stream.kind));
            EXPECT_GE(read, size_t(stream.framesPerUpdate));
            EXPECT_LE(read, size_t(written));

            fs::resize_file(path, fs::file_size(path) - stream.frameSize / 2 - 512);
            const size_t readCut = expectReadsAsPrefixOf(path, DvFixture(stream.kind));
            EXPECT_GE(readCut, size_t(stream.framesPerUpdate));
            EXPECT_LT(readCut, size_t(written));
        }
    }
}

// A write that fails at the file size limit drops its frame: the file is cut
// back to the frames before it and completed (headers first, then the index
// when it fits, else without it), and reads with exactly those frames.
TEST(AVIFailures, SizeLimitDropsTheFailedFrameAndCompletes)
{
    const auto frames = framesOf(kPal);
    constexpr int64_t kType2Frame = 8 + 7680 + 8 + 144000;
    struct Case {
        int type;
        int64_t limit;
        int frames;      // that fit
        bool indexFits;  // type 2: whether "idx1" still fits after them
    } const cases[] = {
        {1, 1000000, 6, true},  // type 1 indexes lie inside the file
        {1, 65024 + 2 * 144384 + 40000, 2, true},
        {2, 324 + 6 * kType2Frame + 5000, 6, true},
        {2, 324 + 6 * kType2Frame + 100, 6, false},  // idx1 of 6 frames: 200 bytes
        {2, 324 + 6 * kType2Frame + 7688 + 1000, 6, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " limit " + std::to_string(c.limit));
        ScratchDir dir;
        const fs::path path = dir / "limited.avi";
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit {rlim_t(c.limit), rlim_t(c.limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            auto writer = makeWriter(c.type, path);
            writer->Init(0, 48000);
            int status = 0;
            try {
                for (const auto &frame : frames) {
                    writer->WriteFrame(*frame);
                }
                status = 100;  // never failed
            } catch (const RIFFError &e) {
                if (e.system_error != EFBIG) {
                    status = 101;
                }
            }
            try {
                writer->WriteRIFF();
            } catch (const AVIIndexError &e) {
                status = status != 0 ? status : 64;
            } catch (const RIFFError &) {
                status = 102;
            }
            ::_exit(status >= 100 ? status : status + writer->FrameCount());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const int code = WEXITSTATUS(status);
        EXPECT_EQ(code & 63, c.frames) << code;
        EXPECT_EQ(code & ~63, c.indexFits ? 0 : 64) << code;
        EXPECT_LE(fs::file_size(path), uint64_t(c.limit));
        EXPECT_EQ(totalFramesInHeader(path), uint32_t(c.frames));
        EXPECT_EQ(expectReadsAsPrefixOf(path, DvFixture(kPal.kind)), size_t(c.frames));
        if (c.type == 2 && c.indexFits) {
            const auto bytes = ReadBytes(path);
            EXPECT_EQ(Le32(bytes, bytes.size() - 8 - 32 * c.frames), make_fourcc("idx1"));
        }
    }
}

// The dump of a damaged file's indexes stays within their chunks: a header
// cut short, and entry counts far beyond the entries present.
TEST(AVIFailures, DirectoryDumpOfDamagedIndexes)
{
    ScratchDir dir;
    struct Case {
        const char *what;
        std::vector<unsigned char> bytes;
        const char *expected;
    };
    auto file = [](const char *code, uint32_t length, uint32_t entries) {
        Layout l(12 + 8 + length);
        l.At(0).Code("RIFF").U32(4 + 8 + length).Code("AVI ");
        l.At(12).Code(code).U32(length);
        if (length >= 8) {
            l.At(20).U16(2).U8(0).U8(1).U32(entries);
        }
        return l.bytes;
    };
    const Case cases[] = {
        {"standard index, no entries present", file("ix00", 24, 4000), "    nEntriesInUse: 4000\n"},
        {"super index, one entry present", file("indx", 40, 2014),
            "    qwOffset: 0x0000000000000000"},
        {"a header cut short", file("ix00", 8, 9), "(8 bytes: too short for an index header)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir / "damaged.avi", c.bytes);
        auto avi = AVIFile::OpenExisting((dir / "damaged.avi").string());
        avi->ParseRIFF();
        testing::internal::CaptureStdout();
        avi->PrintDirectory();
        const std::string dump = testing::internal::GetCapturedStdout();
        EXPECT_NE(dump.find(c.expected), std::string::npos) << dump;
        EXPECT_EQ(dump.find("dwOffset"), std::string::npos) << dump;
    }
    EXPECT_EQ(ReadBytes(dir / "damaged.avi"), file("ix00", 8, 9));  // parsing changes nothing
}
