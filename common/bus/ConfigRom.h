// The configuration ROM of an IEEE 1394 node (IEEE 1212 layout), read from
// CSR offset 0x400 on: the bus information block with the node's GUID, the
// root directory with the vendor and model and their textual descriptor
// leaves, and the unit directories with their specifier ID and version.
//
// The parser takes the quadlets as the bus carries them, converted to host
// order (quadlet 1 of a 1394 ROM is 0x31333934, "1394"). It never reads
// outside the quadlets it is given: a ROM that refers past them is reported
// as truncated with the number of quadlets it needs, so a reader can fetch
// more and parse again. CRCs are not checked (devices get them wrong often
// enough that a wrong one is no reason to ignore a device).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::bus {

// The configuration ROM spans CSR offsets 0x400 to 0x800.
constexpr std::uint32_t kConfigRomOffset = 0x400;
constexpr std::size_t kConfigRomQuadlets = 256;

// An AV/C unit (IEC 61883 / 1394 Trade Association AV/C).
constexpr std::uint32_t kAvcSpecifierId = 0x00A02D;
constexpr std::uint32_t kAvcVersion = 0x010001;

struct UnitDirectory {
    std::optional<std::uint32_t> specifierId;  // key 0x12
    std::optional<std::uint32_t> version;      // key 0x13
    std::optional<std::uint32_t> modelId;      // key 0x17
    std::string modelName;                     // textual leaf after the model ID
    bool isAvc() const { return specifierId == kAvcSpecifierId && version == kAvcVersion; }
};

struct ConfigRom {
    std::uint32_t busOptions = 0;  // quadlet 2
    std::uint64_t guid = 0;        // quadlets 3 and 4
    std::optional<std::uint32_t> vendorId;
    std::string vendorName;
    // The model as the root directory gives it, else as the first unit
    // directory that has one.
    std::optional<std::uint32_t> modelId;
    std::string modelName;
    std::vector<UnitDirectory> units;
    bool isAvc() const;
};

enum class RomError {
    None,
    Truncated,       // refers past the quadlets given: quadletsNeeded says how many
    NotReady,        // first quadlet 0: the node has not set its ROM up yet
    Minimal,         // a minimal ROM (vendor ID only): no GUID, no directories
    NotIeee1394,     // the bus name is not "1394"
    ShortBusInfo,    // bus information block too short for a GUID
    OutsideRom,      // a block or reference that ends past CSR offset 0x800
    Loop,            // a reference into the block that holds it
    BadTextualLeaf,  // a textual descriptor leaf too short for its own header
};

struct RomParse {
    RomError error = RomError::None;
    std::string message;             // empty when the ROM parsed
    std::size_t quadletsNeeded = 0;  // with Truncated
    ConfigRom rom;                   // valid only when ok()
    bool ok() const { return error == RomError::None; }
};

RomParse parseConfigRom(std::span<const std::uint32_t> quadlets);

}  // namespace velmora::bus
