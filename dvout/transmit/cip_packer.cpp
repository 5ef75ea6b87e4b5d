#include "dvout/transmit/cip_packer.h"

#include <cstring>

namespace {

// A 625/50 frame on the bus: 8000 cycles a second, 25 frames of 300 data
// packets, so one cycle in 16 stays empty.
constexpr std::uint32_t kPalEmptyNumerator = 1;
constexpr std::uint32_t kPalEmptyDenominator = 16;
// 525/60 at 29.97 frames a second: 250 data packets per frame leave
// 2436 empty cycles in every 38400.
constexpr std::uint32_t kNtscEmptyNumerator = 2436;
constexpr std::uint32_t kNtscEmptyDenominator = 38400;

void fixPacingRatio(CipPacing &pacing, bool pal)
{
    pacing.cip_n = pal ? kPalEmptyNumerator : kNtscEmptyNumerator;
    pacing.cip_d = pal ? kPalEmptyDenominator : kNtscEmptyDenominator;
    pacing.cip_counter = pacing.cip_n;
}

// Advances the pacing by one bus cycle and says whether that cycle's packet
// is an empty one. `mustCarryData` is set when every slot left in the buffer
// is needed for the frame's remaining data (only possible when a 625/50
// frame is paced at the 525/60 ratio): the empty packet then waits for the
// next frame instead of cutting this one short.
bool nextPacketIsEmpty(CipPacing &pacing, bool mustCarryData)
{
    pacing.cip_counter += pacing.cip_n;
    if (pacing.cip_counter <= pacing.cip_d) {
        return false;
    }
    if (mustCarryData) {
        pacing.cip_counter -= pacing.cip_n;
        return false;
    }
    pacing.cip_counter -= pacing.cip_d;
    return true;
}

}  // namespace

CipPacing &processCipPacing()
{
    static CipPacing pacing;
    return pacing;
}

bool isPalFrame(const unsigned char *frame)
{
    return dv::isPalFrame(frame);
}

int frameSizeOf(const unsigned char *frame)
{
    return dv::frameSizeOf(dv::isPalFrame(frame));
}

void writeCipHeader(unsigned char *packet, std::uint8_t dataBlockCount, bool pal)
{
    packet[0] = 0x01;               // source node ID
    packet[1] = 0x78;               // data block size: 120 quadlets
    packet[2] = 0x00;               // FN 0, QPC 0, SPH 0
    packet[3] = dataBlockCount;     // DBC
    packet[4] = 0x80;               // EOH 1, FMT 0 (DVCR)
    packet[5] = pal ? 0x80 : 0x00;  // FDF: 50/60 bit, STYPE 0 (SD)
    packet[6] = 0xFF;               // SYT: no time stamp
    packet[7] = 0xFF;
}

int packFrame(
    CipPacing &pacing, const unsigned char *frame, unsigned char *buffer, unsigned int *packetSizes)
{
    const bool pal = dv::isPalFrame(frame);
    const int frameSize = dv::frameSizeOf(pal);
    if (pacing.cip_counter == 0) {
        fixPacingRatio(pacing, pal);
    }

    int slot = 0;
    int offset = 0;
    while (offset < frameSize && slot < kPacketSlots) {
        const int dataPacketsLeft = (frameSize - offset) / kPacketPayloadSize;
        const bool empty = nextPacketIsEmpty(pacing, dataPacketsLeft >= kPacketSlots - slot);
        unsigned char *packet = buffer + slot * kPacketSlotSize;
        writeCipHeader(packet, pacing.continuity_counter, pal);
        if (empty) {
            packetSizes[slot] = kEmptyPacketSize;
        } else {
            ++pacing.continuity_counter;
            std::memcpy(packet + kCipHeaderSize, frame + offset, kPacketPayloadSize);
            offset += kPacketPayloadSize;
            packetSizes[slot] = kDataPacketSize;
        }
        ++slot;
    }
    packetSizes[slot] = 0;
    return slot;
}
