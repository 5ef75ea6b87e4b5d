// The configuration ROM parser against ROMs written by hand, quadlet by
// quadlet, from the IEEE 1212 layout. CRCs are left 0: the parser does not
// check them.
#include "common/bus/ConfigRom.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using velmora::bus::ConfigRom;
using velmora::bus::parseConfigRom;
using velmora::bus::RomError;
using Quadlets = std::vector<std::uint32_t>;

// A camcorder: model in the root directory, one AV/C unit directory, vendor
// "Kestrel" and model "DV-1000" in minimal ASCII textual descriptor leaves.
const Quadlets kRootModelRom {
    0x04040000,  //  0 (0x400) info length 4, CRC length 4
    0x31333934,  //  1 "1394"
    0x00FF2000,  //  2 bus options
    0x0A4F5700,  //  3 GUID: vendor 0A4F57, chip 00 12345678
    0x12345678,  //  4
    0x00060000,  //  5 root directory, 6 entries
    0x030A4F57,  //  6 vendor ID
    0x81000008,  //  7 its textual leaf: 15
    0x1700D500,  //  8 model ID
    0x8100000B,  //  9 its textual leaf: 20
    0x0C0083C0,  // 10 node capabilities
    0xD1000001,  // 11 unit directory: 12
    0x00020000,  // 12 unit directory, 2 entries
    0x1200A02D,  // 13 specifier ID: AV/C
    0x13010001,  // 14 version: AV/C
    0x00040000,  // 15 leaf, 4 quadlets
    0x00000000,  // 16 textual descriptor, specifier 0
    0x00000000,  // 17 width 0, character set 0, language 0
    0x4B657374,  // 18 "Kest"
    0x72656C00,  // 19 "rel"
    0x00040000,  // 20 leaf, 4 quadlets
    0x00000000,  // 21
    0x00000000,  // 22
    0x44562D31,  // 23 "DV-1"
    0x30303000,  // 24 "000"
};

// Model ID and name only in the unit directory; texts that fill their last
// quadlet, one with a trailing space.
const Quadlets kUnitModelRom {
    0x04040000,  //  0
    0x31333934,  //  1 "1394"
    0x00000000,  //  2
    0x00112233,  //  3 GUID
    0x44556677,  //  4
    0x00030000,  //  5 root directory, 3 entries
    0x03001122,  //  6 vendor ID
    0x81000007,  //  7 its textual leaf: 14
    0xD1000001,  //  8 unit directory: 9
    0x00040000,  //  9 unit directory, 4 entries
    0x1200A02D,  // 10 specifier ID
    0x13010001,  // 11 version
    0x17000042,  // 12 model ID
    0x81000005,  // 13 its textual leaf: 18
    0x00030000,  // 14 leaf, 3 quadlets
    0x00000000,  // 15
    0x00000000,  // 16
    0x41636D65,  // 17 "Acme"
    0x00030000,  // 18 leaf, 3 quadlets
    0x00000000,  // 19
    0x00000000,  // 20
    0x43616D20,  // 21 "Cam "
};

const Quadlets kNothing {};

struct Expected {
    std::uint64_t guid;
    std::optional<std::uint32_t> vendorId;
    std::string vendorName;
    std::optional<std::uint32_t> modelId;
    std::string modelName;
    std::size_t units;
    bool avc;
};

struct Case {
    const char *name;
    const Quadlets *base;
    std::map<std::size_t, std::uint32_t> edits;  // quadlet index -> new value
    std::size_t keep;                            // quadlets kept; 0: all
    RomError error;
    std::size_t needed;  // with Truncated
    Expected expected;   // with None
};

Quadlets romOf(const Case &c)
{
    Quadlets rom = *c.base;
    for (const auto &[index, value] : c.edits)
        rom.at(index) = value;
    if (c.keep)
        rom.resize(c.keep);
    return rom;
}

const Expected kRootModel {0x0A4F570012345678ULL, 0x0A4F57, "Kestrel", 0xD500, "DV-1000", 1, true};
const Expected kNone {};

const Case kCases[] = {
    // Good ROMs.
    {"model in the root directory", &kRootModelRom, {}, 0, RomError::None, 0, kRootModel},
    {"model in the unit directory, texts filling the leaf", &kUnitModelRom, {}, 0, RomError::None,
        0, {0x0011223344556677ULL, 0x001122, "Acme", 0x42, "Cam", 1, true}},
    {"an SBP-2 unit is not AV/C", &kRootModelRom, {{13, 0x1200609E}, {14, 0x13010483}}, 0,
        RomError::None, 0,
        {0x0A4F570012345678ULL, 0x0A4F57, "Kestrel", 0xD500, "DV-1000", 1, false}},
    {"the AV/C specifier with another version is not AV/C", &kRootModelRom, {{14, 0x13010002}}, 0,
        RomError::None, 0,
        {0x0A4F570012345678ULL, 0x0A4F57, "Kestrel", 0xD500, "DV-1000", 1, false}},
    {"a leaf in another character set gives no name", &kRootModelRom, {{17, 0x10000000}}, 0,
        RomError::None, 0, {0x0A4F570012345678ULL, 0x0A4F57, "", 0xD500, "DV-1000", 1, true}},
    {"a vendor ID without a leaf after it has no name", &kRootModelRom, {{7, 0x0C0083C0}}, 0,
        RomError::None, 0, {0x0A4F570012345678ULL, 0x0A4F57, "", 0xD500, "DV-1000", 1, true}},
    {"control characters in a name", &kRootModelRom, {{18, 0x4B0A7374}}, 0, RomError::None, 0,
        {0x0A4F570012345678ULL, 0x0A4F57, "K?strel", 0xD500, "DV-1000", 1, true}},
    {"no unit directory", &kRootModelRom, {{5, 0x00050000}}, 0, RomError::None, 0,
        {0x0A4F570012345678ULL, 0x0A4F57, "Kestrel", 0xD500, "DV-1000", 0, false}},

    // Short ROMs: the quadlets needed next.
    {"nothing read", &kNothing, {}, 0, RomError::Truncated, 1, kNone},
    {"bus information block cut", &kRootModelRom, {}, 4, RomError::Truncated, 5, kNone},
    {"root directory cut", &kRootModelRom, {}, 8, RomError::Truncated, 12, kNone},
    {"model leaf cut", &kRootModelRom, {}, 23, RomError::Truncated, 25, kNone},
    {"a leaf past the quadlets read", &kRootModelRom, {{7, 0x81000064}}, 0, RomError::Truncated,
        108, kNone},

    // Bad ROMs.
    {"first quadlet 0", &kRootModelRom, {{0, 0x00000000}}, 0, RomError::NotReady, 0, kNone},
    {"minimal ROM", &kRootModelRom, {{0, 0x010A4F57}}, 0, RomError::Minimal, 0, kNone},
    {"bus name not 1394", &kRootModelRom, {{1, 0x31333933}}, 0, RomError::NotIeee1394, 0, kNone},
    {"bus information block of 3 quadlets", &kRootModelRom, {{0, 0x03040000}}, 0,
        RomError::ShortBusInfo, 0, kNone},
    {"bus information block of 255 quadlets", &kRootModelRom, {{0, 0xFF040000}}, 0,
        RomError::OutsideRom, 0, kNone},
    {"root directory longer than the ROM", &kRootModelRom, {{5, 0x01000000}}, 0,
        RomError::OutsideRom, 0, kNone},
    {"leaf offset past 0x800", &kRootModelRom, {{7, 0x81FFFFFF}}, 0, RomError::OutsideRom, 0,
        kNone},
    {"leaf longer than the ROM", &kRootModelRom, {{15, 0xFFFF0000}}, 0, RomError::OutsideRom, 0,
        kNone},
    {"unit directory longer than the ROM", &kRootModelRom, {{12, 0x00FF0000}}, 0,
        RomError::OutsideRom, 0, kNone},
    {"unit directory entry pointing at itself", &kRootModelRom, {{11, 0xD1000000}}, 0,
        RomError::Loop, 0, kNone},
    {"leaf entry pointing into its own directory", &kRootModelRom, {{7, 0x81000002}}, 0,
        RomError::Loop, 0, kNone},
    {"model leaf pointing into its unit directory", &kUnitModelRom, {{13, 0x81000000}}, 0,
        RomError::Loop, 0, kNone},
    {"textual leaf of one quadlet", &kRootModelRom, {{15, 0x00010000}}, 0, RomError::BadTextualLeaf,
        0, kNone},
};

TEST(ConfigRom, ParsesGoodRomsAndNamesWhatIsWrongWithBadOnes)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const Quadlets rom = romOf(c);
        const auto parse = parseConfigRom(rom);
        ASSERT_EQ(parse.error, c.error) << parse.message;
        if (c.error != RomError::None) {
            EXPECT_FALSE(parse.message.empty());
            EXPECT_EQ(parse.quadletsNeeded, c.needed);
            continue;
        }
        EXPECT_EQ(parse.message, "");
        const ConfigRom &r = parse.rom;
        EXPECT_EQ(r.guid, c.expected.guid);
        EXPECT_EQ(r.vendorId, c.expected.vendorId);
        EXPECT_EQ(r.vendorName, c.expected.vendorName);
        EXPECT_EQ(r.modelId, c.expected.modelId);
        EXPECT_EQ(r.modelName, c.expected.modelName);
        EXPECT_EQ(r.units.size(), c.expected.units);
        EXPECT_EQ(r.isAvc(), c.expected.avc);
    }
}

// Every prefix of a good ROM asks for more, never for what it already has,
// and reading what it asks for arrives at the whole ROM.
TEST(ConfigRom, EveryPrefixIsTruncatedAndAsksForMore)
{
    for (const Quadlets *full : {&kRootModelRom, &kUnitModelRom}) {
        for (std::size_t keep = 0; keep < full->size(); ++keep) {
            SCOPED_TRACE(keep);
            const Quadlets prefix(full->begin(), full->begin() + long(keep));
            const auto parse = parseConfigRom(prefix);
            ASSERT_EQ(parse.error, RomError::Truncated) << parse.message;
            EXPECT_GT(parse.quadletsNeeded, keep);
            EXPECT_LE(parse.quadletsNeeded, full->size());
        }
    }
}

TEST(ConfigRom, MessagesSayWhere)
{
    Quadlets rom = kRootModelRom;
    rom[7] = 0x81FFFFFF;
    EXPECT_EQ(parseConfigRom(rom).message,
        "the entry at 0x41C for the vendor name points at 0x4000418, past the configuration ROM "
        "(0x800)");
    rom = kRootModelRom;
    rom.resize(8);
    EXPECT_EQ(parseConfigRom(rom).message,
        "the root directory needs the quadlet at 0x42C, past the 8 quadlets read");
}

}  // namespace
