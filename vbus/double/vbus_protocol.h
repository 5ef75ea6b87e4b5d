// The wire protocol between the libraw1394 test double and dvcamsim.
//
// One Unix stream connection per bus handle. Every message is an 8-byte
// header (type, payload length; host byte order, both ends run on the same
// machine) followed by the payload. Packet payloads start at the CIP header,
// exactly as a libraw1394 receive handler sees them.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

namespace vbus {

enum MessageType : std::uint32_t {
    // client -> simulator
    kHello = 1,       // no payload; answered by kHelloReply
    kRecvStart = 2,   // RecvStart: deliver that channel's packets to me
    kRecvStop = 3,    // no payload
    kXmitPacket = 4,  // IsoHeader + packet bytes; answered (in batches) by kXmitCredit
    kWrite = 5,       // WriteHeader + data; answered by kWriteReply
    kState = 6,       // no payload; answered by kStateReply (keys: Simulator.h)
    kControl = 7,     // text command for tests; answered by kControlReply (see Simulator.h)
    kResetBus = 8,    // no payload; the simulator raises a bus reset
    kRead = 9,        // ReadHeader; answered by kReadReply
    kLock = 10,       // LockHeader; answered by kLockReply
    kRecvTaken = 11,  // u32 number of received packets the program has taken

    // simulator -> client
    kHelloReply = 101,    // BusInfo
    kIsoPacket = 102,     // IsoHeader + packet bytes
    kXmitCredit = 103,    // u32 number of transmitted packets the bus has taken
    kWriteReply = 104,    // WriteReply
    kFcp = 105,           // FcpHeader + frame bytes (an FCP response for the client)
    kBusReset = 106,      // BusInfo
    kStateReply = 107,    // text, "key=value" lines
    kControlReply = 108,  // text: "ok" or an error message
    kReadReply = 109,     // WriteReply, then the bytes read when the result is 0
    kLockReply = 110,     // LockReply
};

struct MessageHeader {
    std::uint32_t type;
    std::uint32_t length;
};

// The bus after a reset: every camcorder on the bus, then the local node,
// which every client handle is; so the local node's ID follows from the
// node count (localNodeId).
struct BusInfo {
    std::uint32_t generation;
    std::uint32_t nodeCount;
};

// The receive ring the program asked for in raw1394_iso_recv_init: room for
// bufPackets packets of up to maxPacketSize bytes each. In real time the
// simulator loses packets for a receiver whose program leaves that many
// unread, as the kernel does (see kRecvTaken).
struct RecvStart {
    std::uint32_t channel;
    std::uint32_t bufPackets;
    std::uint32_t maxPacketSize;
};

struct IsoHeader {
    std::uint8_t channel;
    std::uint8_t tag;
    std::uint8_t sy;
    std::uint8_t reserved;
    std::uint32_t cycle;
};

struct WriteHeader {
    std::uint16_t node;
    std::uint16_t reserved;
    std::uint32_t reserved2;
    std::uint64_t address;
};

struct WriteReply {
    std::int32_t result;   // 0 or -1, as raw1394_write returns
    std::int32_t error;    // errno when result is -1
    std::int32_t errcode;  // what raw1394_get_errcode reports afterwards
};

struct ReadHeader {
    std::uint16_t node;
    std::uint16_t reserved;
    std::uint32_t length;
    std::uint64_t address;
};

// A 32-bit lock request; data and arg as raw1394_lock takes them (bus byte
// order): for compare-swap, arg is the value compared and data the new one.
struct LockHeader {
    std::uint16_t node;
    std::uint16_t reserved;
    std::uint32_t extcode;
    std::uint64_t address;
    std::uint32_t data;
    std::uint32_t arg;
};

struct LockReply {
    WriteReply status;
    std::uint32_t old;  // the register's previous value, bus byte order
};

struct FcpHeader {
    std::uint16_t node;      // the sender of the frame
    std::uint16_t response;  // 1: written to our response register
};

// Bus topology as the double presents it: the camcorders on the bus have
// node numbers 0, 1, ... in the order they were given to dvcamsim, and the
// local controller comes last. Node numbers are given anew at each bus
// reset, so a camcorder's number changes when one before it leaves or joins.
constexpr std::uint16_t kLocalBus = 0xFFC0;
constexpr std::uint16_t kCamcorderNode = kLocalBus | 0;  // the first camcorder on the bus
constexpr std::uint16_t localNodeId(std::uint32_t nodeCount)
{
    return static_cast<std::uint16_t>(kLocalBus | ((nodeCount == 0 ? 0 : nodeCount - 1) & 0x3F));
}
constexpr std::uint16_t kBroadcastNode = 0xFFFF;
constexpr std::uint64_t kFcpCommandAddress = 0xFFFFF0000B00ULL;
constexpr std::uint64_t kFcpResponseAddress = 0xFFFFF0000D00ULL;

constexpr std::uint64_t kCsrBase = 0xFFFFF0000000ULL;

constexpr std::uint32_t kMaxPayload = 1 << 20;

// IEEE 1394 acknowledge and response codes used in WriteReply::errcode.
constexpr int kAckComplete = 0x1;
constexpr int kAckPending = 0x2;
constexpr int kRcodeComplete = 0x0;
constexpr int kRcodeTypeError = 0x6;
constexpr int kRcodeAddressError = 0x7;
constexpr int makeErrcode(int ack, int rcode)
{
    return (ack << 16) | rcode;
}

// Whole reads and writes on a connection, retried when a signal interrupts
// them. False when the other end has gone.
inline bool readAll(int fd, void *data, std::size_t size)
{
    auto *bytes = static_cast<unsigned char *>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool writeAll(int fd, const void *data, std::size_t size)
{
    auto *bytes = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace vbus
