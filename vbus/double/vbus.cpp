// A libraw1394 test double: the same entry points and prototypes as the real
// library, backed by the simulated bus of dvcamsim.
//
// The handle connects to the Unix socket named by VELMORA_VBUS when it is
// made. Without that variable, or with nobody listening, it behaves like a
// machine without a FireWire card: the handle exists, there are no ports and
// raw1394_set_port fails with EINVAL.
//
// It mirrors the firewire-core backend of libraw1394 2.1 where programs can
// tell the difference: receive handlers see data starting at the CIP header,
// raw1394_loop_iterate blocks once and then delivers a batch of about
// irq_interval packets and returns 0 or -1 (EINTR on a signal), the
// descriptor of raw1394_get_fd can be polled, raw1394_write is synchronous and
// leaves (ack << 16) | rcode behind, one iso context per handle, and
// transmitted packets wait until the prebuffer has been queued. A receiver
// tells the simulator the ring it asked for and, after each batch, how many
// packets the program has taken: in real time the simulator loses packets for
// a program that leaves its whole ring unread, as the kernel does. Reads and
// 32-bit locks go to the simulator's nodes (configuration ROMs, plug and
// resource manager registers) and wait for the answer, and channel and
// bandwidth allocation lock the resource manager's registers, as the real
// library does.
#include <libraw1394/raw1394.h>

#include "vbus/double/vbus_protocol.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#define VBUS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct IsoPacket {
    vbus::IsoHeader header;
    std::vector<unsigned char> data;
};

struct FcpFrame {
    nodeid_t node;
    int response;
    std::vector<unsigned char> data;
};

enum class IsoMode { None, Receive, Transmit };

constexpr int kMaxBatch = 4096;
// The largest block write payload at the fastest speed (S3200).
constexpr size_t kMaxAsyncPayload = 16384;

}  // namespace

struct raw1394_handle {
    int socket = -1;               // connection to the simulator; -1: no FireWire card
    int pollFd = -1;               // what raw1394_get_fd hands out (an epoll set)
    int queuedEvent = -1;          // eventfd, readable while events wait in our queues
    bool queuedSignalled = false;  // we made queuedEvent readable
    bool connectionLost = false;
    bool portSet = false;
    void *userData = nullptr;
    raw1394_errcode_t errcode = 0;
    unsigned int generation = 0;
    unsigned int nodeCount = 0;

    IsoMode iso = IsoMode::None;
    bool isoStarted = false;
    unsigned char channel = 0;
    int irqInterval = -1;

    raw1394_iso_recv_handler_t recvHandler = nullptr;
    std::deque<IsoPacket> received;

    raw1394_iso_xmit_handler_t xmitHandler = nullptr;
    unsigned int bufPackets = 0;
    unsigned int maxPacketSize = 0;
    unsigned int prebuffer = 0;
    bool flowing = false;        // prebuffer reached: packets go out
    std::deque<IsoPacket> held;  // written but not yet handed to the bus
    unsigned int inFlight = 0;   // handed to the bus, not yet taken

    fcp_handler_t fcpHandler = nullptr;
    bool fcpListening = false;
    std::deque<FcpFrame> fcpFrames;

    bus_reset_handler_t busResetHandler = nullptr;
    bool busResetPending = false;

    std::vector<std::pair<nodeaddr_t, size_t>> armRanges;  // start, length

    // Bytes read from the socket but not yet taken as messages. The socket is
    // read in large pieces, as the kernel hands over a whole interrupt's
    // worth of packets at once, rather than twice for every message.
    std::vector<unsigned char> inbox;  // its size is the room; bytes in [start, end)
    size_t inboxStart = 0;
    size_t inboxEnd = 0;
};

namespace {

// Room read from the socket at a time: a few frames' worth of packets.
constexpr size_t kInboxChunk = 256 * 1024;

// Whether the inbox holds a whole message, or a header no message can have
// (which the next read reports as a lost connection).
bool inboxHasMessage(const raw1394_handle *h)
{
    const size_t available = h->inboxEnd - h->inboxStart;
    if (available < sizeof(vbus::MessageHeader))
        return false;
    vbus::MessageHeader header {};
    std::memcpy(&header, h->inbox.data() + h->inboxStart, sizeof header);
    return header.length > vbus::kMaxPayload || available - sizeof header >= header.length;
}

bool hasQueuedEvents(const raw1394_handle *h)
{
    return !h->received.empty() || !h->fcpFrames.empty() || h->busResetPending ||
        inboxHasMessage(h);
}

// Keeps the eventfd in the poll set readable exactly while events wait in our
// own queues or inbox, so that polling raw1394_get_fd never misses them. It
// only touches the eventfd when that changes.
void updateQueuedEvent(raw1394_handle *h)
{
    const bool queued = hasQueuedEvents(h);
    if (queued == h->queuedSignalled)
        return;
    std::uint64_t value = 1;
    if (queued) {
        [[maybe_unused]] ssize_t n = write(h->queuedEvent, &value, sizeof value);
    } else {
        [[maybe_unused]] ssize_t n = read(h->queuedEvent, &value, sizeof value);
    }
    h->queuedSignalled = queued;
}

// The poll set woke with nothing from the simulator: a raw1394_wake_up (from
// any thread) made the eventfd readable behind our back. Clear it, then
// signal again if something still waits.
void consumeWakeUp(raw1394_handle *h)
{
    std::uint64_t value = 0;
    [[maybe_unused]] ssize_t n = read(h->queuedEvent, &value, sizeof value);
    h->queuedSignalled = false;
    updateQueuedEvent(h);
}

using vbus::writeAll;

void loseConnection(raw1394_handle *h)
{
    if (h->connectionLost)
        return;
    h->connectionLost = true;
    epoll_ctl(h->pollFd, EPOLL_CTL_DEL, h->socket, nullptr);
    h->inboxStart = h->inboxEnd = 0;  // nothing more is taken from a lost connection
    updateQueuedEvent(h);
}

bool sendMessage(raw1394_handle *h, std::uint32_t type, const void *head, size_t headSize,
    const void *body = nullptr, size_t bodySize = 0)
{
    if (h->socket < 0 || h->connectionLost || headSize > vbus::kMaxPayload ||
        bodySize > vbus::kMaxPayload - headSize)
        return false;
    vbus::MessageHeader header {type, static_cast<std::uint32_t>(headSize + bodySize)};
    std::vector<unsigned char> message(sizeof header + headSize + bodySize);
    std::memcpy(message.data(), &header, sizeof header);
    if (headSize)
        std::memcpy(message.data() + sizeof header, head, headSize);
    if (bodySize)
        std::memcpy(message.data() + sizeof header + headSize, body, bodySize);
    if (!writeAll(h->socket, message.data(), message.size())) {
        loseConnection(h);
        return false;
    }
    return true;
}

// One read of whatever the socket has, up to kInboxChunk; blocks while it
// has nothing.
bool fillInbox(raw1394_handle *h)
{
    // Move the partial message that is left to the front, then make room.
    const size_t left = h->inboxEnd - h->inboxStart;
    if (h->inboxStart > 0 && left > 0)
        std::memmove(h->inbox.data(), h->inbox.data() + h->inboxStart, left);
    h->inboxStart = 0;
    h->inboxEnd = left;
    if (h->inbox.size() < left + kInboxChunk)
        h->inbox.resize(left + kInboxChunk);
    ssize_t n;
    do
        n = read(h->socket, h->inbox.data() + left, h->inbox.size() - left);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    h->inboxEnd += static_cast<size_t>(n);
    return true;
}

// Takes the next message from the inbox, reading from the socket until one is
// whole. The payload points into the inbox and stays valid until the next
// call. What follows stays in the inbox and keeps the poll descriptor
// readable (see hasQueuedEvents).
bool takeMessage(raw1394_handle *h, vbus::MessageHeader &header, const unsigned char *&payload)
{
    if (h->socket < 0 || h->connectionLost)
        return false;
    while (!inboxHasMessage(h)) {
        if (!fillInbox(h)) {
            loseConnection(h);
            return false;
        }
    }
    std::memcpy(&header, h->inbox.data() + h->inboxStart, sizeof header);
    if (header.length > vbus::kMaxPayload) {
        loseConnection(h);
        return false;
    }
    payload = h->inbox.data() + h->inboxStart + sizeof header;
    h->inboxStart += sizeof header + header.length;
    return true;
}

// Files an unsolicited message from the simulator into the handle's queues.
void dispatch(raw1394_handle *h, const vbus::MessageHeader &header, const unsigned char *payload)
{
    const size_t size = header.length;
    switch (header.type) {
    case vbus::kIsoPacket: {
        if (size < sizeof(vbus::IsoHeader))
            break;
        IsoPacket packet;
        std::memcpy(&packet.header, payload, sizeof packet.header);
        if (h->iso != IsoMode::Receive || !h->isoStarted || packet.header.channel != h->channel)
            break;
        packet.data.assign(payload + sizeof packet.header, payload + size);
        h->received.push_back(std::move(packet));
        break;
    }
    case vbus::kXmitCredit: {
        std::uint32_t taken = 0;
        if (size >= sizeof taken)
            std::memcpy(&taken, payload, sizeof taken);
        h->inFlight = taken > h->inFlight ? 0 : h->inFlight - taken;
        break;
    }
    case vbus::kFcp: {
        vbus::FcpHeader fcp {};
        if (size < sizeof fcp || !h->fcpListening)
            break;
        std::memcpy(&fcp, payload, sizeof fcp);
        h->fcpFrames.push_back({fcp.node, fcp.response, {payload + sizeof fcp, payload + size}});
        break;
    }
    case vbus::kBusReset: {
        vbus::BusInfo info {};
        if (size < sizeof info)
            break;
        std::memcpy(&info, payload, sizeof info);
        h->generation = info.generation;
        h->nodeCount = info.nodeCount;
        h->busResetPending = h->busResetHandler != nullptr;
        break;
    }
    default:
        break;
    }
    updateQueuedEvent(h);
}

bool readAndDispatch(raw1394_handle *h)
{
    vbus::MessageHeader header {};
    const unsigned char *payload = nullptr;
    if (!takeMessage(h, header, payload))
        return false;
    dispatch(h, header, payload);
    return true;
}

// Reads messages until the reply of the given type arrives; everything else
// that comes first is queued as usual.
bool awaitReply(raw1394_handle *h, std::uint32_t type, std::vector<unsigned char> &reply)
{
    vbus::MessageHeader header {};
    const unsigned char *payload = nullptr;
    while (takeMessage(h, header, payload)) {
        if (header.type == type) {
            reply.assign(payload, payload + header.length);
            updateQueuedEvent(h);  // what came after it waits in the inbox
            return true;
        }
        dispatch(h, header, payload);
    }
    return false;
}

bool socketReadable(raw1394_handle *h, int timeoutMs, bool &interrupted)
{
    interrupted = false;
    pollfd p {h->socket, POLLIN, 0};
    int n = poll(&p, 1, timeoutMs);
    if (n < 0) {
        interrupted = errno == EINTR;
        return false;
    }
    return n > 0;
}

// Whether a message can be taken without waiting for the simulator.
bool messageWaiting(raw1394_handle *h)
{
    bool interrupted = false;
    return inboxHasMessage(h) || socketReadable(h, 0, interrupted);
}

int failWith(int error)
{
    errno = error;
    return -1;
}

bool connected(const raw1394_handle *h)
{
    return h->socket >= 0 && !h->connectionLost;
}

void connectToSimulator(raw1394_handle *h)
{
    const char *path = std::getenv("VELMORA_VBUS");
    if (!path || !*path || std::strlen(path) >= sizeof(sockaddr_un::sun_path))
        return;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
        close(fd);
        return;
    }
    h->socket = fd;
    std::vector<unsigned char> reply;
    vbus::BusInfo info {};
    if (!sendMessage(h, vbus::kHello, nullptr, 0) || !awaitReply(h, vbus::kHelloReply, reply) ||
        reply.size() < sizeof info) {
        close(fd);
        h->socket = -1;
        h->connectionLost = false;
        return;
    }
    std::memcpy(&info, reply.data(), sizeof info);
    h->generation = info.generation;
    h->nodeCount = info.nodeCount;
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(h->pollFd, EPOLL_CTL_ADD, fd, &event);
}

void sendPacket(raw1394_handle *h, const IsoPacket &packet)
{
    if (sendMessage(h, vbus::kXmitPacket, &packet.header, sizeof packet.header, packet.data.data(),
            packet.data.size()))
        ++h->inFlight;
}

// What is held goes to the bus in one write, as a controller finds the
// queued packets in its ring all at once (a simulator running on its own
// clock must not see gaps between them that the program did not make).
void releaseHeldPackets(raw1394_handle *h)
{
    if (!h->flowing || h->held.empty())
        return;
    if (h->held.size() == 1) {
        sendPacket(h, h->held.front());
        h->held.pop_front();
        return;
    }
    std::vector<unsigned char> all;
    size_t count = 0;
    for (const IsoPacket &packet : h->held) {
        const size_t length = sizeof packet.header + packet.data.size();
        if (length > vbus::kMaxPayload)
            continue;
        vbus::MessageHeader header {vbus::kXmitPacket, static_cast<std::uint32_t>(length)};
        const auto *head = reinterpret_cast<const unsigned char *>(&header);
        const auto *iso = reinterpret_cast<const unsigned char *>(&packet.header);
        all.insert(all.end(), head, head + sizeof header);
        all.insert(all.end(), iso, iso + sizeof packet.header);
        all.insert(all.end(), packet.data.begin(), packet.data.end());
        ++count;
    }
    h->held.clear();
    if (h->socket < 0 || h->connectionLost)
        return;
    if (!writeAll(h->socket, all.data(), all.size())) {
        loseConnection(h);
        return;
    }
    h->inFlight += count;
}

void stopIso(raw1394_handle *h)
{
    if (h->iso == IsoMode::Receive && h->isoStarted)
        sendMessage(h, vbus::kRecvStop, nullptr, 0);
    if (h->iso == IsoMode::Transmit)
        h->held.clear();
    h->isoStarted = false;
    h->flowing = false;
    h->received.clear();
    updateQueuedEvent(h);
}

// Packets per wake-up: irq_interval, or a quarter of the ring when the caller
// does not care (-1), as the kernel does.
int batchSize(const raw1394_handle *h)
{
    int batch = h->irqInterval;
    if (batch <= 0)
        batch = h->bufPackets >= 4 ? static_cast<int>(h->bufPackets / 4) : 1;
    return batch > kMaxBatch ? kMaxBatch : batch;
}

// Tells the simulator how many received packets the program has taken, so
// that their places in the receive ring are free again. The simulator, not
// the double, decides when a receiver overruns its ring: the double reads
// the socket only while the program calls into the library, so a program
// that has stopped taking packets also stops the double from seeing them
// arrive, while the simulator sends at the bus's pace. Counting the packets
// it has sent against the ones taken, it counts everything on the way as
// unread (in its own queue, in the socket, in our inbox and in `received`),
// as the kernel counts every packet in the ring that the program has not
// handed back.
void reportTaken(raw1394_handle *h, std::uint32_t taken)
{
    if (taken > 0 && h->isoStarted)
        sendMessage(h, vbus::kRecvTaken, &taken, sizeof taken);
}

// Hands queued packets to the receive handler, as firewire-core does for one
// interrupt's worth of packets, and gives their ring places back afterwards,
// as the library does when the batch is done.
int deliverReceived(raw1394_handle *h)
{
    int budget = batchSize(h);
    std::uint32_t taken = 0;
    bool failed = false;
    while (budget-- > 0 && !h->received.empty() && h->isoStarted) {
        IsoPacket packet = std::move(h->received.front());
        h->received.pop_front();
        ++taken;
        auto disposition =
            h->recvHandler(h, packet.data.data(), static_cast<unsigned int>(packet.data.size()),
                packet.header.channel, packet.header.tag, packet.header.sy, packet.header.cycle, 0);
        if (disposition == RAW1394_ISO_OK)
            continue;
        if (disposition == RAW1394_ISO_STOP || disposition == RAW1394_ISO_STOP_NOSYNC) {
            stopIso(h);
            break;
        }
        // DEFER and AGAIN abandon the rest of the batch on firewire-core.
        for (int i = 0; i < budget && !h->received.empty(); ++i) {
            h->received.pop_front();
            ++taken;
        }
        failed = disposition == RAW1394_ISO_ERROR;
        break;
    }
    reportTaken(h, taken);
    updateQueuedEvent(h);
    return failed ? failWith(EIO) : 0;
}

// A transmit context with a handler: ask it for one batch of packets.
int fillFromXmitHandler(raw1394_handle *h)
{
    int budget = batchSize(h);
    std::vector<unsigned char> buffer(h->maxPacketSize ? h->maxPacketSize : 4096);
    while (budget-- > 0 && h->inFlight + h->held.size() < h->bufPackets) {
        unsigned int length = 0;
        unsigned char tag = 0, sy = 0;
        auto disposition = h->xmitHandler(h, buffer.data(), &length, &tag, &sy, -1, 0);
        if (disposition != RAW1394_ISO_OK && disposition != RAW1394_ISO_DEFER)
            break;
        if (length > buffer.size())
            length = static_cast<unsigned int>(buffer.size());
        IsoPacket packet {{h->channel, tag, sy, 0, 0}, {buffer.begin(), buffer.begin() + length}};
        h->held.push_back(std::move(packet));
        if (!h->flowing && h->held.size() >= h->prebuffer)
            h->flowing = true;
        if (disposition == RAW1394_ISO_DEFER)
            break;
    }
    releaseHeldPackets(h);
    return 0;
}

}  // namespace

VBUS_EXPORT raw1394handle_t raw1394_new_handle(void)
{
    auto *h = new raw1394_handle;
    h->pollFd = epoll_create1(EPOLL_CLOEXEC);
    h->queuedEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (h->pollFd < 0 || h->queuedEvent < 0) {
        int error = errno;
        if (h->pollFd >= 0)
            close(h->pollFd);
        if (h->queuedEvent >= 0)
            close(h->queuedEvent);
        delete h;
        errno = error;
        return nullptr;
    }
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = h->queuedEvent;
    epoll_ctl(h->pollFd, EPOLL_CTL_ADD, h->queuedEvent, &event);
    connectToSimulator(h);
    return h;
}

VBUS_EXPORT raw1394handle_t raw1394_new_handle_on_port(int port)
{
    raw1394handle_t h = raw1394_new_handle();
    if (h && raw1394_set_port(h, port) < 0) {
        int error = errno;
        raw1394_destroy_handle(h);
        errno = error;
        return nullptr;
    }
    return h;
}

VBUS_EXPORT void raw1394_destroy_handle(raw1394handle_t h)
{
    if (!h)
        return;
    if (h->socket >= 0)
        close(h->socket);
    close(h->pollFd);
    close(h->queuedEvent);
    delete h;
}

VBUS_EXPORT int raw1394_get_port_info(
    raw1394handle_t h, struct raw1394_portinfo *pinf, int maxports)
{
    if (!connected(h))
        return 0;
    if (pinf && maxports > 0) {
        pinf[0].nodes = static_cast<int>(h->nodeCount);
        std::snprintf(pinf[0].name, sizeof pinf[0].name, "%s", "Velmora virtual bus");
    }
    return 1;
}

VBUS_EXPORT int raw1394_set_port(raw1394handle_t h, int port)
{
    if (!connected(h) || port != 0)
        return failWith(EINVAL);
    h->portSet = true;
    return 0;
}

VBUS_EXPORT int raw1394_get_fd(raw1394handle_t h)
{
    return h->pollFd;
}

VBUS_EXPORT void raw1394_set_userdata(raw1394handle_t h, void *data)
{
    h->userData = data;
}

VBUS_EXPORT void *raw1394_get_userdata(raw1394handle_t h)
{
    return h->userData;
}

// The local node is the last on the bus, so its ID changes with the node
// count at each bus reset, as a real controller's does.
VBUS_EXPORT nodeid_t raw1394_get_local_id(raw1394handle_t h)
{
    return h->portSet ? vbus::localNodeId(h->nodeCount) : 0xFFFF;
}

VBUS_EXPORT nodeid_t raw1394_get_irm_id(raw1394handle_t h)
{
    return h->portSet ? vbus::localNodeId(h->nodeCount) : 0xFFFF;
}

VBUS_EXPORT int raw1394_get_nodecount(raw1394handle_t h)
{
    return h->portSet ? static_cast<int>(h->nodeCount) : 0;
}

VBUS_EXPORT unsigned int raw1394_get_generation(raw1394handle_t h)
{
    return h->generation;
}

VBUS_EXPORT void raw1394_update_generation(raw1394handle_t h, unsigned int generation)
{
    h->generation = generation;
}

VBUS_EXPORT int raw1394_get_speed(raw1394handle_t h, nodeid_t node)
{
    (void)node;
    if (!h->portSet)
        return failWith(EINVAL);
    return RAW1394_ISO_SPEED_400;
}

VBUS_EXPORT int raw1394_reset_bus(raw1394handle_t h)
{
    if (!h->portSet)
        return failWith(EINVAL);
    return sendMessage(h, vbus::kResetBus, nullptr, 0) ? 0 : failWith(EIO);
}

VBUS_EXPORT int raw1394_reset_bus_new(raw1394handle_t h, int type)
{
    (void)type;
    return raw1394_reset_bus(h);
}

VBUS_EXPORT int raw1394_busreset_notify(raw1394handle_t h, int off_on_switch)
{
    (void)h;
    (void)off_on_switch;
    return 0;
}

VBUS_EXPORT bus_reset_handler_t raw1394_set_bus_reset_handler(
    raw1394handle_t h, bus_reset_handler_t new_h)
{
    bus_reset_handler_t old = h->busResetHandler;
    h->busResetHandler = new_h;
    return old;
}

VBUS_EXPORT fcp_handler_t raw1394_set_fcp_handler(raw1394handle_t h, fcp_handler_t new_h)
{
    fcp_handler_t old = h->fcpHandler;
    h->fcpHandler = new_h;
    return old;
}

VBUS_EXPORT int raw1394_start_fcp_listen(raw1394handle_t h)
{
    if (!h->portSet)
        return failWith(EINVAL);
    h->fcpListening = true;
    return 0;
}

VBUS_EXPORT int raw1394_stop_fcp_listen(raw1394handle_t h)
{
    h->fcpListening = false;
    h->fcpFrames.clear();
    updateQueuedEvent(h);
    return 0;
}

VBUS_EXPORT const char *raw1394_get_libversion(void)
{
    return "2.1.2";
}

// Channel and bandwidth allocation: a compare-swap lock on the isochronous
// resource manager's registers, as libraw1394 makes it.
namespace {

constexpr nodeaddr_t kBandwidthAvailable = vbus::kCsrBase + 0x220;
constexpr nodeaddr_t kChannelsAvailableHi = vbus::kCsrBase + 0x224;
constexpr nodeaddr_t kChannelsAvailableLo = vbus::kCsrBase + 0x228;
constexpr int kLockRetries = 3;

// Reads the register and swaps in next(old) until nobody came between;
// next returns false when the change cannot be made.
template <typename Next> int modifyResource(raw1394handle_t h, nodeaddr_t address, Next next)
{
    const nodeid_t irm = raw1394_get_irm_id(h);
    quadlet_t buffer = 0;
    if (raw1394_read(h, irm, address, sizeof buffer, &buffer) < 0)
        return -1;
    for (int attempt = 0; attempt < kLockRetries; ++attempt) {
        std::uint32_t old = ntohl(buffer);
        std::uint32_t wanted = 0;
        if (!next(old, wanted))
            return failWith(EAGAIN);
        quadlet_t result = 0;
        if (raw1394_lock(
                h, irm, address, RAW1394_EXTCODE_COMPARE_SWAP, htonl(wanted), buffer, &result) < 0)
            return -1;
        if (result == buffer)
            return 0;
        buffer = result;
    }
    return failWith(EAGAIN);
}

}  // namespace

VBUS_EXPORT int raw1394_channel_modify(
    raw1394handle_t h, unsigned int channel, enum raw1394_modify_mode mode)
{
    if (!h->portSet || channel > 63)
        return failWith(EINVAL);
    const std::uint32_t bit = 1u << (31 - (channel & 31));
    return modifyResource(h, channel < 32 ? kChannelsAvailableHi : kChannelsAvailableLo,
        [&](std::uint32_t old, std::uint32_t &next) {
            // A set bit is a free channel.
            if (mode == RAW1394_MODIFY_ALLOC) {
                next = old & ~bit;
                return (old & bit) != 0;
            }
            next = old | bit;
            return (old & bit) == 0;
        });
}

VBUS_EXPORT int raw1394_bandwidth_modify(
    raw1394handle_t h, unsigned int bandwidth, enum raw1394_modify_mode mode)
{
    if (!h->portSet)
        return failWith(EINVAL);
    if (bandwidth == 0)
        return 0;
    return modifyResource(h, kBandwidthAvailable, [&](std::uint32_t old, std::uint32_t &next) {
        if (mode == RAW1394_MODIFY_ALLOC) {
            next = old - bandwidth;
            return old >= bandwidth;
        }
        next = old + bandwidth;
        return next <= 4915;
    });
}

VBUS_EXPORT int raw1394_read_cycle_timer_and_clock(
    raw1394handle_t h, u_int32_t *cycle_timer, u_int64_t *local_time, clockid_t clk_id)
{
    if (!h->portSet)
        return failWith(EINVAL);
    timespec now {};
    if (clock_gettime(clk_id, &now) < 0)
        return -1;
    std::uint64_t micros =
        std::uint64_t(now.tv_sec) * 1000000u + std::uint64_t(now.tv_nsec) / 1000u;
    // seconds (7 bits), cycles of 125 us (13 bits), offsets of 1/24.576 MHz (12 bits)
    std::uint64_t cycles = micros / 125;
    *cycle_timer = std::uint32_t(
        ((cycles / 8000) % 128) << 25 | (cycles % 8000) << 12 | ((micros % 125) * 3072 / 125));
    *local_time = micros;
    return 0;
}

VBUS_EXPORT int raw1394_read_cycle_timer(
    raw1394handle_t h, u_int32_t *cycle_timer, u_int64_t *local_time)
{
    return raw1394_read_cycle_timer_and_clock(h, cycle_timer, local_time, CLOCK_REALTIME);
}

VBUS_EXPORT int raw1394_wake_up(raw1394handle_t h)
{
    // The eventfd in the poll set wakes a waiting raw1394_loop_iterate.
    std::uint64_t one = 1;
    return write(h->queuedEvent, &one, sizeof one) == sizeof one ? 0 : -1;
}

VBUS_EXPORT int raw1394_loop_iterate(raw1394handle_t h)
{
    if (h->socket >= 0 && h->connectionLost)
        return failWith(ENODEV);  // the simulator went away: the bus is gone
    if (connected(h) && h->iso == IsoMode::Transmit && h->isoStarted && h->xmitHandler)
        fillFromXmitHandler(h);
    if (!hasQueuedEvents(h)) {
        // One blocking wait, as the real library makes on its epoll set: for
        // the simulator's messages or a raw1394_wake_up. Without a bus
        // nothing else ever comes.
        pollfd p {h->pollFd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0)
            return -1;  // EINTR on a signal
        bool interrupted = false;
        if (!connected(h) || !socketReadable(h, 0, interrupted)) {
            consumeWakeUp(h);
            return 0;
        }
        if (!readAndDispatch(h))
            return failWith(ENODEV);
    }
    if (!connected(h))
        return 0;
    // Gather what has already arrived, up to one interrupt's worth of packets.
    while (h->received.size() < static_cast<size_t>(batchSize(h)) && messageWaiting(h)) {
        if (!readAndDispatch(h))
            break;
    }
    if (h->busResetPending) {
        h->busResetPending = false;
        updateQueuedEvent(h);
        if (h->busResetHandler)
            h->busResetHandler(h, h->generation);
    }
    while (!h->fcpFrames.empty()) {
        FcpFrame frame = std::move(h->fcpFrames.front());
        h->fcpFrames.pop_front();
        updateQueuedEvent(h);
        if (h->fcpHandler)
            h->fcpHandler(h, frame.node, frame.response, frame.data.size(), frame.data.data());
    }
    if (h->iso == IsoMode::Receive && h->recvHandler)
        return deliverReceived(h);
    return 0;
}

VBUS_EXPORT int raw1394_iso_recv_init(raw1394handle_t h, raw1394_iso_recv_handler_t handler,
    unsigned int buf_packets, unsigned int max_packet_size, unsigned char channel,
    enum raw1394_iso_dma_recv_mode mode, int irq_interval)
{
    (void)mode;
    if (!h->portSet)
        return failWith(EFAULT);
    if (h->iso != IsoMode::None)
        return failWith(EBUSY);
    // Without room for a packet there is no ring to map.
    if (!handler || channel > 63 || buf_packets == 0)
        return failWith(EINVAL);
    h->iso = IsoMode::Receive;
    h->bufPackets = buf_packets;
    // Like firewire-core, longer packets are not clipped; the simulator
    // learns the ring's size from it.
    h->maxPacketSize = max_packet_size;
    h->recvHandler = handler;
    h->channel = channel;
    h->irqInterval = irq_interval;
    h->isoStarted = false;
    return 0;
}

VBUS_EXPORT int raw1394_iso_recv_start(
    raw1394handle_t h, int start_on_cycle, int tag_mask, int sync)
{
    (void)start_on_cycle;
    (void)tag_mask;
    (void)sync;
    if (h->iso != IsoMode::Receive)
        return failWith(EINVAL);
    if (h->isoStarted)
        return 0;
    const vbus::RecvStart start {h->channel, h->bufPackets, h->maxPacketSize};
    if (!sendMessage(h, vbus::kRecvStart, &start, sizeof start))
        return failWith(EIO);
    h->isoStarted = true;
    return 0;
}

VBUS_EXPORT int raw1394_iso_recv_flush(raw1394handle_t h)
{
    return h->iso == IsoMode::Receive ? 0 : failWith(EINVAL);
}

VBUS_EXPORT int raw1394_iso_xmit_init(raw1394handle_t h, raw1394_iso_xmit_handler_t handler,
    unsigned int buf_packets, unsigned int max_packet_size, unsigned char channel,
    enum raw1394_iso_speed speed, int irq_interval)
{
    (void)speed;
    if (!h->portSet)
        return failWith(EFAULT);
    if (h->iso != IsoMode::None)
        return failWith(EBUSY);
    if (channel > 63 || buf_packets == 0)
        return failWith(EINVAL);
    h->iso = IsoMode::Transmit;
    h->xmitHandler = handler;
    h->bufPackets = buf_packets;
    h->maxPacketSize = max_packet_size;
    h->channel = channel;
    h->irqInterval = irq_interval;
    h->isoStarted = false;
    h->flowing = false;
    h->held.clear();
    return 0;
}

VBUS_EXPORT int raw1394_iso_xmit_start(raw1394handle_t h, int start_on_cycle, int prebuffer_packets)
{
    (void)start_on_cycle;
    if (h->iso != IsoMode::Transmit)
        return failWith(EINVAL);
    h->prebuffer =
        prebuffer_packets < 0 ? h->bufPackets / 4 : static_cast<unsigned int>(prebuffer_packets);
    if (h->prebuffer > h->bufPackets)
        h->prebuffer = h->bufPackets;
    h->isoStarted = true;
    h->flowing = h->held.size() >= h->prebuffer;
    releaseHeldPackets(h);
    return 0;
}

VBUS_EXPORT int raw1394_iso_xmit_write(
    raw1394handle_t h, unsigned char *data, unsigned int len, unsigned char tag, unsigned char sy)
{
    if (h->iso != IsoMode::Transmit)
        return failWith(EINVAL);
    if (h->maxPacketSize && len > h->maxPacketSize)
        return failWith(EINVAL);
    // The ring is full: wait until the bus has taken packets.
    while (h->inFlight + h->held.size() >= h->bufPackets) {
        if (!h->flowing)
            return failWith(EAGAIN);  // would never drain
        if (!readAndDispatch(h))
            return failWith(EIO);
    }
    h->held.push_back({{h->channel, tag, sy, 0, 0}, {data, data + len}});
    if (h->isoStarted && !h->flowing && h->held.size() >= h->prebuffer)
        h->flowing = true;
    releaseHeldPackets(h);
    return connected(h) ? 0 : failWith(EIO);
}

VBUS_EXPORT int raw1394_iso_xmit_sync(raw1394handle_t h)
{
    if (h->iso != IsoMode::Transmit || !h->isoStarted)
        return failWith(EINVAL);
    // Until the prebuffer is queued nothing is on the bus, so this waits for
    // good, as the real library does; only a vanished bus ends it.
    while (!h->flowing || h->inFlight > 0 || !h->held.empty()) {
        if (!readAndDispatch(h))
            return failWith(EIO);
    }
    return 0;
}

VBUS_EXPORT void raw1394_iso_stop(raw1394handle_t h)
{
    stopIso(h);
}

VBUS_EXPORT void raw1394_iso_shutdown(raw1394handle_t h)
{
    stopIso(h);
    h->iso = IsoMode::None;
    h->recvHandler = nullptr;
    h->xmitHandler = nullptr;
}

VBUS_EXPORT raw1394_errcode_t raw1394_get_errcode(raw1394handle_t h)
{
    return h->errcode;
}

VBUS_EXPORT int raw1394_errcode_to_errno(raw1394_errcode_t errcode)
{
    if (errcode < 0)
        return errcode == -1101 ? EAGAIN : EINVAL;
    int ack = errcode >> 16;
    int rcode = errcode & 0xF;
    switch (ack) {
    case 0:  // a broadcast: nobody acknowledges
    case 1:  // complete
        return 0;
    case 2:  // pending: the response code tells
        switch (rcode) {
        case 0x0:
            return 0;
        case 0x4:
            return EAGAIN;
        case 0x5:
            return EREMOTEIO;
        case 0x6:
            return EPERM;
        case 0x7:
            return EINVAL;
        default:
            return EINVAL;
        }
    case 4:
    case 5:
    case 6:
        return EAGAIN;
    case 0xD:
        return EREMOTEIO;
    case 0xE:
        return EPERM;
    default:
        return 0xdead;
    }
}

VBUS_EXPORT int raw1394_write(
    raw1394handle_t h, nodeid_t node, nodeaddr_t addr, size_t length, quadlet_t *data)
{
    if (!h->portSet || !connected(h) || (length && !data) || length > kMaxAsyncPayload)
        return failWith(EINVAL);
    vbus::WriteHeader request {node, 0, 0, addr};
    std::vector<unsigned char> reply;
    vbus::WriteReply result {};
    if (!sendMessage(h, vbus::kWrite, &request, sizeof request, data, length) ||
        !awaitReply(h, vbus::kWriteReply, reply) || reply.size() < sizeof result)
        return failWith(EIO);
    std::memcpy(&result, reply.data(), sizeof result);
    h->errcode = result.errcode;
    if (result.result < 0)
        return failWith(result.error);
    return 0;
}

VBUS_EXPORT int raw1394_read(
    raw1394handle_t h, nodeid_t node, nodeaddr_t addr, size_t length, quadlet_t *buffer)
{
    if (!h->portSet || !connected(h) || !buffer || length == 0 || length > kMaxAsyncPayload)
        return failWith(EINVAL);
    vbus::ReadHeader request {node, 0, static_cast<std::uint32_t>(length), addr};
    std::vector<unsigned char> reply;
    vbus::WriteReply result {};
    if (!sendMessage(h, vbus::kRead, &request, sizeof request) ||
        !awaitReply(h, vbus::kReadReply, reply) || reply.size() < sizeof result)
        return failWith(EIO);
    std::memcpy(&result, reply.data(), sizeof result);
    h->errcode = result.errcode;
    if (result.result < 0)
        return failWith(result.error);
    if (reply.size() != sizeof result + length)
        return failWith(EIO);
    std::memcpy(buffer, reply.data() + sizeof result, length);
    return 0;
}

// A 32-bit lock transaction; data, arg and the result are in bus byte order.
VBUS_EXPORT int raw1394_lock(raw1394handle_t h, nodeid_t node, nodeaddr_t addr,
    unsigned int extcode, quadlet_t data, quadlet_t arg, quadlet_t *result)
{
    if (!h->portSet || !connected(h) || !result)
        return failWith(EINVAL);
    vbus::LockHeader request {node, 0, extcode, addr, data, arg};
    std::vector<unsigned char> reply;
    vbus::LockReply answer {};
    if (!sendMessage(h, vbus::kLock, &request, sizeof request) ||
        !awaitReply(h, vbus::kLockReply, reply) || reply.size() < sizeof answer)
        return failWith(EIO);
    std::memcpy(&answer, reply.data(), sizeof answer);
    h->errcode = answer.status.errcode;
    if (answer.status.result < 0)
        return failWith(answer.status.error);
    *result = answer.old;
    return 0;
}

// Address range mappings: the range is kept, and released again, as the
// kernel does. Nothing on the simulated bus ever addresses the local node,
// so no request for a mapped range arrives.
VBUS_EXPORT int raw1394_arm_register(raw1394handle_t h, nodeaddr_t start, size_t length,
    byte_t *initial_value, octlet_t arm_tag, arm_options_t access_rights,
    arm_options_t notification_options, arm_options_t client_transactions)
{
    (void)initial_value;
    (void)arm_tag;
    (void)access_rights;
    (void)notification_options;
    (void)client_transactions;
    if (!h->portSet)
        return failWith(EINVAL);
    if (length == 0 || start + length < start || start + length > (1ULL << 48))
        return failWith(EINVAL);
    for (const auto &range : h->armRanges) {
        if (start < range.first + range.second && range.first < start + length)
            return failWith(EBUSY);
    }
    h->armRanges.emplace_back(start, length);
    return 0;
}

VBUS_EXPORT int raw1394_arm_unregister(raw1394handle_t h, nodeaddr_t start)
{
    for (auto it = h->armRanges.begin(); it != h->armRanges.end(); ++it) {
        if (it->first == start) {
            h->armRanges.erase(it);
            return 0;
        }
    }
    return failWith(EINVAL);
}

// Raw packets cannot be sent on the simulated bus.
VBUS_EXPORT int raw1394_start_async_send(raw1394handle_t h, size_t length, size_t header_length,
    unsigned int expect_response, quadlet_t *data, unsigned long rawtag)
{
    (void)h;
    (void)length;
    (void)header_length;
    (void)expect_response;
    (void)data;
    (void)rawtag;
    return failWith(ENOSYS);
}
