// The devices on the IEEE 1394 buses: every node of every port, its
// configuration ROM read and parsed (ConfigRom.h). A rescan is another call
// of scanBus. A bus reset renumbers the nodes, so a port whose generation or
// node count changed while it was read is read again from the start; a bus
// that keeps resetting is reported as a problem of its port, with what the
// last attempt found.
//
// The bus is reached through BusAccess, so tests can stand in for the
// kernel; openRaw1394Access() is the real one over libraw1394.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::bus {

struct PortNodes {
    int count = 0;              // nodes 0xFFC0 to 0xFFC0 + count - 1
    std::uint16_t localId = 0;  // the node ID of this machine's controller
    unsigned generation = 0;    // counts the bus resets the port has seen
};

class BusAccess {
public:
    virtual ~BusAccess() = default;
    // The number of ports (FireWire controllers); -1 with `why` on failure.
    virtual int portCount(std::string &why) = 0;
    // The nodes on `port` as of the last bus reset the access has seen;
    // false with `why` on failure.
    virtual bool nodes(int port, PortNodes &out, std::string &why) = 0;
    // Reads `count` quadlets at `offset` of the CSR space (from
    // 0xFFFF F000 0000) of node `nodeId` on `port` into `out`, host order;
    // false with `why` on failure.
    virtual bool readQuadlets(int port, std::uint16_t nodeId, std::uint32_t offset,
        std::uint32_t *out, std::size_t count, std::string &why) = 0;
};

// libraw1394, one handle per port, opened when first used. Reads are
// quadlet reads, which every node answers.
std::unique_ptr<BusAccess> openRaw1394Access();

struct BusDevice {
    int port = 0;
    std::uint16_t nodeId = 0;  // 0xFFC0 | node number
    bool local = false;        // this machine's own controller
    std::uint64_t guid = 0;
    std::string vendorName;
    std::string modelName;
    // With an AV/C unit directory. Whether the AV/C unit has a tape
    // subunit is asked over AV/C, later; a DV camcorder or deck has one.
    bool isAvcTape = false;
    bool operator==(const BusDevice &) const = default;
};

// A port or node the scan could not read or make sense of.
struct BusProblem {
    int port = -1;        // -1: the ports themselves
    int nodeId = -1;      // -1: the port as a whole
    std::string message;  // says where and why
};

struct BusScan {
    std::vector<BusDevice> devices;  // by port, then node
    std::vector<BusProblem> problems;
};

// How often a port is read before a bus that keeps resetting is given up.
constexpr int kScanAttempts = 3;

BusScan scanBus(BusAccess &access);

}  // namespace velmora::bus
