// DV AVI files checked byte for byte against layouts written out here by
// hand from the AVI and OpenDML structure definitions (RIFF/LIST headers,
// MainAVIHeader, AVISTREAMHEADER, DVINFO, BITMAPINFOHEADER, WAVEFORMAT,
// AVISUPERINDEX, AVISTDINDEX, AVIINDEXENTRY), and the writers' behaviour at
// the edges: no audio, no frames, an existing longer file, the 2^31 limit.
#include "capture/dv/Frame.h"
#include "capture/riff/avi.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <regex>
#include <unistd.h>

// The tables below are laid out by hand, one record or picture row a line.
// clang-format off

using namespace testsupport;

namespace {

// A frame of arbitrary content with the system flag and, when asked, an
// AAUX source pack for 48 kHz in the first audio block (found first).
std::unique_ptr<Frame> handMadeFrame(bool pal, int afSize = -1)
{
    auto f = std::make_unique<Frame>();
    for (int i = 0; i < Frame::kPalFrameSize; ++i) {
        f->data[i] = static_cast<unsigned char>((i * 7 + 3) % 251);
    }
    f->data[3] = pal ? 0xBF : 0x3F;
    for (int s = 0; s < 12; ++s) {
        for (int k = 0; k < 9; ++k) {
            f->data[12000 * s + 483 + 1280 * k] = 0xFF;  // no pack
        }
    }
    if (afSize >= 0) {
        const unsigned char aaux[5] = {0x50, static_cast<unsigned char>(0x80 | afSize), 0x00,
                                       static_cast<unsigned char>(pal ? 0x20 : 0x00), 0x00};
        std::copy(aaux, aaux + 5, f->data + 483);
    }
    return f;
}

std::vector<unsigned char> expectedType1OneFrame(const Frame &frame, bool pal)
{
    const uint32_t size = pal ? 144000 : 120000;
    const uint32_t pad = pal ? 368 : 304;
    const uint32_t total = 65024 + 8 + size + 8 + pad;
    const uint32_t buffer = pal ? 144008 : 120008;
    Layout l(total);
    l.At(0).Code("RIFF").U32(total - 8).Code("AVI ");
    l.At(12).Code("LIST").U32(32708).Code("hdrl");
    l.At(24).Code("avih").U32(56)
        .U32(pal ? 40000 : 33366).U32(3600000).U32(512).U32(0x800)  // us/frame, bytes/s, granularity, flags
        .U32(1).U32(0).U32(1).U32(buffer)                              // frames, initial, streams, buffer
        .U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);                    // width, height, reserved
    l.At(88).Code("LIST").U32(4 + 64 + 40 + 32256).Code("strl");
    l.At(100).Code("strh").U32(56).Code("iavs").Code("dvsd")
        .U32(0).U16(0).U16(0).U32(0)                         // flags, priority, language, initial
        .U32(pal ? 400000 : 333666).U32(10000000).U32(0).U32(1)  // scale, rate, start, length
        .U32(buffer).U32(0).U32(0).U16(0).U16(0).U16(0).U16(0);
    l.At(164).Code("strf").U32(32);
    if (pal) {
        l.U32(0xD1E030D0).U32(0xFFA0CF3F).U32(0xD1E03FD0).U32(0xFFA0CF3F).U32(0xFF20FFFF).U32(0xFFFDC83F);
    } else {
        l.U32(0xC0C000C0).U32(0xFFA0CF3F).U32(0xC0C001C0).U32(0xFFA0CF3F).U32(0xFF80FFFF).U32(0xFFFCC83F);
    }
    l.U32(0).U32(0);
    l.At(204).Code("indx").U32(32248).U16(4).U8(0).U8(0).U32(1).Code("00__").U32(0).U32(0).U32(0)
        .U64(32768).U32(32256).U32(1);
    l.At(32460).Code("LIST").U32(4 + 256).Code("odml");
    l.At(32472).Code("dmlh").U32(248).U32(1);
    l.At(32728).Code("JUNK").U32(20);
    l.At(32756).Code("LIST").U32(total - 32764).Code("movi");
    l.At(32768).Code("ix00").U32(32248).U16(2).U8(0).U8(1).U32(1).Code("00__").U64(65024).U32(0)
        .U32(8).U32(size);
    l.At(65024).Code("00__").U32(size).Data(frame.data, size);
    l.At(65032 + size).Code("JUNK").U32(pad);
    return l.bytes;
}

std::vector<unsigned char> expectedType2OneFrame(const Frame &frame, const unsigned char *audio)
{
    Layout l(152060);
    l.At(0).Code("RIFF").U32(152052).Code("AVI ");
    l.At(12).Code("LIST").U32(292).Code("hdrl");
    l.At(24).Code("avih").U32(56).U32(40000).U32(4147200).U32(0).U32(0x10).U32(1).U32(0).U32(2).U32(0)
        .U32(720).U32(576).U32(40000).U32(1000000).U32(0).U32(1);
    l.At(88).Code("LIST").U32(116).Code("strl");
    l.At(100).Code("strh").U32(56).Code("vids").Code("dvsd").U32(0).U16(0).U16(0).U32(0)
        .U32(40000).U32(1000000).U32(0).U32(1).U32(0).U32(0xFFFFFFFF).U32(0).U64(0);
    l.At(164).Code("strf").U32(40).U32(40).U32(720).U32(576).U16(1).U16(24).Code("dvsd").U32(1244160)
        .U32(0).U32(0).U32(0).U32(0);
    l.At(212).Code("LIST").U32(92).Code("strl");
    l.At(224).Code("strh").U32(56).Code("auds").U32(0).U32(0).U16(0).U16(0).U32(0)
        .U32(1).U32(48000).U32(0).U32(7680).U32(0).U32(0xFFFFFFFF).U32(2).U64(0);
    l.At(288).Code("strf").U32(16).U16(1).U16(2).U32(48000).U32(192000).U16(4).U16(16);
    l.At(312).Code("LIST").U32(151700).Code("movi");
    l.At(324).Code("01wb").U32(7680).Data(audio, 7680);
    l.At(8012).Code("00dc").U32(144000).Data(frame.data, 144000);
    l.At(152020).Code("idx1").U32(32)
        .Code("01wb").U32(0).U32(324).U32(7680)
        .Code("00dc").U32(0x10).U32(8012).U32(144000);
    return l.bytes;
}

template <class Writer>
void writeFile(const fs::path &path, int format, int frequency, const Frame &frame, int frames)
{
    Writer w(path.string());
    w.Init(format, frequency);
    for (int i = 0; i < frames; ++i) {
        w.WriteFrame(frame);
    }
    w.WriteRIFF();
}

// The first frame of an FFmpeg-made stream, for files FFmpeg must decode.
std::unique_ptr<Frame> realFrame(const std::string &kind)
{
    auto f = std::make_unique<Frame>();
    const std::vector<unsigned char> bytes = ReadBytes(DvFixture(kind));
    std::copy(bytes.begin(), bytes.begin() + 144000, f->data);
    f->byte_count = f->GetFrameSize();
    return f;
}

// Gives tests the directory indexes the writers keep to themselves.
template <class Writer>
struct Exposed : Writer {
    using Writer::Writer;
    using Writer::movi_list;
};

}  // namespace

TEST(AVILayout, OneFrameType1FilesToTheByte)
{
    for (bool pal : {true, false}) {
        SCOPED_TRACE(pal ? "625/50" : "525/60");
        ScratchDir dir;
        const fs::path path = dir / "t1.avi";
        const auto frame = handMadeFrame(pal, 24);
        writeFile<AVI1File>(path, pal ? 0 : 1, 48000, *frame, 1);
        const auto written = ReadBytes(path);
        const auto expected = expectedType1OneFrame(*frame, pal);
        EXPECT_EQ(written.size(), pal ? 209408u : 185344u);
        EXPECT_EQ(FirstDifference(written, expected), -1);
    }
}

TEST(AVILayout, OneFrameType2FileToTheByte)
{
    ScratchDir dir;
    const fs::path path = dir / "t2.avi";
    const auto frame = handMadeFrame(true, 24);  // 1896 + 24 = 1920 samples
    unsigned char audio[8000];
    ASSERT_EQ(frame->ExtractAudio(audio), 7680);
    writeFile<AVI2File>(path, 0, 48000, *frame, 1);
    const auto written = ReadBytes(path);
    EXPECT_EQ(written.size(), 152060u);
    EXPECT_EQ(FirstDifference(written, expectedType2OneFrame(*frame, audio)), -1);
}

// Without audio information a frame gets no "01wb" chunk; a stream whose
// first frame has none is still declared with a usable rate.
TEST(AVILayout, Type2FramesWithoutAudio)
{
    ScratchDir dir;
    const fs::path path = dir / "silent.avi";
    const auto frame = handMadeFrame(true);
    writeFile<AVI2File>(path, 0, 0, *frame, 3);
    const auto bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), 324u + 3 * 144008 + 8 + 3 * 16);
    EXPECT_EQ(Le32(bytes, 232 + 24), 48000u);  // audio strh rate
    EXPECT_EQ(Le32(bytes, 232 + 32), 0u);      // audio strh length
    EXPECT_EQ(Le32(bytes, 296 + 4), 48000u);   // nSamplesPerSec
    const size_t idx1 = 324 + 3 * 144008;
    EXPECT_EQ(Le32(bytes, idx1), make_fourcc("idx1"));
    EXPECT_EQ(Le32(bytes, idx1 + 4), 48u);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(Le32(bytes, idx1 + 8 + 16 * k), make_fourcc("00dc"));
        EXPECT_EQ(Le32(bytes, idx1 + 8 + 16 * k + 8), 324 + k * 144008);
    }

    // FFmpeg opens such a file and finds every frame.
    const fs::path real = dir / "real-silent.avi";
    auto noAudio = realFrame("pal48");
    for (int s = 0; s < 12; ++s) {
        for (int k = 0; k < 9; ++k) {
            unsigned char &id = noAudio->data[12000 * s + 483 + 1280 * k];
            id = id == 0x50 ? 0xFF : id;
        }
    }
    writeFile<AVI2File>(real, 0, 0, *noAudio, 3);
    const RunResult probe = RunCommand("ffmpeg -nostdin -v error -i " + Quoted(real) + " -f null -");
    EXPECT_EQ(probe.status, 0);
    EXPECT_EQ(probe.err, "");
    EXPECT_EQ(VideoFrameHashes(real).size(), 3u);
}

// The audio length counts bytes; rate and scale stay 48000 and 1.
TEST(AVILayout, Type2AudioLengthCountsBytes)
{
    ScratchDir dir;
    const fs::path path = dir / "a.avi";
    writeFile<AVI2File>(path, 0, 48000, *handMadeFrame(true, 24), 25);
    const auto bytes = ReadBytes(path);
    EXPECT_EQ(Le32(bytes, 232 + 20), 1u);       // scale
    EXPECT_EQ(Le32(bytes, 232 + 24), 48000u);   // rate
    EXPECT_EQ(Le32(bytes, 232 + 32), 192000u);  // length
    EXPECT_EQ(Le32(bytes, 232 + 44), 2u);       // sample size
    EXPECT_EQ(Le32(bytes, 108 + 32), 25u);      // video length
    EXPECT_EQ(Le32(bytes, 32 + 16), 25u);       // total frames
    EXPECT_EQ(Le32(bytes, 32 + 52), 25u);       // last further word
}

TEST(AVILayout, FilesWithoutFrames)
{
    ScratchDir dir;
    const auto frame = handMadeFrame(true);
    writeFile<AVI2File>(dir / "t2.avi", 0, 48000, *frame, 0);
    const auto t2 = ReadBytes(dir / "t2.avi");
    ASSERT_EQ(t2.size(), 332u);
    EXPECT_EQ(Le32(t2, 324), make_fourcc("idx1"));
    EXPECT_EQ(Le32(t2, 328), 0u);

    writeFile<AVI1File>(dir / "t1.avi", 0, 48000, *frame, 0);
    const auto t1 = ReadBytes(dir / "t1.avi");
    ASSERT_EQ(t1.size(), 32768u);  // no "ix00" chunk
    EXPECT_EQ(Le32(t1, 212 + 4), 0u);         // super index entries in use
    EXPECT_EQ(Le32(t1, 32480), 0xFFFFFFFFu);  // dmlh total frames
}

// A writer empties an existing file; the parser (RIFFFile) does not.
TEST(AVILayout, WriterTruncatesAnExistingLongerFile)
{
    ScratchDir dir;
    for (int type : {1, 2}) {
        const fs::path path = dir / ("old" + std::to_string(type) + ".avi");
        WriteBytes(path, std::vector<unsigned char>(1 << 20, 0xAA));
        const auto frame = handMadeFrame(true, 24);
        if (type == 1) {
            writeFile<AVI1File>(path, 0, 48000, *frame, 1);
        } else {
            writeFile<AVI2File>(path, 0, 48000, *frame, 1);
        }
        const auto bytes = ReadBytes(path);
        EXPECT_EQ(bytes.size(), type == 1 ? 209408u : 152060u);
        if (type == 1) {
            // The "JUNK" data is never written: it must read as zeros, not
            // as the old file's bytes.
            EXPECT_EQ(std::count(bytes.begin() + 32736, bytes.begin() + 32756, 0), 20);
        }
    }
}

// Near 2^31 bytes: WriteFrame fails through the exception before it
// changes anything, the file never passes 2^31 - 1 bytes, and the file can
// still be completed and read. The filler chunk is never written, so the
// file is sparse and the test costs no disk space.
TEST(AVILayout, FrameBeyondTwoGigabytesFailsAndFileStaysUsable)
{
    const auto frame = realFrame("pal48");
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        ScratchDir dir;
        const fs::path path = dir / "edge.avi";
        std::unique_ptr<AVIFile> owner;
        int written = 0;
        {
            auto fill = [&](auto &w) {
                w.Init(0, 48000);
                const int filler = INT32_MAX - w.GetFileSize() - 8 - 3 * 152500 - 32256;
                w.AddDirectoryEntry(make_fourcc("JUNK"), 0, filler, w.movi_list);
            };
            if (type == 1) {
                auto w = std::make_unique<Exposed<AVI1File>>(path.string());
                fill(*w);
                owner = std::move(w);
            } else {
                auto w = std::make_unique<Exposed<AVI2File>>(path.string());
                fill(*w);
                owner = std::move(w);
            }
        }
        try {
            for (; written < 10; ++written) {
                owner->WriteFrame(*frame);
            }
            FAIL() << "no exception";
        } catch (const RIFFError &e) {
            EXPECT_TRUE(std::regex_match(e.what(),
                                         std::regex("exception in avi\\.cpp, line [0-9]+: function returned -27")))
                << e.what();
        }
        EXPECT_GE(written, 1);
        EXPECT_EQ(owner->FrameCount(), written);
        EXPECT_LE(fs::file_size(path), uint64_t(INT32_MAX));
        owner->WriteRIFF();
        EXPECT_EQ(fs::file_size(path), uint64_t(owner->GetFileSize()));
        owner.reset();

        EXPECT_EQ(VideoFrameHashes(path), std::vector<std::string>(written, VideoFrameHashes(DvFixture("pal48"))[0]));
        const RunResult check = RunCommand("ffmpeg -nostdin -v error -i " + Quoted(path) + " -f null -");
        EXPECT_EQ(check.err, "");
    }
}

// The debugging dump reads the indexes back from the file.
TEST(AVILayout, DirectoryDumpShowsTheIndexes)
{
    ScratchDir dir;
    const auto frame = handMadeFrame(true, 24);
    AVI1File t1((dir / "t1.avi").string());
    t1.Init(0, 48000);
    t1.WriteFrame(*frame);
    t1.WriteRIFF();
    AVI2File t2((dir / "t2.avi").string());
    t2.Init(0, 48000);
    t2.WriteFrame(*frame);
    t2.WriteRIFF();

    testing::internal::CaptureStdout();
    t1.PrintDirectory();
    t2.PrintDirectory();
    const std::string dump = testing::internal::GetCapturedStdout();
    for (const char *line : {
             "type: indx name:      length: 0x00007df8 offset: 0x000000d4 list: strl\n",
             "    nEntriesInUse: 1\n",
             "    dwChunkId: 00__\n",
             "    qwOffset: 0x0000000000008000 dwSize: 32256 dwDuration: 1\n",
             "    qwBaseOffset: 0x000000000000fe00\n",
             "    dwOffset: 8 dwSize: 144000\n",
             "type: idx1 name:      length: 0x00000020 offset: 0x000251dc list: AVI \n",
             "    dwChunkId: 01wb dwType: 0x0 dwOffset: 324 dwSize: 7680\n",
             "    dwChunkId: 00dc dwType: 0x10 dwOffset: 8012 dwSize: 144000\n",
         }) {
        EXPECT_NE(dump.find(line), std::string::npos) << line << "in:\n" << dump;
    }
}
// clang-format on
