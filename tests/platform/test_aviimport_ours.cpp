// The import layer reading the capture program's own type-1 and type-2 files,
// written here with AVI1File and AVI2File from ffmpeg-made DV frames.
#include "platform/aviimport.h"

#include "capture/dv/Frame.h"
#include "capture/riff/avi.h"
#include "tests/platform/dv_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

using namespace dvfixtures;

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// Writes DV frames with the program's own AVI writers and checks that the import layer returns
// them unchanged, in order, scattered and past the end. This helper makes a finished file for the
// parameterised test: the size of the first frame picks the system for all of them, and the writer
// is destroyed on return, before the caller opens the path. The caller removes the file. The last
// test writes its own files, because it must leave out WriteRIFF.
std::string writeOurs(bool typeOne, const Frames &frames, const std::string &name)
{
    std::string path = (fixtureDir() / (name + "." + std::to_string(getpid()))).string();
    const bool pal = frames[0].size() == size_t(kPalFrameSize);
    auto frame = std::make_unique<Frame>();
    std::unique_ptr<AVIFile> file;
    if (typeOne)
        file = std::make_unique<AVI1File>(path);
    else
        file = std::make_unique<AVI2File>(path);
    file->Init(pal ? 0 : 1, 48000);
    for (const auto &bytes : frames) {
        std::memcpy(frame->data, bytes.data(), bytes.size());
        frame->byte_count = int32_t(bytes.size());
        file->WriteFrame(*frame);
    }
    file->WriteRIFF();
    return path;
}

struct Case {
    const char *name;
    bool typeOne;
    // Held as a function so that the DV fixture is asked for when the test runs, not while the
    // static table is being initialised.
    std::function<std::string()> dv;
    int height;
};

const Case kCases[] = {
    {"type1_pal", true, palDv, 576},
    {"type1_ntsc", true, ntscDv, 480},
    {"type2_pal", false, palDv, 576},
    {"type2_ntsc", false, ntscDv, 480},
};

class ImportOurFiles : public testing::TestWithParam<Case> { };

TEST_P(ImportOurFiles, EveryFrameInOrderAndScattered)
{
    Frames source = dvFrames(GetParam().dv());
    const int n = int(source.size());
    std::string path =
        writeOurs(GetParam().typeOne, source, std::string("ours-") + GetParam().name + ".avi");
    {
        ImportRecord record;
        ASSERT_NE(importOpen(path.c_str(), &record) & 0xFF, 0);
        EXPECT_EQ(record.width, 720);
        EXPECT_EQ(record.height, GetParam().height);
        std::vector<uint8_t> buffer(IMPORT_PAL_FRAME_SIZE);
        // An ASSERT inside this lambda leaves only the lambda, so the remaining indexes are still
        // checked. From n upwards the result must be smaller than even an NTSC frame, so no full
        // frame can be reported there.
        auto check = [&](int index) {
            int got = loadRawDVFrameData(record.frameSource, buffer.data(), index);
            if (index >= n) {
                EXPECT_LT(got, IMPORT_NTSC_FRAME_SIZE) << index;
                return;
            }
            ASSERT_EQ(got, int(source[index].size())) << index;
            EXPECT_EQ(std::memcmp(buffer.data(), source[index].data(), source[index].size()), 0)
                << index;
        };
        // Runs to n inclusive, so the first index past the end is tried straight after the last
        // frame.
        for (int i = 0; i <= n; ++i)
            check(i);
        // Steps of 23 modulo n jump back and forth: with 50 frames the order starts 11, 34, 7, 30,
        // 3. Each frame comes up once as long as n is not a multiple of 23.
        for (int k = 0; k < n; ++k)
            check((k * 23 + 11) % n);
        // The index n + 3 comes before two valid ones, to show that a failed read does not spoil
        // the next.
        for (int index : {n - 1, 0, n + 3, 1, n / 2})
            check(index);
        importClose(&record);
    }
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Writers, ImportOurFiles, testing::ValuesIn(kCases),
    [](const auto &info) { return std::string(info.param.name); });

// A capture that ends without WriteRIFF (the program was killed) leaves a
// file whose headers were brought up to date once a second: it opens, and
// every frame up to the last update reads back as written.
TEST(ImportOurUnfinishedFiles, ReadUpToTheirLastHeaderUpdate)
{
    Frames source = dvFrames(palDv());
    const int written = 40;
    const int updated = 25;  // one second of 625/50
    ASSERT_GE(int(source.size()), written);
    for (bool typeOne : {true, false}) {
        SCOPED_TRACE(typeOne ? "type 1" : "type 2");
        std::string path = (fixtureDir() / ("unfinished.avi." + std::to_string(getpid()))).string();
        {
            auto frame = std::make_unique<Frame>();
            std::unique_ptr<AVIFile> file;
            if (typeOne)
                file = std::make_unique<AVI1File>(path);
            else
                file = std::make_unique<AVI2File>(path);
            file->Init(0, 48000);
            // Fifteen frames follow the 25 that one second holds. Nothing is asserted about those,
            // since no header update is expected to cover them.
            for (int i = 0; i < written; ++i) {
                std::memcpy(frame->data, source[i].data(), source[i].size());
                frame->byte_count = int32_t(source[i].size());
                file->WriteFrame(*frame);
            }
        }
        ImportRecord record;
        ASSERT_NE(importOpen(path.c_str(), &record) & 0xFF, 0);
        std::vector<uint8_t> buffer(IMPORT_PAL_FRAME_SIZE);
        for (int i = 0; i < updated; ++i) {
            ASSERT_EQ(loadRawDVFrameData(record.frameSource, buffer.data(), i), kPalFrameSize) << i;
            EXPECT_EQ(std::memcmp(buffer.data(), source[i].data(), source[i].size()), 0) << i;
        }
        importClose(&record);
        std::filesystem::remove(path);
    }
}

}  // namespace
