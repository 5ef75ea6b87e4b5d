// The scan over a stand-in for libraw1394: ports, nodes and ROMs as a test
// sets them up.
#include "common/bus/BusScan.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using velmora::bus::BusAccess;
using velmora::bus::BusDevice;
using velmora::bus::PortNodes;
using velmora::bus::scanBus;
using Quadlets = std::vector<std::uint32_t>;

// A ROM with vendor "Kestrel", model "DV-1000" and an AV/C unit; the GUID's
// low quadlet is `serial`.
Quadlets camcorderRom(std::uint32_t serial)
{
    return {
        0x04040000, 0x31333934, 0x00FF2000, 0x0A4F5700, serial,  // bus information block
        0x00050000, 0x030A4F57, 0x81000007, 0x1700D500, 0x8100000A, 0xD1000001,  // root
        0x00020000, 0x1200A02D, 0x13010001,                                      // unit
        0x00040000, 0x00000000, 0x00000000, 0x4B657374, 0x72656C00,              // "Kestrel"
        0x00040000, 0x00000000, 0x00000000, 0x44562D31, 0x30303000,              // "DV-1000"
    };
}

// A controller: vendor "PC", no unit directory.
const Quadlets kControllerRom {
    0x04040000, 0x31333934, 0x00000000, 0x00C0FFEE, 0x00000001,  // bus information block
    0x00020000, 0x0300C0FF, 0x81000001,                          // root
    0x00030000, 0x00000000, 0x00000000, 0x50430000,              // "PC"
};

struct FakePort {
    bool opens = true;
    int count = 0;
    std::uint16_t localId = 0xFFC0;
    unsigned generation = 0;
    std::map<std::uint16_t, Quadlets> roms;  // a node without one does not answer
};

// Reads past a ROM's end fail with an address error, as on a real node.
class FakeBus : public BusAccess {
public:
    int ports = 0;
    std::string portError;
    std::map<int, FakePort> port;
    std::function<void(FakeBus &)> beforeRead;  // a bus reset can come here

    int portCount(std::string &why) override
    {
        why = portError;
        return portError.empty() ? ports : -1;
    }
    bool nodes(int p, PortNodes &out, std::string &why) override
    {
        if (!port[p].opens) {
            why = "port " + std::to_string(p) + " does not open";
            return false;
        }
        out = {port[p].count, port[p].localId, port[p].generation};
        return true;
    }
    bool readQuadlets(int p, std::uint16_t nodeId, std::uint32_t offset, std::uint32_t *out,
        std::size_t count, std::string &why) override
    {
        if (beforeRead)
            beforeRead(*this);
        auto it = port[p].roms.find(nodeId);
        if (it == port[p].roms.end()) {
            why = "no acknowledgement";
            return false;
        }
        const Quadlets &rom = it->second;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t index = (offset - 0x400) / 4 + i;
            if (offset < 0x400 || index >= rom.size()) {
                why = "address error";
                return false;
            }
            out[i] = rom[index];
        }
        return true;
    }
};

TEST(BusScan, ListsEveryReadableNodeAndSaysWhatItCouldNotRead)
{
    FakeBus bus;
    bus.ports = 2;
    FakePort &first = bus.port[0];
    first.count = 4;
    first.localId = 0xFFC1;
    first.roms[0xFFC0] = camcorderRom(0x11111111);  // read to its last quadlet and not past
    first.roms[0xFFC1] = kControllerRom;
    Quadlets broken = camcorderRom(0x22222222);
    broken[10] = 0xD1000000;  // the unit directory entry points at itself
    first.roms[0xFFC2] = broken;
    // 0xFFC3 does not answer.
    bus.port[1].opens = false;

    const auto scan = scanBus(bus);
    const std::vector<BusDevice> expected {
        {0, 0xFFC0, false, 0x0A4F570011111111ULL, "Kestrel", "DV-1000", true},
        {0, 0xFFC1, true, 0x00C0FFEE00000001ULL, "PC", "", false},
    };
    EXPECT_EQ(scan.devices, expected);
    ASSERT_EQ(scan.problems.size(), 3u);
    EXPECT_EQ(scan.problems[0].port, 0);
    EXPECT_EQ(scan.problems[0].nodeId, 0xFFC2);
    EXPECT_EQ(scan.problems[0].message,
        "node 0xFFC2 on port 0: configuration ROM: the entry at 0x428 for a unit directory "
        "points into its own directory (0x428)");
    EXPECT_EQ(scan.problems[1].nodeId, 0xFFC3);
    EXPECT_EQ(scan.problems[1].message, "node 0xFFC3 on port 0: no acknowledgement");
    EXPECT_EQ(scan.problems[2].port, 1);
    EXPECT_EQ(scan.problems[2].nodeId, -1);
    EXPECT_EQ(scan.problems[2].message, "port 1 does not open");
}

TEST(BusScan, RescanSeesTheBusAsItIsNow)
{
    FakeBus bus;
    bus.ports = 1;
    bus.port[0].count = 1;
    bus.port[0].roms[0xFFC0] = camcorderRom(0x33333333);
    const auto before = scanBus(bus);
    ASSERT_EQ(before.devices.size(), 1u);
    EXPECT_EQ(before.devices[0].guid, 0x0A4F570033333333ULL);

    bus.port[0].roms[0xFFC0] = kControllerRom;
    const auto after = scanBus(bus);
    ASSERT_EQ(after.devices.size(), 1u);
    EXPECT_EQ(after.devices[0].guid, 0x00C0FFEE00000001ULL);
    EXPECT_FALSE(after.devices[0].isAvcTape);

    bus.portError = "no FireWire subsystem";
    const auto none = scanBus(bus);
    EXPECT_TRUE(none.devices.empty());
    ASSERT_EQ(none.problems.size(), 1u);
    EXPECT_EQ(none.problems[0].message, "no FireWire subsystem");
}

// The camcorder at node 0 leaves after the scan has read the first quadlet
// of its ROM: the controller becomes node 0, and a scan that kept going
// would take the rest of node 0's ROM from the controller.
TEST(BusScan, ReadsAPortAgainWhenTheBusResetDuringTheScan)
{
    FakeBus bus;
    bus.ports = 1;
    FakePort &p = bus.port[0];
    p.count = 2;
    p.localId = 0xFFC1;
    p.roms[0xFFC0] = camcorderRom(0x44444444);
    p.roms[0xFFC1] = kControllerRom;
    int reads = 0;
    bus.beforeRead = [&reads](FakeBus &b) {
        if (++reads != 2)
            return;
        FakePort &port = b.port[0];
        ++port.generation;
        port.count = 1;
        port.localId = 0xFFC0;
        port.roms.erase(0xFFC1);
        port.roms[0xFFC0] = kControllerRom;
    };

    const auto scan = scanBus(bus);
    for (const auto &problem : scan.problems)
        ADD_FAILURE() << problem.message;
    const std::vector<BusDevice> expected {
        {0, 0xFFC0, true, 0x00C0FFEE00000001ULL, "PC", "", false},
    };
    EXPECT_EQ(scan.devices, expected);
}

TEST(BusScan, ABusThatKeepsResettingIsReportedWithTheLastScan)
{
    FakeBus bus;
    bus.ports = 2;
    bus.port[0].count = 1;
    bus.port[0].roms[0xFFC0] = camcorderRom(0x55555555);
    bus.port[1].count = 1;
    bus.port[1].roms[0xFFC0] = kControllerRom;
    // Every read on port 0 comes after another reset; port 1 stays calm.
    bus.beforeRead = [](FakeBus &b) { ++b.port[0].generation; };

    const auto scan = scanBus(bus);
    ASSERT_EQ(scan.problems.size(), 1u);
    EXPECT_EQ(scan.problems[0].port, 0);
    EXPECT_EQ(scan.problems[0].nodeId, -1);
    EXPECT_EQ(scan.problems[0].message,
        "port 0: the bus reset during each of 3 scans; the last one is shown");
    const std::vector<BusDevice> expected {
        {0, 0xFFC0, true, 0x0A4F570055555555ULL, "Kestrel", "DV-1000", true},
        {1, 0xFFC0, true, 0x00C0FFEE00000001ULL, "PC", "", false},
    };
    EXPECT_EQ(scan.devices, expected);
}

}  // namespace
