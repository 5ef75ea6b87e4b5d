// The import layer on an OpenDML file past 1 GB (a second RIFF 'AVIX' list
// with its own indexes) as ffmpeg writes it: 160 rounds of 50 source frames.
// The file is made for the test and removed afterwards.
#include "platform/aviimport.h"

#include "tests/platform/dv_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace dvfixtures;

namespace {

struct RemoveOnExit {
    ~RemoveOnExit() { std::filesystem::remove(path); }
    std::string path;
};

TEST(ImportLarge, OpenDmlFileOverOneGigabyte)
{
    auto pal = dvFrames(palDv());
    ASSERT_EQ(pal.size(), 50u);
    std::string path = (fixtureDir() / ("opendml.avi." + std::to_string(getpid()))).string();
    RemoveOnExit removal {path};
    std::string command = "ffmpeg -nostdin -v error -y -stream_loop 159 -i '" + palDv() +
        "' -c copy -f avi '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_GT(std::filesystem::file_size(path), uintmax_t(1) << 30);

    ImportRecord record;
    ASSERT_NE(importOpen(path.c_str(), &record) & 0xFF, 0);
    EXPECT_EQ(record.height, 576);
    EXPECT_EQ(importFrameCount(record.frameSource), 8000)
        << "from the OpenDML indexes of both RIFFs";
    std::vector<uint8_t> buffer(IMPORT_PAL_FRAME_SIZE);
    int count = 0;
    while (loadRawDVFrameData(record.frameSource, buffer.data(), count) == IMPORT_PAL_FRAME_SIZE) {
        ASSERT_EQ(std::memcmp(buffer.data(), pal[count % 50].data(), IMPORT_PAL_FRAME_SIZE), 0)
            << count;
        ++count;
    }
    EXPECT_EQ(count, 8000);
    // Jumps across the 1 GB boundary (near frame 7460) in both directions.
    for (int index : {7999, 12, 7460, 7461, 7000, 1, 7998}) {
        ASSERT_EQ(
            loadRawDVFrameData(record.frameSource, buffer.data(), index), IMPORT_PAL_FRAME_SIZE)
            << index;
        ASSERT_EQ(std::memcmp(buffer.data(), pal[index % 50].data(), IMPORT_PAL_FRAME_SIZE), 0)
            << index;
    }
    EXPECT_LT(loadRawDVFrameData(record.frameSource, buffer.data(), 8000), IMPORT_NTSC_FRAME_SIZE);
    importClose(&record);
}

}  // namespace
