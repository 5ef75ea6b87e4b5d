// Plug connections over a stand-in for the bus: the camcorder's plug
// registers and the resource manager's registers as a test sets them up,
// with another controller that changes a plug between our read and our
// lock, and a resource manager that refuses.
//
// Expected register values are written by hand from the plug register
// layout: online bit 31, broadcast 30, point-to-point count 29-24, channel
// 21-16, and for an output plug data rate 15-14 (0 S100, 1 S200, 2 S400),
// overhead id 13-10 (0 meaning 512) and payload in quadlets 9-0. The
// resource manager's channel registers have a set bit for a free channel,
// channel 0 in bit 31 of the high register, channel 63 in bit 0 of the low
// one; bandwidth is in allocation units, 4915 on an idle bus.
#include "common/bus/PlugConnection.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>

namespace {

using velmora::bus::ConnectResult;
using velmora::bus::PlugAccess;
using velmora::bus::PlugConnection;
using velmora::bus::PlugKind;

// Node 0 on the local bus. The fake answers for this node alone, so a request sent to another ID
// fails with an address error.
constexpr std::uint16_t kCamcorder = 0xFFC0;
// The offsets of oPCR[0] and iPCR[0], the plugs named in the expected messages.
constexpr std::uint32_t kOpcr = 0x904;
constexpr std::uint32_t kIpcr = 0x984;

// The resource manager's three registers.
struct Irm {
    std::uint32_t channelsHi = 0xFFFFFFFE;  // channel 31 taken, as a Linux host takes it
    std::uint32_t channelsLo = 0xFFFFFFFF;
    std::uint32_t bandwidth = 4915;
    // Comparing the three registers together lets one check catch a leaked channel as well as
    // leaked bandwidth.
    bool operator==(const Irm &) const = default;
};

// GoogleTest finds this operator through the namespace of Irm and uses it to print a failed
// comparison; the channel masks are readable only in hex. The longest text is 46 characters, well
// within the buffer.
std::ostream &operator<<(std::ostream &out, const Irm &irm)
{
    char text[80];
    std::snprintf(text, sizeof text, "{hi %08X lo %08X bandwidth %u}", irm.channelsHi,
        irm.channelsLo, irm.bandwidth);
    return out << text;
}

// Keeps the registers in memory and applies the checks a bus would, so a test can compare the
// final state with hand-written values. The calls change state at once, which means a failed
// connect has to undo its earlier steps itself for the registers to match again.
class FakePlugs : public PlugAccess {
public:
    std::map<std::uint32_t, std::uint32_t> plugs;  // of the camcorder, by offset
    Irm irm;
    // Values another controller writes into the plug just before each of
    // our next locks (so that those locks lose the race).
    std::deque<std::uint32_t> races;
    // Affects allocation only: a channel that is already taken can still be given back.
    bool refuseChannels = false;

    std::uint16_t localId() override { return 0xFFC1; }

    bool readQuadlet(
        std::uint16_t node, std::uint32_t offset, std::uint32_t &value, std::string &why) override
    {
        // Looked up with find() because operator[] would create the missing plug with value 0, and
        // an absent register has to stay an address error.
        auto it = plugs.find(offset);
        if (node != kCamcorder || it == plugs.end()) {
            why = "address error";
            return false;
        }
        value = it->second;
        return true;
    }

    // The return value says whether the lock transaction reached the plug, not whether the swap
    // happened. A caller has to compare old with expected: if they differ, the plug was left alone
    // and old is the value to retry from.
    bool compareSwap(std::uint16_t node, std::uint32_t offset, std::uint32_t expected,
        std::uint32_t desired, std::uint32_t &old, std::string &why) override
    {
        auto it = plugs.find(offset);
        if (node != kCamcorder || it == plugs.end()) {
            why = "address error";
            return false;
        }
        // One queued value is used up per lock and lands before the comparison, so the caller's
        // earlier read is out of date. The lock loses only if the queued value differs from
        // expected. Once the queue is empty, locks meet the plug as it stands.
        if (!races.empty()) {
            it->second = races.front();
            races.pop_front();
        }
        // Saved before the swap, as the caller needs the value the comparison saw.
        old = it->second;
        if (old == expected)
            it->second = desired;
        return true;
    }

    bool channel(int channel, bool allocate, std::string &why) override
    {
        std::uint32_t &reg = channel < 32 ? irm.channelsHi : irm.channelsLo;
        // Channel 0 is the top bit of its register. Channel 5 gives 1 << 26 = 0x04000000, which
        // turns 0xFFFFFFFE into 0xFBFFFFFE; channel 63 gives bit 0 of the low register.
        const std::uint32_t bit = 1u << (31 - channel % 32);
        if (allocate && (refuseChannels || !(reg & bit))) {
            why = "channel " + std::to_string(channel) + " is taken";
            return false;
        }
        // Freeing a channel that is already free fails, so giving it back twice does not pass
        // unnoticed.
        if (!allocate && (reg & bit)) {
            why = "channel " + std::to_string(channel) + " was not taken";
            return false;
        }
        // One toggle serves both directions because the checks above have settled the bit's state:
        // set before an allocation, clear before a release.
        reg ^= bit;
        return true;
    }

    bool bandwidth(unsigned units, bool allocate, std::string &why) override
    {
        if (allocate && units > irm.bandwidth) {
            why = "not enough bandwidth left";
            return false;
        }
        // 4915 is the idle total, so returning more than was taken is refused. With 2403 left,
        // giving back 2512 just reaches the limit.
        if (!allocate && irm.bandwidth + units > 4915) {
            why = "more than the bus has";
            return false;
        }
        irm.bandwidth = allocate ? irm.bandwidth - units : irm.bandwidth + units;
        return true;
    }
};

// One call of connectPlug: the registers before it, the interference during it, and the registers
// and result expected after it. A failing case leaves the connection empty, as it is not compared.
struct ConnectCase {
    const char *name;
    PlugKind kind;
    int preferred;
    std::uint32_t plugBefore;
    Irm irmBefore;
    std::deque<std::uint32_t> races;
    bool refuseChannels;
    // Expected:
    std::uint32_t plugAfter;
    // Checked on failure too, which is how the cases show that a partly made connection gives back
    // what it took.
    Irm irmAfter;
    std::string error;  // empty: a connection as below
    PlugConnection connection;
};

// The default registers: channel 31 taken, the other channels free and the full 4915 units
// available.
const Irm kIdle {};

TEST(PlugConnection, ConnectTakesResourcesAndCountsItselfIntoThePlug)
{
    // In the first case the plug goes from 0x803F007A to 0x8100007A: the count becomes 1 and the
    // channel field changes from 63 to 0. The manager loses the top channel bit and 4915 - 2512 =
    // 2403 units remain. Joining an existing connection raises the count alone, as in 0x8205007A
    // to 0x8305007A, and takes nothing, so its bandwidth is 0 and its last flag, overlaid, is
    // true. In the case that gives up, the five queued values alternate so that each differs from
    // the one last seen, and all five locks lose.
    const ConnectCase cases[] {
        {"output, no connection: lowest free channel (0), S100 DV bandwidth", PlugKind::Output, -1,
            0x803F007A, kIdle, {}, false,
            // 512 + (122 + 3) * 4 * 4 = 2512 units
            0x8100007A, {0x7FFFFFFE, 0xFFFFFFFF, 2403}, "",
            {kCamcorder, PlugKind::Output, 0, 2512, true, false}},
        {"output at S400 with overhead id 1 on the preferred channel 5", PlugKind::Output, 5,
            0x803F847A, kIdle, {}, false,
            // 32 + (122 + 3) * 4 = 532 units
            0x8105847A, {0xFBFFFFFE, 0xFFFFFFFF, 4383}, "",
            {kCamcorder, PlugKind::Output, 5, 532, true, false}},
        {"output at S200, preferred channel 0 taken: the next free one (1)", PlugKind::Output, 0,
            0x803F407A, {0x7FFFFFFE, 0xFFFFFFFF, 4915}, {}, false,
            // 512 + (122 + 3) * 4 * 2 = 1512 units
            0x8101407A, {0x3FFFFFFE, 0xFFFFFFFF, 3403}, "",
            {kCamcorder, PlugKind::Output, 1, 1512, true, false}},
        {"output broadcasting on 63: joined, nothing taken", PlugKind::Output, -1, 0xC03F007A,
            kIdle, {}, false, 0xC13F007A, kIdle, "",
            {kCamcorder, PlugKind::Output, 63, 0, false, true}},
        {"output with two point-to-point connections on 5: joined", PlugKind::Output, -1,
            0x8205007A, kIdle, {}, false, 0x8305007A, kIdle, "",
            {kCamcorder, PlugKind::Output, 5, 0, false, true}},
        {"output: another controller connects on 7 before our lock; we join it and give back "
         "channel 0",
            PlugKind::Output, -1, 0x803F007A, kIdle, {0x8107007A}, false, 0x8207007A, kIdle, "",
            {kCamcorder, PlugKind::Output, 7, 0, false, true}},
        {"output: the channel is refused", PlugKind::Output, -1, 0x803F007A, kIdle, {}, true,
            0x803F007A, kIdle,
            "node 0xFFC0 oPCR[0]: no free channel at the isochronous resource manager (channel 62 "
            "is taken)",
            {}},
        {"output: too little bandwidth left; the channel goes back", PlugKind::Output, -1,
            0x803F007A, {0xFFFFFFFE, 0xFFFFFFFF, 2000}, {}, false, 0x803F007A,
            {0xFFFFFFFE, 0xFFFFFFFF, 2000},
            "node 0xFFC0 oPCR[0]: the isochronous resource manager has not the 2512 bandwidth "
            "units the stream needs: not enough bandwidth left",
            {}},
        {"output offline", PlugKind::Output, -1, 0x003F007A, kIdle, {}, false, 0x003F007A, kIdle,
            "node 0xFFC0 oPCR[0] is offline", {}},
        {"output: the plug keeps changing; everything goes back", PlugKind::Output, -1, 0x803F007A,
            kIdle, {0x803F007B, 0x803F007A, 0x803F007B, 0x803F007A, 0x803F007B}, false, 0x803F007B,
            kIdle,
            "node 0xFFC0 oPCR[0] kept changing under our lock (another controller?); gave up "
            "after 5 attempts",
            {}},
        {"input, no connection: our channel 63 taken, DV bandwidth at S100", PlugKind::Input, 63,
            0x803F0000, kIdle, {}, false, 0x813F0000, {0xFFFFFFFE, 0xFFFFFFFE, 2403}, "",
            {kCamcorder, PlugKind::Input, 63, 2512, true, false}},
        {"input, 63 already taken at the manager: used without taking it", PlugKind::Input, 63,
            0x80050000, {0xFFFFFFFE, 0xFFFFFFFE, 4915}, {}, false, 0x813F0000,
            {0xFFFFFFFE, 0xFFFFFFFE, 2403}, "",
            {kCamcorder, PlugKind::Input, 63, 2512, false, false}},
        {"input broadcast-connected on 63: joined", PlugKind::Input, 63, 0xC03F0000, kIdle, {},
            false, 0xC13F0000, kIdle, "", {kCamcorder, PlugKind::Input, 63, 0, false, true}},
        {"input listening on 5: left alone", PlugKind::Input, 63, 0x81050000, kIdle, {}, false,
            0x81050000, kIdle,
            "node 0xFFC0 iPCR[0] listens on channel 5 already, not on channel 63 we send on", {}},
        {"input without our channel", PlugKind::Input, -1, 0x803F0000, kIdle, {}, false, 0x803F0000,
            kIdle,
            "node 0xFFC0 iPCR[0]: a connection to an input plug needs the channel we send on", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bus for each case, so registers and unused races do not carry over to the next.
        FakePlugs bus;
        // Only the plug of the requested kind exists on the fake, so using the wrong offset shows
        // up as an address error.
        const std::uint32_t offset = c.kind == PlugKind::Output ? kOpcr : kIpcr;
        bus.plugs[offset] = c.plugBefore;
        bus.irm = c.irmBefore;
        bus.races = c.races;
        bus.refuseChannels = c.refuseChannels;

        const ConnectResult result =
            velmora::bus::connectPlug(bus, kCamcorder, c.kind, c.preferred);
        // GoogleTest prints the numbers in decimal; the streamed copy shows the register in hex,
        // where its fields can be read.
        EXPECT_EQ(bus.plugs[offset], c.plugAfter) << std::hex << bus.plugs[offset];
        EXPECT_EQ(bus.irm, c.irmAfter);
        EXPECT_EQ(result.error, c.error);
        if (c.error.empty()) {
            // Has to be an ASSERT, since the next line dereferences the optional. A failure here
            // ends the whole test, including the remaining cases.
            ASSERT_TRUE(result.connection.has_value());
            const PlugConnection &got = *result.connection;
            EXPECT_EQ(got.node, c.connection.node);
            EXPECT_EQ(got.kind, c.connection.kind);
            EXPECT_EQ(got.channel, c.connection.channel);
            EXPECT_EQ(got.bandwidth, c.connection.bandwidth);
            EXPECT_EQ(got.channelAllocated, c.connection.channelAllocated);
            EXPECT_EQ(got.overlaid, c.connection.overlaid);
        } else {
            EXPECT_FALSE(result.connection.has_value());
        }
    }
}

TEST(PlugConnection, UnreadablePlugIsReportedWithItsPlace)
{
    FakePlugs bus;  // no plugs at all
    const ConnectResult result = velmora::bus::connectPlug(bus, kCamcorder, PlugKind::Output, -1);
    EXPECT_FALSE(result.connection.has_value());
    EXPECT_EQ(result.error, "node 0xFFC0 oPCR[0] cannot be read: address error");
    // A plug that cannot be read must cost nothing at the manager.
    EXPECT_EQ(bus.irm, kIdle);
}

// One call of disconnectPlug. The connection is an input here, normally the record an earlier
// connect returned; its fields decide what is given back.
struct DisconnectCase {
    const char *name;
    PlugConnection connection;
    std::uint32_t plugBefore;
    Irm irmBefore;
    std::deque<std::uint32_t> races;
    std::uint32_t plugAfter;
    Irm irmAfter;
    std::string error;
};

TEST(PlugConnection, DisconnectCountsOutAndGivesResourcesBack)
{
    // The record and the registers that the first connect case ends with, so these cases start
    // where that one stopped.
    const PlugConnection established {kCamcorder, PlugKind::Output, 0, 2512, true, false};
    const Irm taken {0x7FFFFFFE, 0xFFFFFFFF, 2403};
    // Ending our connection lowers the count and leaves the channel field alone: 0x8100007A
    // becomes 0x8000007A, not 0x803F007A. In the race case the count read as 2 is 1 by the time of
    // the lock, so the new value has to be worked out again from 0x8100007A; writing the one first
    // computed would leave a connection behind. A joined connection holds no resources, so the
    // manager stays idle. Where the plug no longer carries our connection, the call reports an
    // error but still frees the channel and bandwidth.
    const DisconnectCase cases[] {
        {"our own connection", established, 0x8100007A, taken, {}, 0x8000007A, kIdle, ""},
        {"joined a broadcast: the broadcast stays",
            {kCamcorder, PlugKind::Output, 63, 0, false, true}, 0xC13F007A, kIdle, {}, 0xC03F007A,
            kIdle, ""},
        {"another controller ends its connection before our lock", established, 0x8200007A, taken,
            {0x8100007A}, 0x8000007A, kIdle, ""},
        {"the device dropped our connection: resources freed anyway", established, 0x8000007A,
            taken, {}, 0x8000007A, kIdle,
            "node 0xFFC0 oPCR[0] has no point-to-point connection to end (0x8000007A)"},
        {"the plug is connected on another channel: left alone, resources freed", established,
            0x8107007A, taken, {}, 0x8107007A, kIdle,
            "node 0xFFC0 oPCR[0] is connected on channel 7, not on ours (0)"},
        {"input joined on 63", {kCamcorder, PlugKind::Input, 63, 0, false, true}, 0xC13F0000, kIdle,
            {}, 0xC03F0000, kIdle, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakePlugs bus;
        const std::uint32_t offset = c.connection.kind == PlugKind::Output ? kOpcr : kIpcr;
        bus.plugs[offset] = c.plugBefore;
        bus.irm = c.irmBefore;
        bus.races = c.races;
        std::string why;
        // The result must be true exactly when no message is expected; the next check holds the
        // message to the same case.
        EXPECT_EQ(velmora::bus::disconnectPlug(bus, c.connection, why), c.error.empty());
        EXPECT_EQ(why, c.error);
        EXPECT_EQ(bus.plugs[offset], c.plugAfter) << std::hex << bus.plugs[offset];
        EXPECT_EQ(bus.irm, c.irmAfter);
    }
}

// One call of restorePlug after a bus reset, which may have cleared the manager, the plug, both or
// neither.
struct RestoreCase {
    const char *name;
    std::uint32_t plugBefore;
    Irm irmBefore;
    std::uint32_t plugAfter;
    Irm irmAfter;
    std::string error;
};

TEST(PlugConnection, RestoreAfterResetTakesBackWhatTheResetCleared)
{
    // Channel 0 and 2512 units taken before the reset, when the camcorder
    // was node 5; it is node 0 afterwards.
    const Irm taken {0x7FFFFFFE, 0xFFFFFFFF, 2403};
    // A plug that kept 0x8100007A must not be counted up to 0x82. Where the manager kept its
    // registers, channel 0 and the 2512 units are already gone and stay at 2403 rather than being
    // charged again. After a full reset the channel field has to go back from 63 to 0. In the last
    // two cases the call fails, yet the manager ends with our resources taken, so a failed restore
    // does not mean they were released.
    const RestoreCase cases[] {
        {"manager cleared, plug kept the connection", 0x8100007A, kIdle, 0x8100007A, taken, ""},
        {"manager kept its registers, plug dropped the connection: nothing taken twice", 0x8000007A,
            taken, 0x8100007A, taken, ""},
        {"both cleared, the plug's channel reset to 63", 0x803F007A, kIdle, 0x8100007A, taken, ""},
        {"the plug carries somebody else's connection now", 0x8107007A, kIdle, 0x8107007A, taken,
            "node 0xFFC0 oPCR[0] carries another connection now, on channel 7, not ours on "
            "channel 0"},
        {"the plug went offline", 0x0000007A, kIdle, 0x0000007A, taken,
            "node 0xFFC0 oPCR[0] is offline"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakePlugs bus;
        bus.plugs[kOpcr] = c.plugBefore;
        bus.irm = c.irmBefore;
        // Starts with the node ID from before the reset. The fake has no plug at 0xFFC5, so a
        // restore that still used it would get an address error.
        PlugConnection connection {0xFFC5, PlugKind::Output, 0, 2512, true, false};
        std::string why;
        EXPECT_EQ(velmora::bus::restorePlug(bus, connection, kCamcorder, why), c.error.empty());
        // The record takes the new node ID even when the restore fails, so a later call using it
        // addresses the right device.
        EXPECT_EQ(connection.node, kCamcorder);
        EXPECT_EQ(why, c.error);
        EXPECT_EQ(bus.plugs[kOpcr], c.plugAfter) << std::hex << bus.plugs[kOpcr];
        EXPECT_EQ(bus.irm, c.irmAfter);
    }
}

TEST(PlugConnection, BandwidthUnitsFollowPayloadOverheadAndRate)
{
    // Units are the overhead plus (payload + 3) quadlets times 16 at S100, 8 at S200 or 4 at S400.
    // The overhead is 32 per step of the ID, as 15 gives 480, except that ID 0 means 512.
    struct {
        unsigned payload, overheadId, rate, units;
    } const cases[] {
        {122, 0, 0, 2512},   // DV at S100: 512 + 125 * 16
        {122, 0, 2, 1012},   // at S400: 512 + 125 * 4
        {122, 15, 1, 1480},  // overhead 480: 480 + 125 * 8
        {0, 1, 2, 44},       // an empty packet still has its header: 32 + 3 * 4
        {1023, 0, 3, 4616},  // the reserved rate counts as S400: 512 + 1026 * 4
    };
    for (const auto &c : cases)
        EXPECT_EQ(velmora::bus::plugBandwidth(c.payload, c.overheadId, c.rate), c.units)
            << c.payload << " quadlets, overhead id " << c.overheadId << ", rate " << c.rate;
}

}  // namespace
