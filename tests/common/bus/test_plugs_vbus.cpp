// Plug connections and the bus reset watch over libraw1394 on the virtual
// bus: dvcamsim's camcorder (node 0xFFC0) holds the plugs, the local node
// (0xFFC1) the resource manager's registers. Register values are written by
// hand from the plug layout (see test_plugconnection.cpp): dvcamsim's output
// plug starts as online, channel 63, S100, payload 122 quadlets, broadcast
// unless --no-broadcast; its input plug as online, broadcast, channel 63.
#include "common/bus/BusWatch.h"
#include "common/bus/PlugConnection.h"
#include "vbus/dvcamsim/camsim_fixture.h"

#include <arpa/inet.h>
#include <libraw1394/raw1394.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using velmora::bus::BusWatch;
using velmora::bus::PlugConnection;
using velmora::bus::PlugKind;
using velmora::camsim::CamSim;
using velmora::camsim::Options;

constexpr std::uint16_t kCamcorder = 0xFFC0;
constexpr std::uint16_t kLocal = 0xFFC1;
// Safety net against a hang, not a measurement.
constexpr int kLimitMs = 20000;

Options tape(bool broadcast)
{
    Options options;
    options.tape = PLUGS_TAPE;
    if (!broadcast)
        options.extraArguments = {"--no-broadcast"};
    return options;
}

// A handle on port 0, closed at the end of the scope.
struct Port {
    Port()
    {
        handle = raw1394_new_handle();
        if (handle && raw1394_set_port(handle, 0) < 0) {
            raw1394_destroy_handle(handle);
            handle = nullptr;
        }
    }
    ~Port()
    {
        if (handle)
            raw1394_destroy_handle(handle);
    }
    raw1394handle_t handle = nullptr;
};

// The resource manager's register at `offset` of the local node.
std::uint32_t irmRegister(raw1394handle_t h, std::uint32_t offset)
{
    quadlet_t q = 0;
    EXPECT_EQ(raw1394_read(h, kLocal, 0xFFFFF0000000ULL + offset, 4, &q), 0) << std::hex << offset;
    return ntohl(q);
}

// Counts the DV packets that come on one channel.
class Receiver {
public:
    explicit Receiver(int channel)
    {
        if (!port.handle)
            return;
        raw1394_set_userdata(port.handle, this);
        ok = raw1394_iso_recv_init(port.handle, &Receiver::onPacket, 2000, 488,
                 static_cast<unsigned char>(channel), RAW1394_DMA_PACKET_PER_BUFFER, 64) == 0 &&
            raw1394_iso_recv_start(port.handle, -1, -1, 0) == 0;
    }
    ~Receiver()
    {
        if (port.handle)
            raw1394_iso_shutdown(port.handle);
    }
    // Until `count` DV data packets came; false when the bus failed or
    // nothing came within the safety limit.
    bool receive(long count)
    {
        while (dvPackets < count) {
            pollfd p {raw1394_get_fd(port.handle), POLLIN, 0};
            if (poll(&p, 1, kLimitMs) <= 0)
                return false;
            if (raw1394_loop_iterate(port.handle) < 0 && errno != EINTR)
                return false;
        }
        return true;
    }

    Port port;
    bool ok = false;
    long dvPackets = 0;     // 488 bytes with a CIP header that says DV (FMT 0, DBS 120)
    long otherPackets = 0;  // anything else but empty CIP packets

private:
    static raw1394_iso_disposition onPacket(raw1394handle_t h, unsigned char *data,
        unsigned int len, unsigned char, unsigned char, unsigned char, unsigned int, unsigned int)
    {
        auto *self = static_cast<Receiver *>(raw1394_get_userdata(h));
        if (len == 488 && data[1] == 0x78 && (data[4] & 0x3F) == 0x00)
            ++self->dvPackets;
        else if (len != 8)
            ++self->otherPackets;
        return RAW1394_ISO_OK;
    }
};

TEST(PlugsOnVirtualBus, OutputPlugOfANonBroadcastingCamcorderCarriesOurConnection)
{
    CamSim sim(tape(false));
    Port port;
    ASSERT_NE(port.handle, nullptr);
    auto access = velmora::bus::raw1394PlugAccess(port.handle);
    EXPECT_EQ(access->localId(), kLocal);
    ASSERT_EQ(sim.state().raw["opcr"], "803F007A");

    const auto result = velmora::bus::connectPlug(*access, kCamcorder, PlugKind::Output, -1);
    ASSERT_TRUE(result.connection.has_value()) << result.error;
    const PlugConnection connection = *result.connection;
    // Channel 31 is taken from the start, so the lowest free one is 0;
    // DV at S100 takes 512 + (122 + 3) * 16 = 2512 units of 4915.
    EXPECT_EQ(connection.channel, 0);
    EXPECT_TRUE(connection.channelAllocated);
    EXPECT_EQ(connection.bandwidth, 2512u);
    EXPECT_FALSE(connection.overlaid);
    auto state = sim.state();
    EXPECT_EQ(state.raw["opcr"], "8100007A");
    EXPECT_EQ(state.raw["output_channel"], "0");
    EXPECT_EQ(irmRegister(port.handle, 0x224), 0x7FFFFFFEu);
    EXPECT_EQ(irmRegister(port.handle, 0x220), 2403u);

    {
        Receiver receiver(0);
        ASSERT_TRUE(receiver.ok);
        ASSERT_EQ(sim.command("play"), "ok");
        EXPECT_TRUE(receiver.receive(250)) << "DV packets on channel 0: " << receiver.dvPackets;
        EXPECT_EQ(receiver.otherPackets, 0);
        ASSERT_EQ(sim.command("stop"), "ok");
    }

    std::string why;
    EXPECT_TRUE(velmora::bus::disconnectPlug(*access, connection, why)) << why;
    state = sim.state();
    EXPECT_EQ(state.raw["opcr"], "8000007A");
    EXPECT_EQ(state.raw["output_channel"], "-1");
    EXPECT_EQ(irmRegister(port.handle, 0x224), 0xFFFFFFFEu);
    EXPECT_EQ(irmRegister(port.handle, 0x220), 4915u);
}

TEST(PlugsOnVirtualBus, JoiningTheBroadcastLeavesItInPlace)
{
    CamSim sim(tape(true));
    Port port;
    ASSERT_NE(port.handle, nullptr);
    auto access = velmora::bus::raw1394PlugAccess(port.handle);

    struct {
        PlugKind kind;
        const char *key;
        const char *before;
        const char *connected;
    } const plugs[] {
        {PlugKind::Output, "opcr", "C03F007A", "C13F007A"},
        {PlugKind::Input, "ipcr", "C03F0000", "C13F0000"},
    };
    for (const auto &plug : plugs) {
        SCOPED_TRACE(plug.key);
        ASSERT_EQ(sim.state().raw[plug.key], plug.before);
        const auto result = velmora::bus::connectPlug(*access, kCamcorder, plug.kind, 63);
        ASSERT_TRUE(result.connection.has_value()) << result.error;
        EXPECT_EQ(result.connection->channel, 63);
        EXPECT_TRUE(result.connection->overlaid);
        EXPECT_FALSE(result.connection->channelAllocated);
        EXPECT_EQ(result.connection->bandwidth, 0u);
        EXPECT_EQ(sim.state().raw[plug.key], plug.connected);

        std::string why;
        EXPECT_TRUE(velmora::bus::disconnectPlug(*access, *result.connection, why)) << why;
        auto state = sim.state();
        EXPECT_EQ(state.raw[plug.key], plug.before);
        EXPECT_EQ(state.raw["output_channel"], "63");
        EXPECT_EQ(state.raw["input_channel"], "63");
    }
    // Nothing was taken at the resource manager.
    EXPECT_EQ(irmRegister(port.handle, 0x228), 0xFFFFFFFFu);
    EXPECT_EQ(irmRegister(port.handle, 0x220), 4915u);
}

// Waits until the watch has taken a bus reset; false at the safety limit
// or when the watch lost its bus.
bool awaitReset(BusWatch &watch)
{
    for (;;) {
        pollfd p {watch.fd(), POLLIN, 0};
        if (poll(&p, 1, kLimitMs) <= 0)
            return false;
        if (watch.handleEvents())
            return true;
        if (watch.lost())
            return false;
    }
}

TEST(PlugsOnVirtualBus, ConnectionIsRestoredAfterABusReset)
{
    CamSim sim(tape(false));
    Port port;
    ASSERT_NE(port.handle, nullptr);
    std::string why;
    auto watch = BusWatch::open(0, why);
    ASSERT_NE(watch, nullptr) << why;
    const unsigned before = watch->generation();
    EXPECT_EQ(long(before), sim.state().generation);
    EXPECT_FALSE(watch->handleEvents());  // nothing waits: no reset, no hang

    auto access = velmora::bus::raw1394PlugAccess(port.handle);
    const auto result = velmora::bus::connectPlug(*access, kCamcorder, PlugKind::Output, 5);
    ASSERT_TRUE(result.connection.has_value()) << result.error;
    PlugConnection connection = *result.connection;
    EXPECT_EQ(connection.channel, 5);

    ASSERT_EQ(raw1394_reset_bus(port.handle), 0);
    ASSERT_TRUE(awaitReset(*watch)) << watch->error();
    EXPECT_EQ(watch->generation(), before + 1);
    EXPECT_EQ(long(watch->generation()), sim.state().generation);

    // dvcamsim's resource manager keeps its registers through a reset and
    // its plugs keep their connections: nothing is taken twice.
    ASSERT_TRUE(velmora::bus::restorePlug(*access, connection, kCamcorder, why)) << why;
    EXPECT_EQ(sim.state().raw["opcr"], "8105007A");
    EXPECT_EQ(irmRegister(port.handle, 0x224), 0xFBFFFFFEu);
    EXPECT_EQ(irmRegister(port.handle, 0x220), 2403u);
    EXPECT_TRUE(velmora::bus::disconnectPlug(*access, connection, why)) << why;
    EXPECT_EQ(sim.state().raw["opcr"], "8005007A");
}

TEST(PlugsOnVirtualBus, BusWatchSeesTheUnplugResetAndTheBusGoingAway)
{
    CamSim sim(tape(true));
    std::string why;
    auto watch = BusWatch::open(0, why);
    ASSERT_NE(watch, nullptr) << why;
    const unsigned before = watch->generation();

    ASSERT_EQ(sim.command("unplug"), "ok");
    ASSERT_TRUE(awaitReset(*watch)) << watch->error();
    EXPECT_EQ(watch->generation(), before + 1);
    EXPECT_EQ(long(watch->generation()), sim.state().generation);
    EXPECT_FALSE(watch->lost());

    sim.stop();
    EXPECT_FALSE(awaitReset(*watch));
    EXPECT_TRUE(watch->lost());
    EXPECT_EQ(watch->error().rfind("the bus of port 0 is gone: ", 0), 0u) << watch->error();
    EXPECT_FALSE(watch->handleEvents());
}

TEST(PlugsOnVirtualBus, BusWatchOnAPortThatDoesNotExist)
{
    CamSim sim(tape(true));
    std::string why;
    EXPECT_EQ(BusWatch::open(7, why), nullptr);
    EXPECT_EQ(why.rfind("port 7 does not open: ", 0), 0u) << why;
}

}  // namespace
