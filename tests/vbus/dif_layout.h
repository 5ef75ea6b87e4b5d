// The DIF block IDs of a frame as a real stream orders them: per sequence 1
// header, 2 subcode, 3 VAUX, then 9 times 1 audio and 15 video blocks; and
// the header's system flag. The other bytes stay as they are.
#pragma once

#include <cstddef>
#include <cstdint>

inline void layDifBlockIds(std::uint8_t *frame, bool pal)
{
    std::size_t at = 0;
    auto block = [&](int section, int sequence, int number) {
        frame[at] = std::uint8_t(section << 5 | 0x1F);
        frame[at + 1] = std::uint8_t(sequence << 4 | 0x07);
        frame[at + 2] = std::uint8_t(number);
        at += 80;
    };
    for (int seq = 0; seq < (pal ? 12 : 10); ++seq) {
        block(0, seq, 0);
        block(1, seq, 0);
        block(1, seq, 1);
        for (int i = 0; i < 3; ++i)
            block(2, seq, i);
        for (int a = 0; a < 9; ++a) {
            block(3, seq, a);
            for (int v = 0; v < 15; ++v)
                block(4, seq, a * 15 + v);
        }
    }
    frame[3] = pal ? 0xBF : 0x3F;
}
