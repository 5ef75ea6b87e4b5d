/*
 * Receives DV packets through libraw1394 and has them assembled into frames in the caller's
 * buffer. sync_ieeeFrame and get_ieeeFrame enter the assembler, which calls back into fetchBatch
 * when it needs packets; raw1394_loop_iterate then runs ieee1394_iso_handler, which finds the
 * object through the handle's user data and passes each packet to the assembler. A sync has to
 * find a frame start before the first frame can be fetched.
 */
#include "capture/dv/DVieee1394Handler.h"

#include "platform/privilege.h"

#include <QDebug>

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace {

// Ring of the kernel's receive context, and how many packets a wake-up
// delivers at most (a third of a 625/50 frame). The kernel drops what
// arrives while the ring is full: one second of stream (8000 bus cycles)
// lets the program fall behind that long (a slow disk, a busy machine)
// without losing a frame; about 3.9 MB of mapped memory.
constexpr unsigned kRingPackets = 8000;
constexpr int kPacketsPerWakeup = 100;

void giveUpRights()
{
    dropToRealUser("DVieee1394Handler");
    qDebug("DVieee1394Handler::Setting process user id to %d.", static_cast<int>(getuid()));
}

raw1394handle_t failOpen(raw1394handle_t handle)
{
    raw1394_destroy_handle(handle);
    return nullptr;
}

}  // namespace

// The open is an argument of the delegated call, so it runs before the QObject base exists and
// before the rights are given up.
DVieee1394Handler::DVieee1394Handler(QObject *, const char *, int port, int channel)
    : DVieee1394Handler(openieee1394(channel, port), port, channel)
{
}

DVieee1394Handler::DVieee1394Handler(raw1394handle_t opened, int port, int channel)
    : QObject(nullptr), port(port), channel(channel), handle(opened),
      assembler([this] { return fetchBatch(); })
{
    // The callback finds its object only through this pointer, so a newly opened handle needs it
    // before the first raw1394_loop_iterate.
    if (handle != nullptr) {
        raw1394_set_userdata(handle, this);
    }
    giveUpRights();
}

DVieee1394Handler::~DVieee1394Handler()
{
    if (handle != nullptr) {
        raw1394_iso_shutdown(handle);
        raw1394_destroy_handle(handle);
    }
}

raw1394handle_t DVieee1394Handler::openieee1394(
    int channel, int port, raw1394_iso_recv_handler_t callback)
{
    raw1394handle_t handle = raw1394_new_handle();
    if (handle == nullptr) {
        std::fprintf(stderr, "DVieee1394Handler::No ieee1394 card found \n");
        return nullptr;
    }
    raw1394_portinfo ports[16];
    // Only the count is used, for the message and to notice a failed call; the entries are not
    // read.
    const int cards = raw1394_get_port_info(handle, ports, 16);
    if (cards < 0) {
        std::fprintf(stderr, "DVieee1394Handler::Error-could not get portinfo \n");
        return failOpen(handle);
    }
    std::fprintf(stderr, "DVieee1394Handler::%d ieee1394 card(s) found\n", cards);
    if (raw1394_set_port(handle, port) < 0) {
        std::fprintf(stderr, "DVieee1394Handler::Could not set port of card # %d \n", port);
        return failOpen(handle);
    }
    // Needs the port chosen above. The two -1 accept any start cycle and any tag, and the 0 waits
    // for no sync value.
    if (raw1394_iso_recv_init(handle, callback, kRingPackets, difpacket::kMaxPacketSize,
            static_cast<unsigned char>(channel), RAW1394_DMA_PACKET_PER_BUFFER,
            kPacketsPerWakeup) < 0 ||
        raw1394_iso_recv_start(handle, -1, -1, 0) < 0) {
        std::fprintf(stderr, "DVieee1394Handler::Error-starting recieve \n");
        return failOpen(handle);
    }
    std::fprintf(stderr, "DVieee1394Handler::starting ieee1394 recieve \n");
    return handle;
}

raw1394_iso_disposition DVieee1394Handler::ieee1394_iso_handler(raw1394handle_t handle,
    unsigned char *data, unsigned int length, unsigned char, unsigned char, unsigned char,
    unsigned int, unsigned int dropped)
{
    // Deferring or asking again would lose or misalign the rest of the
    // batch on firewire-core: every packet is taken or queued now.
    auto *receiver = static_cast<DVieee1394Handler *>(raw1394_get_userdata(handle));
    if (receiver != nullptr) {
        receiver->assembler.receive(data, length, dropped);
    }
    return RAW1394_ISO_OK;
}

bool DVieee1394Handler::listen(int newPort, int newChannel)
{
    // A null handle is opened again even for an unchanged port and channel, so a failed call can
    // be repeated.
    if (handle != nullptr && newPort == port && newChannel == channel) {
        return true;
    }
    if (handle != nullptr) {
        raw1394_iso_shutdown(handle);
        raw1394_destroy_handle(handle);
    }
    port = newPort;
    channel = newChannel;
    // The channel comes first here, the reverse of listen and the constructors.
    handle = openieee1394(channel, port);
    if (handle != nullptr) {
        raw1394_set_userdata(handle, this);
    }
    return handle != nullptr;
}

int DVieee1394Handler::fetchBatch()
{
    // With a negative time-out the poll is skipped and raw1394_loop_iterate does the waiting.
    if (receiveTimeoutMs >= 0) {
        const int ready = pollBus(receiveTimeoutMs);
        if (ready == 0) {
            std::fprintf(
                stderr, "DVieee1394Handler::No data from the device for %d ms\n", receiveTimeoutMs);
        }
        // Time-out and failure both become -1, which ends the stream for the assembler; it still
        // returns a frame whose packets all arrived.
        if (ready <= 0) {
            return -1;
        }
    }
    while (raw1394_loop_iterate(handle) < 0) {
        if (errno != EINTR) {
            std::perror("DVieee1394Handler::Error-receiving");
            return -1;
        }
    }
    return 0;
}

int DVieee1394Handler::sync_ieeeFrame()
{
    if (handle == nullptr) {
        return -1;
    }
    return assembler.sync();
}

int DVieee1394Handler::get_ieeeFrame(unsigned char *frame)
{
    if (handle == nullptr) {
        return -1;
    }
    return assembler.assemble(frame);
}

int DVieee1394Handler::waitForData(int timeoutMs)
{
    if (handle == nullptr) {
        return -1;
    }
    // Queued packets have already left the kernel's ring, so polling could wait although there is
    // data to take.
    if (assembler.hasQueuedPackets()) {
        return 1;
    }
    return pollBus(timeoutMs);
}

int DVieee1394Handler::pollBus(int timeoutMs)
{
    pollfd descriptor {raw1394_get_fd(handle), POLLIN, 0};
    int ready;
    do {
        ready = poll(&descriptor, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // poll also returns a positive count for POLLERR, POLLHUP or POLLNVAL alone, which must not
    // pass for data.
    if (ready > 0 && (descriptor.revents & POLLIN) == 0) {
        return -1;  // hung up or failed
    }
    return ready;
}
