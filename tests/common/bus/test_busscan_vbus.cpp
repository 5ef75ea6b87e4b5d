// The scan over libraw1394 on the virtual bus: dvcamsim's camcorder and the
// local node, with the identities their configuration ROMs give them.
#include "common/bus/BusScan.h"
#include "vbus/dvcamsim/camsim_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using velmora::bus::BusDevice;

TEST(BusScanOnVirtualBus, FindsTheCamcorderAsAnAvcDevice)
{
    velmora::camsim::Options options;
    options.tape = BUSSCAN_TAPE;
    velmora::camsim::CamSim sim(options);

    auto access = velmora::bus::openRaw1394Access();
    const auto scan = velmora::bus::scanBus(*access);
    for (const auto &problem : scan.problems)
        ADD_FAILURE() << problem.message;
    const std::vector<BusDevice> expected {
        {0, 0xFFC0, false, 0x0A4F570000D50001ULL, "Ostrell", "dvcamsim DV camcorder", true},
        {0, 0xFFC1, true, 0x0A4F570000000101ULL, "Velmora virtual bus", "", false},
    };
    EXPECT_EQ(scan.devices, expected);
}

}  // namespace
