/*
 * Builds the list of devices on all FireWire ports from the nodes' configuration ROMs. For each
 * port scanBus notes the node count and generation, has scanPort read the nodes, and asks again; a
 * change in either starts the port over, up to kScanAttempts times. readRom and parseConfigRom
 * take turns, the parser saying how many quadlets it needs next. Raw1394Access does the bus I/O
 * and keeps its port handles open until it is destroyed.
 */
#include "common/bus/BusScan.h"

#include "common/bus/ConfigRom.h"

#include <libraw1394/raw1394.h>

#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace velmora::bus {

namespace {

// The upper ten bits, all set, address the local bus and the low six take the node number: node 2
// is 0xFFC2.
constexpr std::uint16_t kLocalBus = 0xFFC0;
constexpr std::uint64_t kCsrBase = 0xFFFFF0000000ULL;
// Six bits give the numbers 0 to 63, and 63 is the broadcast address, so real nodes end at 62.
constexpr int kMaxNodes = 63;
// Events taken at most before the node count is read: a handle that only
// reads has nothing but bus resets waiting, and a few at most.
constexpr int kMaxEvents = 64;

std::string nodeName(int port, std::uint16_t nodeId)
{
    char text[48];
    std::snprintf(text, sizeof text, "node 0x%04X on port %d", nodeId, port);
    return text;
}

class Raw1394Access : public BusAccess {
public:
    ~Raw1394Access() override
    {
        for (auto &entry : handles_)
            raw1394_destroy_handle(entry.second);
    }

    int portCount(std::string &why) override
    {
        // This handle is bound to no port and serves only for counting, so it does not go into
        // handles_.
        raw1394handle_t h = raw1394_new_handle();
        if (!h) {
            why = std::string("libraw1394 has no handle: ") + std::strerror(errno);
            return -1;
        }
        int ports = raw1394_get_port_info(h, nullptr, 0);
        // Saved at once, since destroying the handle may change errno before the message is built.
        int error = errno;
        raw1394_destroy_handle(h);
        if (ports < 0)
            why = std::string("libraw1394 lists no ports: ") + std::strerror(error);
        return ports;
    }

    bool nodes(int port, PortNodes &out, std::string &why) override
    {
        raw1394handle_t h = handle(port, why);
        if (!h)
            return false;
        // Bus resets wait on the handle as events until somebody takes
        // them: take them, so that the generation is the bus's.
        pollfd p {raw1394_get_fd(h), POLLIN, 0};
        // The zero timeout makes poll only look, and raw1394_loop_iterate, which would block with
        // nothing waiting, runs only when something is there. An iterate interrupted by a signal
        // (EINTR) is no failure; the loop just looks again.
        for (int i = 0; i < kMaxEvents && poll(&p, 1, 0) > 0; ++i) {
            if (raw1394_loop_iterate(h) < 0 && errno != EINTR) {
                why = "port " + std::to_string(port) + " is gone: " + std::strerror(errno);
                return false;
            }
        }
        out.count = raw1394_get_nodecount(h);
        out.localId = raw1394_get_local_id(h);
        out.generation = raw1394_get_generation(h);
        return true;
    }

    bool readQuadlets(int port, std::uint16_t nodeId, std::uint32_t offset, std::uint32_t *out,
        std::size_t count, std::string &why) override
    {
        raw1394handle_t h = handle(port, why);
        if (!h)
            return false;
        for (std::size_t i = 0; i < count; ++i) {
            // Addresses count bytes, four to a quadlet: with offset 0x400, the quadlet at i = 2 is
            // read from 0xFFFFF0000408.
            const std::uint64_t address = kCsrBase + offset + 4 * i;
            quadlet_t q = 0;
            // A failure in the middle leaves the earlier quadlets in out, so out is complete only
            // when true is returned.
            if (raw1394_read(h, nodeId, address, 4, &q) < 0) {
                char text[64];
                std::snprintf(text, sizeof text,
                    "reading at 0x%llX: ", static_cast<unsigned long long>(address));
                why = text + std::string(std::strerror(errno));
                return false;
            }
            // Quadlets travel big-endian on the bus; the parser's shifts and masks need them in
            // host order.
            out[i] = ntohl(q);
        }
        return true;
    }

private:
    // Opens a port on first use and then hands out the same handle, so node queries and reads
    // share one view of the generation. A failed open is not stored, and the next call tries
    // again. The map keeps ownership; callers must not destroy the handle.
    raw1394handle_t handle(int port, std::string &why)
    {
        auto it = handles_.find(port);
        if (it != handles_.end())
            return it->second;
        raw1394handle_t h = raw1394_new_handle_on_port(port);
        if (!h) {
            why = "port " + std::to_string(port) + " does not open: " + std::strerror(errno);
            return nullptr;
        }
        handles_[port] = h;
        return h;
    }

    std::map<int, raw1394handle_t> handles_;
};

// Reads as much of the node's ROM as parsing it needs.
RomParse readRom(BusAccess &access, int port, std::uint16_t nodeId, std::string &why)
{
    // scanPort recognises a failed read by a non-empty why, so this never leaves it empty, even if
    // the access gave no reason.
    auto failed = [&why]() {
        if (why.empty())
            why = "the read failed";
        return RomParse {};
    };
    // The first quadlet tells how long the bus information block is. From there the parser leads:
    // with one quadlet it asks for 2 to see the bus name, then for 5 to see the GUID, then for the
    // root directory's header.
    std::vector<std::uint32_t> rom(1);
    if (!access.readQuadlets(port, nodeId, kConfigRomOffset, rom.data(), rom.size(), why))
        return failed();
    for (;;) {
        RomParse parse = parseConfigRom(rom);
        // Each round reads more, and never past the ROM's end.
        if (parse.error != RomError::Truncated || parse.quadletsNeeded <= rom.size() ||
            parse.quadletsNeeded > kConfigRomQuadlets)
            return parse;
        // Only the quadlets still missing are read; those already in the vector are kept. The
        // parse then starts again from the first one.
        const std::size_t have = rom.size();
        rom.resize(parse.quadletsNeeded);
        if (!access.readQuadlets(port, nodeId, kConfigRomOffset + std::uint32_t(4 * have),
                rom.data() + have, rom.size() - have, why))
            return failed();
    }
}

}  // namespace

std::unique_ptr<BusAccess> openRaw1394Access()
{
    return std::make_unique<Raw1394Access>();
}

namespace {

// Reads every node of one port once.
void scanPort(BusAccess &access, int port, const PortNodes &nodes, std::vector<BusDevice> &devices,
    std::vector<BusProblem> &problems)
{
    std::string why;
    const int count = nodes.count < kMaxNodes ? nodes.count : kMaxNodes;
    for (int node = 0; node < count; ++node) {
        const std::uint16_t nodeId = std::uint16_t(kLocalBus | node);
        // The text doubles as the failure flag below, so one left by the previous node would
        // condemn this one.
        why.clear();
        RomParse parse = readRom(access, port, nodeId, why);
        // Must come before the parse.ok() test: a failed read returns a fresh RomParse, whose
        // error field is the same as after a successful parse.
        if (!why.empty()) {
            problems.push_back({port, nodeId, nodeName(port, nodeId) + ": " + why});
            continue;
        }
        if (!parse.ok()) {
            problems.push_back(
                {port, nodeId, nodeName(port, nodeId) + ": configuration ROM: " + parse.message});
            continue;
        }
        BusDevice device;
        device.port = port;
        device.nodeId = nodeId;
        device.local = nodeId == nodes.localId;
        device.guid = parse.rom.guid;
        device.vendorName = parse.rom.vendorName;
        device.modelName = parse.rom.modelName;
        device.isAvcTape = parse.rom.isAvc();
        devices.push_back(std::move(device));
    }
}

}  // namespace

BusScan scanBus(BusAccess &access)
{
    BusScan scan;
    std::string why;
    const int ports = access.portCount(why);
    if (ports < 0) {
        // Both numbers are -1 because the failure belongs to no port or node.
        scan.problems.push_back({-1, -1, why});
        return scan;
    }
    for (int port = 0; port < ports; ++port) {
        PortNodes before;
        why.clear();
        if (!access.nodes(port, before, why)) {
            scan.problems.push_back({port, -1, why});
            continue;
        }
        // What a reset interrupted is thrown away: node numbers read before
        // it may belong to other devices after it.
        std::vector<BusDevice> devices;
        std::vector<BusProblem> problems;
        bool settled = false;
        for (int attempt = 0; attempt < kScanAttempts && !settled; ++attempt) {
            devices.clear();
            problems.clear();
            scanPort(access, port, before, devices, problems);
            PortNodes after;
            why.clear();
            if (!access.nodes(port, after, why)) {
                problems.push_back({port, -1, why});
                break;
            }
            // The count and generation after one attempt are the starting point of the next. With
            // generation 7 before and 8 after, the port is read again and settles if the
            // generation is still 8.
            settled = after.generation == before.generation && after.count == before.count;
            before = after;
        }
        // A non-empty why means that the loop ended on a failed node query, which has already put
        // its own problem in the list. The devices read in that last attempt are listed in either
        // case.
        if (!settled && why.empty())
            problems.push_back({port, -1,
                "port " + std::to_string(port) + ": the bus reset during each of " +
                    std::to_string(kScanAttempts) + " scans; the last one is shown"});
        scan.devices.insert(scan.devices.end(), devices.begin(), devices.end());
        scan.problems.insert(scan.problems.end(), problems.begin(), problems.end());
    }
    return scan;
}

}  // namespace velmora::bus
