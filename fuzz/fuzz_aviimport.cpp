// The AVI import layer on any file: opening either fails cleanly or gives a
// DV frame source whose frames read the same in order and by seeking.
#include "fuzz/fuzz_support.h"
#include "platform/aviimport.h"

#include <cstring>
#include <vector>

namespace {

fuzz::InputFile *input;
constexpr int kFramesRead = 16;

bool isFrameSize(int n)
{
    return n == IMPORT_PAL_FRAME_SIZE || n == IMPORT_NTSC_FRAME_SIZE;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    input = new fuzz::InputFile;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input->Write(data, size);
    ImportRecord record;
    if ((importOpen(input->Path().c_str(), &record) & 0xFF) == 0) {
        importClose(&record);
        return 0;
    }
    FUZZ_CHECK(record.width == 720);
    FUZZ_CHECK(record.height == 576 || record.height == 480);
    std::vector<std::vector<unsigned char>> inOrder;
    std::vector<unsigned char> buffer(IMPORT_PAL_FRAME_SIZE);
    for (int i = 0; i < kFramesRead; ++i) {
        const int got = loadRawDVFrameData(record.frameSource, buffer.data(), i);
        FUZZ_CHECK(got == 0 || isFrameSize(got));
        if (got == 0) {
            break;
        }
        inOrder.emplace_back(buffer.begin(), buffer.begin() + got);
    }
    // Back to each frame by seeking, last first: the same bytes, or none
    // when the layer finds that a damaged file's seek did not land on it.
    for (int i = static_cast<int>(inOrder.size()) - 1; i >= 0; --i) {
        const int got = loadRawDVFrameData(record.frameSource, buffer.data(), i);
        if (got == 0) {
            continue;
        }
        FUZZ_CHECK(got == static_cast<int>(inOrder[static_cast<size_t>(i)].size()));
        FUZZ_CHECK(std::memcmp(buffer.data(), inOrder[static_cast<size_t>(i)].data(),
                       static_cast<size_t>(got)) == 0);
    }
    FUZZ_CHECK(loadRawDVFrameData(record.frameSource, buffer.data(), -1) == 0);
    importClose(&record);
    return 0;
}
