// Packing of DV frames into isochronous packets with a CIP header
// (IEC 61883-1 common isochronous packet, IEC 61883-2 SD-DVCR data),
// laid out in the transmit buffers that the bus transports take.
//
// One buffer carries one frame: 320 packet slots of 512 bytes, each slot
// holding either a data packet (8-byte CIP header + six 80-byte DIF blocks)
// or an empty packet (the header alone). Empty packets pace the stream: one
// bus cycle carries one packet, so the ratio of empty to data packets sets
// the frame rate on the bus.
#pragma once

#include "common/dv/dvformat.h"

#include <cstdint>

inline constexpr int kTransmitBufferCount = 2;
inline constexpr int kTransmitBufferSize = 163840;
inline constexpr int kPacketSlotSize = 512;
inline constexpr int kPacketSlots = kTransmitBufferSize / kPacketSlotSize;  // 320
inline constexpr int kPacketSizeEntries = kPacketSlots + 1;                 // list ends with 0

using dv::kCipHeaderSize;
using dv::kDataPacketSize;
using dv::kPacketPayloadSize;  // six DIF blocks
inline constexpr int kEmptyPacketSize = kCipHeaderSize;

using dv::kNtscFrameSize;  // 525/60: 10 DIF sequences
using dv::kPalFrameSize;   // 625/50: 12 DIF sequences

// Pacing and data block count of the stream. The transmitter keeps one of
// these for the whole process, so that the empty-packet rhythm and the DBC
// run on from frame to frame and from file to file.
struct CipPacing {
    std::uint8_t continuity_counter = 0;  // DBC of the next data packet
    std::uint32_t cip_counter = 0;        // accumulator; 0 until the first frame
    std::uint32_t cip_n = 0;              // empty packets ...
    std::uint32_t cip_d = 0;              // ... per this many packets
};

// The pacing state every transmission of the process shares.
CipPacing &processCipPacing();

// Bit 7 of byte 3 (the header DIF block's system flag): set for 625/50.
bool isPalFrame(const unsigned char *frame);
int frameSizeOf(const unsigned char *frame);

// Writes the eight CIP header bytes of a DV packet.
void writeCipHeader(unsigned char *packet, std::uint8_t dataBlockCount, bool pal);

// Packs one frame into `buffer` (kTransmitBufferSize bytes) and lists the
// packet lengths in `packetSizes` (kPacketSizeEntries entries), ending the
// list with 0. The first frame packed with a fresh `pacing` fixes its ratio:
// 1 empty packet in 16 for 625/50, 2436 in 38400 for 525/60. Returns the
// number of packets written.
int packFrame(CipPacing &pacing, const unsigned char *frame, unsigned char *buffer,
    unsigned int *packetSizes);
