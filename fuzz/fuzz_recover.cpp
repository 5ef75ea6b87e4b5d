// The frame chunk scanner of vmdv2avi --recover on any bytes: the frames it
// finds lie within the file, in order, without overlapping, each behind a
// chunk header of its type and length, each a whole DV frame of the first
// frame's video system.
#include "capture/dv/Frame.h"
#include "fuzz/fuzz_support.h"
#include "tools/vmdv2avi/dvstream.h"
#include "tools/vmdv2avi/recover.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const RecoveryScan scan = ScanFrameChunks(data, size);
    FUZZ_CHECK(scan.cutOff >= 0 && scan.otherSystem >= 0);
    FUZZ_CHECK(scan.frames.empty() || scan.type == 1 || scan.type == 2);
    auto frame = std::make_unique<Frame>();
    int64_t end = 0;
    for (const RecoveredFrame &found : scan.frames) {
        FUZZ_CHECK(found.size == scan.frames.front().size);
        FUZZ_CHECK(found.offset >= end + 8);
        FUZZ_CHECK(uint64_t(found.offset) + uint64_t(found.size) <= size);
        const unsigned char *header = data + found.offset - 8;
        FUZZ_CHECK(std::memcmp(header, scan.type == 1 ? "00__" : "00dc", 4) == 0);
        FUZZ_CHECK(uint32_t(header[4] | header[5] << 8 | header[6] << 16 |
                       uint32_t(header[7]) << 24) == uint32_t(found.size));
        std::memcpy(frame->data, data + found.offset, size_t(found.size));
        frame->byte_count = found.size;
        FUZZ_CHECK(frame->GetFrameSize() == found.size);
        FUZZ_CHECK(CheckBlockIds(*frame, found.size).empty());
        end = found.offset + found.size;
    }
    return 0;
}
