// Connections to the plugs of an AV/C device: a camcorder's output plug
// (oPCR[0], it talks, we listen) or its input plug (iPCR[0], we talk, it
// records), made the way libiec61883 makes them. Each plug control register
// is a quadlet the device holds and everybody changes by compare-swap lock:
//
//   bit 31      online
//   bit 30      broadcast connection
//   bits 29-24  point-to-point connection count
//   bits 21-16  channel
//   oPCR only:  bits 15-14 data rate (0 S100, 1 S200, 2 S400),
//               bits 13-10 overhead id, bits 9-0 payload in quadlets
//
// A connection takes its channel and bandwidth at the isochronous resource
// manager first, then counts itself in the plug; disconnecting undoes both.
// After a bus reset a connection that is not restored within about a second
// is gone, so restorePlug has to be called promptly (see BusWatch.h).
//
// The bus is reached through PlugAccess, so tests can stand in for the
// kernel; raw1394PlugAccess() is the real one over libraw1394.
#pragma once

#include <libraw1394/raw1394.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmora::bus {

// CSR offsets (from 0xFFFF F000 0000) of the plug registers.
constexpr std::uint32_t kOutputMasterPlug = 0x900;  // oMPR
constexpr std::uint32_t kOutputPlug0 = 0x904;       // oPCR[0]
constexpr std::uint32_t kInputMasterPlug = 0x980;   // iMPR
constexpr std::uint32_t kInputPlug0 = 0x984;        // iPCR[0]

// The channel every DV device broadcasts on.
constexpr int kBroadcastChannel = 63;

// Bandwidth allocation units a stream of `payloadQuadlets` per packet takes
// at `dataRate` (0 S100, 1 S200, 2 S400) with the plug's overhead id (0
// stands for 512), as libiec61883 computes it.
unsigned plugBandwidth(unsigned payloadQuadlets, unsigned overheadId, unsigned dataRate);

class PlugAccess {  // one port
public:
    virtual ~PlugAccess() = default;
    virtual std::uint16_t localId() = 0;
    // Quadlet read and 32-bit compare-swap lock in the CSR space (offset
    // from 0xFFFF F000 0000), host order. `old` is the value the register
    // had: the swap took place exactly when it equals `expected`.
    virtual bool readQuadlet(
        std::uint16_t node, std::uint32_t offset, std::uint32_t &value, std::string &why) = 0;
    virtual bool compareSwap(std::uint16_t node, std::uint32_t offset, std::uint32_t expected,
        std::uint32_t desired, std::uint32_t &old, std::string &why) = 0;
    // The isochronous resource manager: allocate (true) or free (false).
    // False with `why` when it refuses (taken, not enough left) or fails.
    virtual bool channel(int channel, bool allocate, std::string &why) = 0;
    virtual bool bandwidth(unsigned units, bool allocate, std::string &why) = 0;
};

// Over an open libraw1394 handle with its port set (not owned).
std::unique_ptr<PlugAccess> raw1394PlugAccess(raw1394handle_t handle);

enum class PlugKind { Output, Input };  // oPCR[0] of a talker, iPCR[0] of a listener

struct PlugConnection {
    std::uint16_t node = 0;
    PlugKind kind = PlugKind::Output;
    int channel = -1;
    unsigned bandwidth = 0;         // allocation units we took at the IRM (0: none)
    bool channelAllocated = false;  // we took the channel at the IRM
    bool overlaid = false;          // joined a connection that was there already
};

struct ConnectResult {
    std::optional<PlugConnection> connection;
    std::string error;  // says what failed and where when there is no connection
};

// Output: reads oPCR[0]. When the plug already carries a connection
// (broadcast, or a point-to-point count above 0) joins it: the count goes up
// by one and the channel is the plug's. Otherwise takes a channel at the IRM
// (`preferredChannel` when free, else the lowest free one below 63; -1: no
// preference) and the bandwidth the plug's payload and data rate need, and
// writes the channel and a count of 1 into the plug.
// Input: iPCR[0] likewise, for the stream we send on `preferredChannel`
// (required): joins a connection on that channel; otherwise takes the
// channel at the IRM when it is free there and the bandwidth of a DV stream
// at S100, and writes the channel and a count of 1. A plug that already
// listens on another channel is not taken over.
// A lock that loses a race against another controller is made again from
// the value it met, a few times. A failure releases what it had taken.
ConnectResult connectPlug(
    PlugAccess &access, std::uint16_t node, PlugKind kind, int preferredChannel);

// Counts the connection out of the plug and frees the channel and bandwidth
// it took. False with `why` on failure; the resources are freed anyway
// where possible.
bool disconnectPlug(PlugAccess &access, const PlugConnection &connection, std::string &why);

// After a bus reset: the device may have a new node number (`node`). Takes
// the connection's channel and bandwidth at the IRM again (a reset clears
// the IRM's registers; an IRM that kept them refuses the channel, and then
// nothing is taken twice), and counts the connection into the plug again
// when the device dropped it. `connection.node` becomes `node` either way,
// so that after a failure disconnectPlug reaches the device and gives back
// what the connection holds at the IRM.
bool restorePlug(
    PlugAccess &access, PlugConnection &connection, std::uint16_t node, std::string &why);

}  // namespace velmora::bus
