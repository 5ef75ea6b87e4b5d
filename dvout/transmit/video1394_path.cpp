/*
 * Sends packed frames through the video1394 device: frames are written into a ring mapped from it,
 * and ioctl requests queue the buffers and wait for them. The opener keeps the descriptor off 0
 * and hands it to the path, which closes it on destruction. A talk has to come before queue, wait
 * and untalk, because it finds out which request numbers the driver takes and fills the setup that
 * untalk sends again.
 */
#include "dvout/transmit/cip_packer.h"
#include "dvout/transmit/transmit_path.h"
#include "platform/video1394.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr unsigned int kRingBytes = kTransmitBufferCount * kTransmitBufferSize;

// Drivers that only know the encoded request numbers refuse the plain
// ones with EINVAL or ENOTTY.
bool refusedAsUnknownRequest(int error)
{
    return error == EINVAL || error == ENOTTY;
}

class Video1394Path final : public DVTransmitPath {
public:
    Video1394Path(const Video1394Calls &calls, int fd) : calls_(calls), fd_(fd) { }
    ~Video1394Path() override
    {
        // Harmless if the ring is already unmapped, since unmapRing clears the pointer.
        unmapRing();
        calls_.close(fd_);
    }

    const char *name() const override { return "video1394"; }
    int descriptor() const override { return fd_; }

    bool talk(int channel) override
    {
        setup_ = {};
        setup_.channel = channel;
        setup_.sync_tag = 0;
        setup_.nb_buffers = kTransmitBufferCount;
        setup_.buf_size = kTransmitBufferSize;
        // The spacing of the slots, not a packet's length: a data packet fills 8 + 480 = 488 of
        // the 512 bytes, and queue passes the real lengths.
        setup_.packet_size = kPacketSlotSize;
        setup_.fps = 0;
        setup_.syt_offset = 0;
        setup_.flags = VIDEO1394_VARIABLE_PACKET_SIZE;
        if (calls_.ioctl(fd_, VIDEO1394_TALK_CHANNEL, &setup_) == 0) {
            encodedRequests_ = false;
            return true;
        }
        // Any other error is final and leaves errno for the caller; only a refused number is worth
        // a second try with the same setup.
        if (!refusedAsUnknownRequest(errno)) {
            return false;
        }
        encodedRequests_ = true;
        return calls_.ioctl(fd_, VIDEO1394_IOC_TALK_CHANNEL, &setup_) == 0;
    }

    unsigned char *mapRing() override
    {
        void *ring = calls_.mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        // mmap reports failure as MAP_FAILED, not null; ring_ is left alone so that this value is
        // never unmapped.
        if (ring == MAP_FAILED) {
            return nullptr;
        }
        ring_ = static_cast<unsigned char *>(ring);
        return ring_;
    }

    bool queue(int channel, int buffer, unsigned int *packetSizes) override
    {
        video1394_queue_variable record {};
        record.channel = static_cast<unsigned int>(channel);
        record.buffer = static_cast<unsigned int>(buffer);
        record.packet_sizes = packetSizes;
        return calls_.ioctl(fd_,
                   request(VIDEO1394_TALK_QUEUE_BUFFER, VIDEO1394_IOC_TALK_QUEUE_BUFFER),
                   &record) == 0;
    }

    bool wait(int channel, int buffer) override
    {
        video1394_wait record {};
        record.channel = static_cast<unsigned int>(channel);
        record.buffer = static_cast<unsigned int>(buffer);
        int result;
        // A signal may interrupt the wait before the buffer is free, so EINTR asks again instead
        // of failing.
        do {
            result = calls_.ioctl(
                fd_, request(VIDEO1394_TALK_WAIT_BUFFER, VIDEO1394_IOC_TALK_WAIT_BUFFER), &record);
        } while (result != 0 && errno == EINTR);
        return result == 0;
    }

    // The driver has sent a buffer when its wait request returns; waiting
    // for the buffers still queued is the whole drain.
    bool drain() override { return true; }

    void unmapRing() override
    {
        if (ring_ != nullptr) {
            calls_.munmap(ring_, kRingBytes);
            ring_ = nullptr;
        }
    }

    bool untalk(int channel) override
    {
        setup_.channel = channel;
        return calls_.ioctl(fd_, request(VIDEO1394_UNTALK_CHANNEL, VIDEO1394_IOC_UNTALK_CHANNEL),
                   &setup_) == 0;
    }

private:
    // The numbering the driver accepted for the talk request.
    unsigned long request(unsigned long plain, unsigned long encoded) const
    {
        return encodedRequests_ ? encoded : plain;
    }

    Video1394Calls calls_;
    int fd_;
    bool encodedRequests_ = false;
    video1394_mmap setup_ {};
    unsigned char *ring_ = nullptr;
};

// Descriptor 0 means "not open" to the transmitter: never hand it out.
int awayFromZero(const Video1394Calls &calls, int fd)
{
    if (fd != 0) {
        return fd;
    }
    // Takes the lowest free descriptor from 1 up: with 1 and 2 in use, 0 becomes 3. The old one is
    // closed even if this fails, and errno still tells why.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    const int savedErrno = errno;
    calls.close(fd);
    errno = savedErrno;
    return moved;
}

}  // namespace

const Video1394Calls &systemVideo1394Calls()
{
    // open and ioctl are variadic, so lambdas give them the fixed signatures the table needs.
    static const Video1394Calls calls {
        [](const char *path, int flags) { return ::open(path, flags); },
        [](int fd, unsigned long request, void *argument) {
            return ::ioctl(fd, request, argument);
        },
        ::mmap,
        ::munmap,
        ::close,
    };
    return calls;
}

std::unique_ptr<DVTransmitPath> openVideo1394Path(const Video1394Calls &calls)
{
    const int fd = calls.open(VIDEO1394_DEVICE_NAME, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    const int kept = awayFromZero(calls, fd);
    // Nothing to close here: awayFromZero has already closed the original descriptor.
    if (kept < 0) {
        return nullptr;
    }
    return std::make_unique<Video1394Path>(calls, kept);
}
