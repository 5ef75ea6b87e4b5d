// A receiver of the simulated camcorder's stream written with the real
// libraw1394 API (through the double): it puts frames together by the IDs
// of their DIF blocks and tells the data packets lost by the data block
// counter. For the bus tests of dvcamsim.
#pragma once

#include "vbus/dvcamsim/camsim_fixture.h"

#include <libraw1394/raw1394.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vbustest {

using velmora::camsim::CamSim;
using velmora::camsim::State;
using Bytes = std::vector<std::uint8_t>;

// Where a DIF block goes in its frame, by its ID: per sequence 1 header,
// 2 subcode, 3 VAUX, then 9 × (1 audio, 15 video) blocks of 80 bytes.
inline long blockPosition(const std::uint8_t *id)
{
    const int section = id[0] >> 5, sequence = id[1] >> 4, number = id[2];
    const long base = 12000L * sequence;
    switch (section) {
    case 0:
        return base;
    case 1:
        return base + 80L * (1 + number);
    case 2:
        return base + 80L * (3 + number);
    case 3:
        return base + 80L * (6 + 16 * number);
    case 4:
        return base + 80L * (7 + number + number / 15);
    default:
        return -1;
    }
}

struct ReceivedFrame {
    Bytes bytes;                  // blocks placed by their IDs; zeros where none came
    std::uint32_t sequences = 0;  // bit s: some block of sequence s came
    int dataPackets = 0;
};

// Receives channel 63 and puts frames together by their blocks' IDs; a
// header block of sequence 0 starts a frame.
class Receiver {
public:
    Receiver()
    {
        handle = raw1394_new_handle();
        if (!handle || raw1394_set_port(handle, 0) < 0)
            return;
        raw1394_set_userdata(handle, this);
        ok = raw1394_iso_recv_init(handle, &Receiver::onPacket, 2000, 488, 63,
                 RAW1394_DMA_PACKET_PER_BUFFER, 64) == 0 &&
            raw1394_iso_recv_start(handle, -1, -1, 0) == 0;
    }
    ~Receiver()
    {
        if (handle) {
            raw1394_iso_shutdown(handle);
            raw1394_destroy_handle(handle);
        }
    }

    // Takes packets until the camcorder has stopped and all it sent came.
    void receiveUntilStopped(const CamSim &sim)
    {
        pollfd p {raw1394_get_fd(handle), POLLIN, 0};
        for (bool stopped = false;;) {
            while (poll(&p, 1, stopped ? 200 : 100) == 1)
                ASSERT_EQ(raw1394_loop_iterate(handle), 0) << std::strerror(errno);
            if (stopped)
                return;
            State state = sim.state();
            stopped = state.transport == "stopped" && state.queuedBytes == 0;
        }
    }

    raw1394handle_t handle = nullptr;
    bool ok = false;
    std::vector<ReceivedFrame> frames;
    std::vector<long> lostDataPackets;  // numbered from 1, told by the data block counter
    long packets = 0;
    long badPackets = 0;

private:
    static raw1394_iso_disposition onPacket(raw1394handle_t h, unsigned char *data,
        unsigned int len, unsigned char, unsigned char, unsigned char, unsigned int, unsigned int)
    {
        static_cast<Receiver *>(raw1394_get_userdata(h))->packet(data, len);
        return RAW1394_ISO_OK;
    }

    void packet(const std::uint8_t *p, unsigned len)
    {
        ++packets;
        if (len != 8 && len != 488) {
            ++badPackets;
            return;
        }
        // The counter of any packet is the number of data packets sent before
        // the next data packet: a jump tells how many were lost.
        long gap = std::uint8_t(p[3] - nextDbc_);
        for (long i = 1; i <= gap; ++i)
            lostDataPackets.push_back(dataIndex_ + i);
        dataIndex_ += gap;
        nextDbc_ = p[3];
        if (len == 8)
            return;
        ++dataIndex_;
        ++nextDbc_;
        const std::uint8_t *blocks = p + 8;
        // A header block starts a sequence; one of sequence 0, or of a
        // sequence before the latest one (the frame's first sequences were
        // lost), starts a frame.
        const int sequence = blocks[1] >> 4;
        if (blocks[0] >> 5 == 0 && (frames.empty() || sequence == 0 || sequence <= lastSequence_)) {
            frames.emplace_back();
            frames.back().bytes.assign((blocks[3] & 0x80) ? 144000 : 120000, 0);
        }
        if (frames.empty())
            return;
        ReceivedFrame &frame = frames.back();
        ++frame.dataPackets;
        lastSequence_ = sequence;
        for (int b = 0; b < 6; ++b) {
            const std::uint8_t *block = blocks + 80 * b;
            long at = blockPosition(block);
            if (at < 0 || std::size_t(at) + 80 > frame.bytes.size()) {
                ++badPackets;
                continue;
            }
            std::memcpy(frame.bytes.data() + at, block, 80);
            frame.sequences |= 1u << (block[1] >> 4);
        }
    }

    std::uint8_t nextDbc_ = 0;
    long dataIndex_ = 0;
    int lastSequence_ = -1;
};

}  // namespace vbustest
