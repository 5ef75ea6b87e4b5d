// The link to the device over libraw1394 on the virtual bus: the target
// found by the scan, its output plug connected and released, and the
// device leaving the bus.
#include "common/bus/DeviceLink.h"
#include "vbus/dvcamsim/camsim_fixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>

namespace {

using velmora::bus::DeviceLink;
using velmora::bus::Target;
using velmora::camsim::CamSim;
using velmora::camsim::Options;
using velmora::camsim::State;

constexpr std::uint64_t kCamcorderGuid = 0x0A4F570000D50001ULL;
constexpr const char *kCamcorder = "Ostrell dvcamsim DV camcorder (0A4F570000D50001)";

Options sendsOnlyWhenConnected()
{
    Options options;
    options.tape = DEVICELINK_TAPE;
    options.extraArguments = {"--no-broadcast"};
    return options;
}

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "test_devicelink_vbus";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

}  // namespace

TEST(DeviceLinkOnVirtualBus, ConnectsTheOnlyDevicesOutputPlugAndReleasesIt)
{
    application();
    CamSim sim(sendsOnlyWhenConnected());
    DeviceLink link;
    link.start();
    ASSERT_EQ(link.devices().size(), 1u);
    const Target &target = link.target();
    EXPECT_EQ(target.why, Target::Why::OnlyDevice);
    ASSERT_TRUE(target.device.has_value());
    EXPECT_EQ(target.device->guid, kCamcorderGuid);
    EXPECT_EQ(target.commandNode(), 63);
    EXPECT_EQ(sim.state().raw["output_channel"], "-1");

    int channel = 63;
    std::string why;
    ASSERT_TRUE(link.connectOutput(channel, why)) << why;
    EXPECT_EQ(channel, 63);  // asked for first: the receiver stays where it listens
    EXPECT_TRUE(link.connected());
    State state = sim.state();
    EXPECT_EQ(state.raw["output_channel"], "63");
    EXPECT_EQ(state.raw["opcr"], "813F007A");  // online, one point-to-point, channel 63

    link.release();
    EXPECT_FALSE(link.connected());
    state = sim.state();
    EXPECT_EQ(state.raw["output_channel"], "-1");
    EXPECT_EQ(state.raw["opcr"], "803F007A");
}

TEST(DeviceLinkOnVirtualBus, TheTargetLeavingTheBusIsToldOnceAndItsConnectionIsGone)
{
    application();
    CamSim sim(sendsOnlyWhenConnected());
    DeviceLink link(kCamcorderGuid);
    QStringList left;
    int targetChanges = 0;
    QObject::connect(&link, &DeviceLink::targetLeft, [&](const QString &d) { left << d; });
    QObject::connect(&link, &DeviceLink::targetChanged, [&] { ++targetChanges; });
    link.start();
    ASSERT_EQ(link.target().why, Target::Why::Chosen);
    EXPECT_EQ(link.target().commandNode(), 0);
    int channel = 63;
    std::string why;
    ASSERT_TRUE(link.connectOutput(channel, why)) << why;
    targetChanges = 0;

    ASSERT_EQ(sim.command("unplug"), "ok");
    ASSERT_TRUE(sim.waitFor([](const State &s) { return s.unplugged; }));
    // The reset reaches the link's watch; a loop that never returns to the
    // event loop asks with poll().
    for (int round = 0; round < 200 && left.isEmpty(); ++round) {
        link.poll();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(left, QStringList {kCamcorder});
    EXPECT_EQ(targetChanges, 1);
    EXPECT_EQ(link.target().why, Target::Why::ChosenAbsent);
    EXPECT_EQ(link.target().commandNode(), -1);
    EXPECT_FALSE(link.connected());
    link.release();  // nothing to release on a device that is gone
}
