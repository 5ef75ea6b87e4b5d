// Files as long as a capture makes them: a type-1 file past its first
// standard index (4028 frames) and a "2 GB" type-2 file of 13889 PAL frames
// with audio, whose "idx1" needs 27778 entries. One real frame repeated.
#include "capture/dv/Frame.h"
#include "capture/riff/avi.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace testsupport;

namespace {

std::unique_ptr<Frame> realFrame()
{
    auto f = std::make_unique<Frame>();
    const std::vector<unsigned char> bytes = ReadBytes(DvFixture("pal48"));
    std::copy(bytes.begin(), bytes.begin() + 144000, f->data);
    return f;
}

// `length` bytes of the file from `position`.
std::vector<unsigned char> bytesAt(const fs::path &path, uint64_t position, size_t length)
{
    // Reading past the end of the file sets the fail state instead of throwing, and gcount() then
    // trims the result, so a truncated file shows up as a short vector.
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(position));
    std::vector<unsigned char> out(length);
    in.read(reinterpret_cast<char *>(out.data()), static_cast<std::streamsize>(length));
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

// Little-endian, low half first. The cast comes before the shift because shifting a 32-bit value
// by 32 is undefined.
uint64_t le64(const std::vector<unsigned char> &b, size_t at)
{
    return Le32(b, at) | (uint64_t(Le32(b, at + 4)) << 32);
}

// Packets FFmpeg's demuxer finds in the first video stream.
long long videoPackets(const fs::path &file)
{
    const RunResult r =
        RunCommand("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                   "stream=nb_read_packets -of csv=p=0 " +
            Quoted(file));
    // A failed ffprobe run gives -1, which no expected packet count can equal.
    return r.status == 0 ? std::atoll(r.out.c_str()) : -1;
}

}  // namespace

TEST(AVILarge, Type1Frame4029StartsASecondStandardIndex)
{
    ScratchDir dir;
    const fs::path path = dir / "t1.avi";
    const auto frame = realFrame();
    {
        AVI1File w(path.string());
        w.Init(0, 48000);
        // Two frames more than the 4028 that one standard index holds, so the second index must
        // list exactly two.
        for (int i = 0; i < 4030; ++i) {
            w.WriteFrame(*frame);
        }
        w.WriteRIFF();
    }
    const uint32_t frameStep = 144384;  // frame chunk + padding chunk
    // The body of the super index: a 24-byte header, then two 16-byte entries, each a 64-bit
    // offset, a 32-bit size and a 32-bit frame count.
    const auto superIndex = bytesAt(path, 212, 24 + 32);
    EXPECT_EQ(Le32(superIndex, 4), 2u);  // nEntriesInUse
    EXPECT_EQ(le64(superIndex, 24), 32768u);
    EXPECT_EQ(Le32(superIndex, 32), 32256u);
    EXPECT_EQ(Le32(superIndex, 36), 4028u);
    // The second index directly follows the first 4028 frames: 65024 + 4028 * 144384 = 581643776.
    EXPECT_EQ(le64(superIndex, 40), 581643776u);
    EXPECT_EQ(Le32(superIndex, 48), 32256u);
    EXPECT_EQ(Le32(superIndex, 52), 2u);

    const auto first = bytesAt(path, 32768, 32256);
    EXPECT_EQ(Le32(first, 8 + 4), 4028u);
    EXPECT_EQ(le64(first, 8 + 12), 65024u);
    // Entry offsets are relative to the base offset 65024 and point past the 8-byte chunk header
    // at the frame data, hence the leading 8.
    EXPECT_EQ(Le32(first, 8 + 24 + 8 * 4027), 8 + 4027 * frameStep);
    EXPECT_EQ(Le32(first, 8 + 24 + 8 * 4027 + 4), 144000u);

    const auto second = bytesAt(path, 581643776, 8 + 24 + 16);
    EXPECT_EQ(Le32(second, 0), make_fourcc("ix00"));
    // The chunk keeps its full size with only two entries in use: 24 + 8 * 4028 = 32248, or 32256
    // with its own header.
    EXPECT_EQ(Le32(second, 4), 32248u);
    EXPECT_EQ(Le32(second, 8 + 4), 2u);
    EXPECT_EQ(le64(second, 8 + 12), 581643776u + 32256);
    EXPECT_EQ(Le32(second, 8 + 24), 8u);
    EXPECT_EQ(Le32(second, 8 + 32), 8u + frameStep);
    EXPECT_EQ(Le32(bytesAt(path, 581643776 + 32256, 4), 0), make_fourcc("00__"));

    EXPECT_EQ(videoPackets(path), 4030);
}

TEST(AVILarge, Type2FileOf13889FramesIndexesEveryChunk)
{
    ScratchDir dir;
    const fs::path path = dir / "t2.avi";
    const auto frame = realFrame();
    constexpr int frames = 13889;
    {
        AVI2File w(path.string());
        w.Init(0, 48000);
        for (int i = 0; i < frames; ++i) {
            w.WriteFrame(*frame);
        }
        w.WriteRIFF();
    }
    // One audio chunk and one video chunk, each with an 8-byte header: 151696 bytes a frame.
    const uint64_t step = 8 + 7680 + 8 + 144000;
    const uint64_t idx1 = 324 + frames * step;
    const auto index = bytesAt(path, idx1, 8 + 16 * 2 * frames);
    // Stops here if the file is too short, since the reads below index the vector up to its
    // expected end.
    ASSERT_EQ(index.size(), 8u + 16 * 2 * frames);
    EXPECT_EQ(fs::file_size(path), idx1 + index.size());
    EXPECT_EQ(Le32(index, 0), make_fourcc("idx1"));
    EXPECT_EQ(Le32(index, 4), 16u * 27778);
    // Mismatches are counted, so a systematic error gives one failure, not thousands.
    int wrong = 0;
    for (uint32_t k = 0; k < frames; ++k) {
        const size_t audio = 8 + 32 * k;
        const size_t video = audio + 16;
        // Index positions count from the start of the file: frame 1 has its audio at 152020 and
        // its video at 159708. The last one stays below 2^31, so the cast loses nothing.
        const uint32_t position = static_cast<uint32_t>(324 + k * step);
        wrong += Le32(index, audio) != make_fourcc("01wb") || Le32(index, audio + 4) != 0 ||
            Le32(index, audio + 8) != position || Le32(index, audio + 12) != 7680;
        wrong += Le32(index, video) != make_fourcc("00dc") || Le32(index, video + 4) != 0x10 ||
            Le32(index, video + 8) != position + 7688 || Le32(index, video + 12) != 144000;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(videoPackets(path), frames);
}
