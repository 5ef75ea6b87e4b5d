/*
 * Cuts a raw DV byte stream into frames and rejects input whose DIF block IDs do not fit their
 * position. Next() reads the smaller 525/60 size first, tops it up when the header says 625/50,
 * then checks the IDs, the length and the video system in that order. Position, frame count and
 * system are kept between calls for the error texts and the system check; an error leaves the last
 * two unchanged.
 */
#include "tools/vmdv2avi/dvstream.h"

#include "capture/dv/Frame.h"
#include "common/dv/dvformat.h"

namespace {

const char *systemName(int system)
{
    return system == 0 ? "625/50" : "525/60";
}

}  // namespace

std::string CheckBlockIds(const Frame &frame, int bytes)
{
    return CheckBlockIds(frame.data, bytes);
}

std::string CheckBlockIds(const unsigned char *frame, int bytes)
{
    // Only whole blocks are checked, so a cut-off last block is left to the length check in
    // Next(). With 80-byte blocks, 150 to a sequence, offset 12160 is sequence 1, block 2.
    for (int at = 0; at + dv::kDifBlockSize <= bytes; at += dv::kDifBlockSize) {
        const int sequence = at / dv::kDifSequenceSize;
        const int block = (at % dv::kDifSequenceSize) / dv::kDifBlockSize;
        const dv::DifBlockId &want = dv::kDifSequenceLayout[block];
        const unsigned char *id = frame + at;
        if ((id[0] >> 5) != want.section || (id[1] >> 4) != sequence || id[2] != want.number) {
            char text[160];
            std::snprintf(text, sizeof text,
                "block %d of DIF sequence %d has the ID %02x %02x %02x, not that of a DV frame",
                block, sequence, id[0], id[1], id[2]);
            return text;
        }
    }
    return {};
}

size_t DVStreamReader::ReadUpTo(unsigned char *to, size_t count)
{
    size_t got = 0;
    // Stops early only when fread gives 0, at the end of input or on an error; Next() asks
    // ferror() which it was.
    while (got < count) {
        const size_t n = std::fread(to + got, 1, count - got, input);
        if (n == 0) {
            break;
        }
        got += n;
    }
    position += static_cast<long long>(got);
    return got;
}

DVStreamReader::Result DVStreamReader::Fail(std::string text)
{
    message = std::move(text);
    return Result::Error;
}

DVStreamReader::Result DVStreamReader::Next(Frame &frame)
{
    const long long start = position;
    char where[96];
    std::snprintf(where, sizeof where, "at byte %lld (frame %lld): ", start, frames);

    size_t got = ReadUpTo(frame.data, Frame::kNtscFrameSize);
    if (got == 0 && !std::ferror(input)) {
        return Result::End;
    }
    // A 525/60 frame is complete at this point, and reading on would eat into the next one.
    if (got >= 4 && frame.IsPAL() && got == Frame::kNtscFrameSize) {
        got += ReadUpTo(frame.data + got, Frame::kPalFrameSize - Frame::kNtscFrameSize);
    }
    if (std::ferror(input)) {
        return Fail(std::string(where) + "read error");
    }
    const std::string badId = CheckBlockIds(frame, static_cast<int>(got));
    if (!badId.empty()) {
        return Fail(std::string(where) + "not a DV stream: " + badId);
    }
    // Fewer than 4 bytes cannot tell the system, so the smaller size is used for the message.
    const int expected = got >= 4 ? frame.GetFrameSize() : Frame::kNtscFrameSize;
    if (got < static_cast<size_t>(expected)) {
        char text[160];
        std::snprintf(text, sizeof text, "truncated last frame: %zu of %d bytes", got, expected);
        return Fail(std::string(where) + text);
    }
    const int frameSystem = frame.IsPAL() ? 0 : 1;
    if (system != -1 && frameSystem != system) {
        return Fail(std::string(where) + "the video system changes from " + systemName(system) +
            " to " + systemName(frameSystem));
    }
    system = frameSystem;
    frame.byte_count = expected;
    ++frames;
    return Result::Frame;
}
