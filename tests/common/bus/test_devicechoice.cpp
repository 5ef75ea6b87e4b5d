// Which device a program talks to, and how the choice is kept.
#include "common/bus/DeviceChoice.h"

#include <gtest/gtest.h>

using namespace velmora::bus;

namespace {

// The defaults describe a remote tape device, so a test spells out a flag only to make a device
// ineligible. The fixed vendor and model names are part of the text GuidTextAndDescription
// expects.
BusDevice device(std::uint16_t node, std::uint64_t guid, bool avc = true, bool local = false)
{
    BusDevice d;
    d.nodeId = node;
    d.guid = guid;
    d.vendorName = "Ostrell";
    d.modelName = "deck";
    d.isAvcTape = avc;
    d.local = local;
    return d;
}

}  // namespace

TEST(DeviceChoice, OnlyDvDevicesOtherThanThisMachineCount)
{
    // The two middle entries each break one condition: GUID 2 is not an AV/C tape device, and GUID
    // 3 is one but is the local node. GUIDs 1 and 4 must remain, in scan order.
    const std::vector<BusDevice> scanned {device(0xFFC0, 1), device(0xFFC1, 2, false),
        device(0xFFC2, 3, true, true), device(0xFFC3, 4)};
    const std::vector<BusDevice> dv = dvDevices(scanned);
    ASSERT_EQ(dv.size(), 2u);
    EXPECT_EQ(dv[0].guid, 1u);
    EXPECT_EQ(dv[1].guid, 4u);
}

TEST(DeviceChoice, TargetFromTheDevicesAndTheChoice)
{
    const BusDevice camcorder = device(0xFFC0, 0xA1);
    const BusDevice deck = device(0xFFC1, 0xB2);
    struct Case {
        const char *what;
        std::vector<BusDevice> devices;
        std::optional<std::uint64_t> chosen;
        Target::Why why;
        // Since 0 stands for no target, a case that expects a device needs a nonzero GUID.
        std::uint64_t guid;  // of the target; 0: none
        int commandNode;
    };
    // A command node is the low six bits of the node ID, so 0xFFC1 gives 1. A lone device nobody
    // chose is addressed by broadcast, 63, and -1 means there is no one to send to. A chosen GUID
    // that is absent must not fall back to another device.
    const Case cases[] = {
        {"no device", {}, std::nullopt, Target::Why::NoDevice, 0, -1},
        {"one device, no choice: broadcast", {deck}, std::nullopt, Target::Why::OnlyDevice, 0xB2,
            63},
        {"one device, chosen: its node", {deck}, 0xB2, Target::Why::Chosen, 0xB2, 1},
        {"two, no choice: the first", {camcorder, deck}, std::nullopt, Target::Why::FirstOfSeveral,
            0xA1, 0},
        {"two, the second chosen", {camcorder, deck}, 0xB2, Target::Why::Chosen, 0xB2, 1},
        {"chosen one absent: not the other", {camcorder}, 0xB2, Target::Why::ChosenAbsent, 0, -1},
        {"chosen one absent, none there", {}, 0xB2, Target::Why::ChosenAbsent, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Target target = chooseTarget(c.devices, c.chosen);
        EXPECT_EQ(target.why, c.why);
        EXPECT_EQ(target.device.has_value(), c.guid != 0);
        if (target.device) {
            EXPECT_EQ(target.device->guid, c.guid);
        }
        EXPECT_EQ(target.commandNode(), c.commandNode);
    }
}

TEST(DeviceChoice, GuidTextAndDescription)
{
    EXPECT_EQ(guidText(0x0A4F570000D50001ULL), "0A4F570000D50001");
    EXPECT_EQ(
        describeDevice(device(0xFFC0, 0x0A4F570000D50002ULL)), "Ostrell deck (0A4F570000D50002)");
    // Without names the description starts at the parenthesis, with no leading space, and the GUID
    // is padded to 16 digits.
    BusDevice nameless = device(0xFFC0, 0x12);
    nameless.vendorName.clear();
    nameless.modelName.clear();
    EXPECT_EQ(describeDevice(nameless), "(0000000000000012)");

    // Short text is accepted, as "12" gives 0x12, but 17 digits are refused rather than cut to 64
    // bits.
    const std::pair<const char *, std::optional<std::uint64_t>> kept[] = {
        {"0A4F570000D50001", 0x0A4F570000D50001ULL}, {"0x0a4f570000d50001", 0x0A4F570000D50001ULL},
        {"12", 0x12}, {"", std::nullopt}, {"0x", std::nullopt}, {"0A4F570000D500011", std::nullopt},
        {"0A4F57G000D50001", std::nullopt}, {" 12", std::nullopt}};
    for (const auto &[text, guid] : kept) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseGuid(text), guid);
    }
}
