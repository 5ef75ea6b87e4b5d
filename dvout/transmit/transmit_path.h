// The ways a packed DV stream reaches the bus. Each path offers the same
// two-buffer ring: the transmitter fills buffer 0 and 1 in turn with one
// frame each (see cip_packer.h), queues a buffer with its packet-size list
// and waits for a buffer before refilling it. The packing, the pacing and
// the rhythm are the same whatever path carries them.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

class DVTransmitPath {
public:
    virtual ~DVTransmitPath() = default;

    // Short name for diagnostics, e.g. "video1394".
    virtual const char *name() const = 0;
    // Nonzero descriptor that stands for the open path.
    virtual int descriptor() const = 0;

    // Each of these fails with errno set.
    virtual bool talk(int channel) = 0;
    // Two buffers of kTransmitBufferSize bytes, one after the other.
    virtual unsigned char *mapRing() = 0;
    virtual bool queue(int channel, int buffer, unsigned int *packetSizes) = 0;
    // Returns once the buffer may be filled again.
    virtual bool wait(int channel, int buffer) = 0;
    // Returns once everything queued has gone out on the bus.
    virtual bool drain() = 0;
    virtual void unmapRing() = 0;
    virtual bool untalk(int channel) = 0;
};

// The system calls the video1394 path makes; tests stand in for the driver.
struct Video1394Calls {
    int (*open)(const char *path, int flags);
    int (*ioctl)(int fd, unsigned long request, void *argument);
    void *(*mmap)(void *address, size_t length, int protection, int flags, int fd, off_t offset);
    int (*munmap)(void *address, size_t length);
    int (*close)(int fd);
};
const Video1394Calls &systemVideo1394Calls();

// The kernel's video1394 device, when "/dev/video1394" opens. On failure
// returns null with errno set.
std::unique_ptr<DVTransmitPath> openVideo1394Path(
    const Video1394Calls &calls = systemVideo1394Calls());

// libraw1394's isochronous transmit on port `port`: the interface of
// firewire-core, the kernel's IEEE 1394 stack since 2.6.37. On failure
// returns null and says why in `why`.
std::unique_ptr<DVTransmitPath> openRawIsoPath(int port, int channel, std::string &why);
