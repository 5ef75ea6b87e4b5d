// The import layer on a type-1 file of the capture program's own writer past
// 1 GB: 7600 PAL frames, so several standard indexes and more than one RIFF
// list. Made for the test and removed afterwards.
#include "platform/aviimport.h"

#include "capture/dv/Frame.h"
#include "capture/riff/avi.h"
#include "tests/platform/dv_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace dvfixtures;

namespace {

// Writes 7600 frames through AVI1File, cycling through 50 source frames, then reads them back
// through the import layer and compares every one byte for byte. The writer is finished with
// WriteRIFF and destroyed before the file is opened for reading. Frame i must equal pal[i % 50],
// both in the sequential pass and in the jumps after it.
TEST(ImportLarge, OurTypeOneFileOverOneGigabyte)
{
    auto pal = dvFrames(palDv());
    ASSERT_EQ(pal.size(), 50u);
    const int count = 7600;
    std::string path = (fixtureDir() / ("ours-large.avi." + std::to_string(getpid()))).string();
    struct RemoveOnExit {
        ~RemoveOnExit() { std::filesystem::remove(path); }
        std::string path;
    } removal {path};
    {
        auto frame = std::make_unique<Frame>();
        AVI1File file(path);
        file.Init(0, 48000);
        for (int i = 0; i < count; ++i) {
            std::memcpy(frame->data, pal[i % 50].data(), IMPORT_PAL_FRAME_SIZE);
            frame->byte_count = IMPORT_PAL_FRAME_SIZE;
            file.WriteFrame(*frame);
        }
        file.WriteRIFF();
    }
    ASSERT_GT(std::filesystem::file_size(path), uintmax_t(1) << 30);

    ImportRecord record;
    ASSERT_NE(importOpen(path.c_str(), &record) & 0xFF, 0);
    EXPECT_EQ(record.height, 576);
    std::vector<uint8_t> buffer(IMPORT_PAL_FRAME_SIZE);
    int read = 0;
    while (loadRawDVFrameData(record.frameSource, buffer.data(), read) == IMPORT_PAL_FRAME_SIZE) {
        ASSERT_EQ(std::memcmp(buffer.data(), pal[read % 50].data(), IMPORT_PAL_FRAME_SIZE), 0)
            << read;
        ++read;
    }
    // The loop stops at the first read that is not a full frame, so this catches both a file that
    // ends early and one that yields extra frames.
    EXPECT_EQ(read, count);
    // Frame data alone reaches 2^30 bytes inside frame 7456 (2^30 / 144000 is about 7456.5), so
    // the 7455, 7456 pair sits next to that mark.
    for (int index : {count - 1, 4028, 4029, 3, 7455, 7456, 100, 5000}) {
        ASSERT_EQ(
            loadRawDVFrameData(record.frameSource, buffer.data(), index), IMPORT_PAL_FRAME_SIZE)
            << index;
        ASSERT_EQ(std::memcmp(buffer.data(), pal[index % 50].data(), IMPORT_PAL_FRAME_SIZE), 0)
            << index;
    }
    importClose(&record);
}

}  // namespace
