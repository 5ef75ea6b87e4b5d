#include "tools/vmdv2avi/recover.h"

#include "common/dv/dvformat.h"
#include "tools/vmdv2avi/dvstream.h"

#include <cstring>

namespace {

constexpr size_t kChunkHeader = 8;

uint32_t le32(const unsigned char *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The type a chunk code stands for: 1 for "00__", 2 for "00dc", else 0.
int typeOfCode(const unsigned char *p)
{
    if (p[0] != '0' || p[1] != '0') {
        return 0;
    }
    if (p[2] == '_' && p[3] == '_') {
        return 1;
    }
    if (p[2] == 'd' && p[3] == 'c') {
        return 2;
    }
    return 0;
}

bool isFrameLength(uint32_t length)
{
    return length == dv::kPalFrameSize || length == dv::kNtscFrameSize;
}

}  // namespace

RecoveryScan ScanFrameChunks(const unsigned char *data, size_t size)
{
    RecoveryScan scan;
    int frameSize = 0;  // of the first frame found: the file's video system
    size_t at = 0;
    while (at + kChunkHeader <= size) {
        const void *next = std::memchr(data + at, '0', size - kChunkHeader + 1 - at);
        if (next == nullptr) {
            break;
        }
        at = static_cast<size_t>(static_cast<const unsigned char *>(next) - data);
        const int type = typeOfCode(data + at);
        const uint32_t length = le32(data + at + 4);
        if (type == 0 || (scan.type != 0 && type != scan.type) || !isFrameLength(length)) {
            ++at;
            continue;
        }
        const size_t start = at + kChunkHeader;
        if (size - start < length) {
            ++scan.cutOff;  // runs past the end of the file
            ++at;
            continue;
        }
        // Checked where it lies: no copy of the frame.
        if (dv::frameSizeOf(dv::isPalFrame(data + start)) != static_cast<int>(length) ||
            !CheckBlockIds(data + start, static_cast<int>(length)).empty()) {
            ++scan.cutOff;  // damaged, or another write overlaid it
            ++at;
            continue;
        }
        scan.type = type;
        if (frameSize == 0) {
            frameSize = static_cast<int>(length);
        }
        if (static_cast<int>(length) == frameSize) {
            scan.frames.push_back({static_cast<int64_t>(start), static_cast<int>(length)});
        } else {
            ++scan.otherSystem;
        }
        at = start + length;
    }
    return scan;
}
