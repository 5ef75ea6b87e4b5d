#include "dvout/transmit/cip_packer.h"
#include "dvout/transmit/transmit_path.h"

#include <libraw1394/raw1394.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned char kCipTag = 1;  // tag of packets with a CIP header
constexpr unsigned char kSync = 0;
// The kernel ring holds as many packets as the two buffers: at most two
// frames are in flight, as with video1394's two-buffer ring, and a write
// blocks until the older frame has gone out.
constexpr unsigned int kRingPackets = kTransmitBufferCount * kPacketSlots;
// Wake-ups every 10 ms of bus time (8000 cycles a second).
constexpr int kIrqInterval = 80;
// Transmission begins once this many packets are queued. Every frame takes
// at least 250 packets, so the first frame of a file always reaches it, and
// a one-frame file goes out and drains.
constexpr int kPrebufferPackets = 160;
static_assert(kPrebufferPackets < kNtscFrameSize / kPacketPayloadSize);

class RawIsoPath final : public DVTransmitPath {
public:
    explicit RawIsoPath(raw1394handle_t handle)
        : handle_(handle), ring_(kTransmitBufferCount * kTransmitBufferSize)
    {
    }
    ~RawIsoPath() override
    {
        raw1394_iso_shutdown(handle_);
        raw1394_destroy_handle(handle_);
    }

    const char *name() const override { return "libraw1394 rawiso"; }
    int descriptor() const override { return raw1394_get_fd(handle_); }

    bool talk(int /*channel: fixed when the context was made*/) override
    {
        packetsQueued_ = 0;
        return raw1394_iso_xmit_start(handle_, -1, kPrebufferPackets) == 0;
    }

    unsigned char *mapRing() override { return ring_.data(); }

    // Hands the buffer's packets to the kernel, one per bus cycle, empty
    // packets included: they are what paces the stream.
    bool queue(int /*channel*/, int buffer, unsigned int *packetSizes) override
    {
        unsigned char *packetArea = ring_.data() + buffer * kTransmitBufferSize;
        for (int k = 0; k < kPacketSlots && packetSizes[k] != 0; ++k) {
            int result;
            do {
                result = raw1394_iso_xmit_write(
                    handle_, packetArea + k * kPacketSlotSize, packetSizes[k], kCipTag, kSync);
            } while (result != 0 && errno == EINTR);
            if (result != 0) {
                return false;
            }
            ++packetsQueued_;
        }
        return true;
    }

    // The kernel copied the packets while they were queued.
    bool wait(int /*channel*/, int /*buffer*/) override { return true; }

    bool drain() override
    {
        // Below the prebuffer nothing was started, and a sync would wait for
        // ever; whole frames always reach it (see kPrebufferPackets).
        if (packetsQueued_ < kPrebufferPackets) {
            return true;
        }
        int result;
        do {
            result = raw1394_iso_xmit_sync(handle_);
        } while (result != 0 && errno == EINTR);
        return result == 0;
    }

    void unmapRing() override { }

    bool untalk(int /*channel*/) override
    {
        raw1394_iso_stop(handle_);
        return true;
    }

private:
    raw1394handle_t handle_;
    std::vector<unsigned char> ring_;
    int packetsQueued_ = 0;
};

std::string describeErrno(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

// Everything that needs the rights of the program's start (the handle, the
// port and the isochronous context, which opens the local node's device
// file) is done here, before the privilege drop; a transmission then only
// starts and stops the context.
std::unique_ptr<DVTransmitPath> openRawIsoPath(int port, int channel, std::string &why)
{
    raw1394handle_t handle = raw1394_new_handle();
    if (handle == nullptr) {
        why = describeErrno("raw1394_new_handle");
        return nullptr;
    }
    const int ports = raw1394_get_port_info(handle, nullptr, 0);
    if (ports <= port) {
        why = ports < 0 ? describeErrno("raw1394_get_port_info")
                        : "no IEEE 1394 port " + std::to_string(port);
        raw1394_destroy_handle(handle);
        return nullptr;
    }
    if (raw1394_set_port(handle, port) != 0) {
        why = describeErrno("raw1394_set_port");
        raw1394_destroy_handle(handle);
        return nullptr;
    }
    if (raw1394_iso_xmit_init(handle, nullptr, kRingPackets, kDataPacketSize,
            static_cast<unsigned char>(channel), RAW1394_ISO_SPEED_100, kIrqInterval) != 0) {
        why = describeErrno("raw1394_iso_xmit_init");
        raw1394_destroy_handle(handle);
        return nullptr;
    }
    return std::make_unique<RawIsoPath>(handle);
}
