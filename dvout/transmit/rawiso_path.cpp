#include "dvout/transmit/cip_packer.h"
#include "dvout/transmit/transmit_path.h"

#include <libraw1394/raw1394.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned char kCipTag = 1;  // tag of packets with a CIP header
constexpr unsigned char kSync = 0;
// The kernel ring holds eight frames (a third of a second of PAL): the
// program may be kept from running that long (a loaded machine, a slow
// disk) before the bus runs out of packets and the deck sees a break. A
// write blocks while the ring is full; a Stop drains what is in it.
constexpr unsigned int kRingFrames = 8;
constexpr unsigned int kRingPackets = kRingFrames * kPacketSlots;
// Wake-ups every 10 ms of bus time (8000 cycles a second).
constexpr int kIrqInterval = 80;
// The bus is given the stream once this many packets are queued (two frames
// of either system), so that it starts with that much in hand; a shorter
// stream is given to it when it is drained.
constexpr int kStartAfterPackets = 2 * kPacketSlots;
static_assert(kStartAfterPackets < static_cast<int>(kRingPackets));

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
        started_ = false;
        return true;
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
        return packetsQueued_ < kStartAfterPackets || start();
    }

    // The kernel copied the packets while they were queued.
    bool wait(int /*channel*/, int /*buffer*/) override { return true; }

    bool drain() override
    {
        if (packetsQueued_ == 0) {
            return true;
        }
        if (!start()) {
            return false;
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
        started_ = false;
        return true;
    }

private:
    // Starts the context on what is queued, once.
    bool start()
    {
        if (started_) {
            return true;
        }
        started_ = raw1394_iso_xmit_start(handle_, -1, 0) == 0;
        return started_;
    }

    raw1394handle_t handle_;
    std::vector<unsigned char> ring_;
    int packetsQueued_ = 0;
    bool started_ = false;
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
