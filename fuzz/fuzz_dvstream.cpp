// vmdv2avi's stream reader on any bytes: it takes frames only while they are
// whole DV frames of one video system, ends cleanly exactly at a frame
// boundary, and otherwise stops with a message.
#include "capture/dv/Frame.h"
#include "fuzz/fuzz_support.h"
#include "tools/vmdv2avi/dvstream.h"

#include <cstdio>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;  // fmemopen wants at least one byte
    }
    std::FILE *input = ::fmemopen(const_cast<uint8_t *>(data), size, "rb");
    FUZZ_CHECK(input != nullptr);
    auto frame = std::make_unique<Frame>();
    DVStreamReader reader(input);
    size_t consumed = 0;
    int firstSize = 0;
    DVStreamReader::Result result;
    while ((result = reader.Next(*frame)) == DVStreamReader::Result::Frame) {
        const int frameSize = frame->GetFrameSize();
        FUZZ_CHECK(frame->byte_count == frameSize);
        FUZZ_CHECK(CheckBlockIds(*frame, frameSize).empty());
        FUZZ_CHECK(firstSize == 0 || frameSize == firstSize);
        firstSize = frameSize;
        consumed += static_cast<size_t>(frameSize);
        FUZZ_CHECK(consumed <= size);
    }
    FUZZ_CHECK(
        static_cast<size_t>(reader.FramesRead()) * static_cast<size_t>(firstSize) == consumed);
    if (result == DVStreamReader::Result::End) {
        FUZZ_CHECK(consumed == size);
    } else {
        FUZZ_CHECK(!reader.error().empty());
    }
    std::fclose(input);
    return 0;
}
