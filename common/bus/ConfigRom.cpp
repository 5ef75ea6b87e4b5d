/*
 * Parses the configuration ROM of an IEEE 1394 node from however many quadlets have been read.
 * Parser goes from the bus information block to the root directory, its text leaves and its unit
 * directories, with bounds checked through need and block. Defects are thrown as Failure, which
 * parseConfigRom catches and turns into a RomParse. If quadlets are merely missing, the result
 * says how many to supply, and the caller parses again from the start with the longer span.
 */
#include "common/bus/ConfigRom.h"

#include <cstdio>

namespace velmora::bus {

namespace {

// Directory entry keys: the top two bits are the type (0 immediate, 2 leaf,
// 3 directory), the low six the ID.
constexpr std::uint32_t kKeyVendor = 0x03;
constexpr std::uint32_t kKeySpecifierId = 0x12;
constexpr std::uint32_t kKeyVersion = 0x13;
constexpr std::uint32_t kKeyModel = 0x17;
constexpr std::uint32_t kKeyTextualLeaf = 0x81;  // descriptor leaf
// The type bits are part of the constant, so one comparison checks type and ID together: 0xD1 is
// type 3 with ID 0x11, as 0x81 above is type 2 with ID 0x01.
constexpr std::uint32_t kKeyUnitDirectory = 0xD1;
constexpr std::uint32_t kBusName1394 = 0x31333934;

std::string hex(std::uint64_t value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// The CSR offset of the quadlet at `index`, as the messages name places.
std::string at(std::size_t index)
{
    return hex(kConfigRomOffset + 4 * index, 3);
}

struct Failure {
    RomError error;
    std::string message;
    // A count of quadlets, set only for Truncated; it stays 0 where reading more would not help.
    std::size_t needed = 0;
};

// A directory or leaf: the header quadlet at `start`, its body up to `last`.
struct Block {
    std::size_t start;
    // Inclusive: a header at 5 with a length of 3 gives last = 8, and an empty block has last
    // equal to start, so loops from start + 1 do not run.
    std::size_t last;
};

class Parser {
public:
    explicit Parser(std::span<const std::uint32_t> q) : q_(q) { }

    ConfigRom parse()
    {
        ConfigRom rom;
        need(0, "the bus information block");
        const std::uint32_t first = q_[0];
        // The top byte is the block's length without this quadlet: 0x0404ABCD gives 4. The values
        // 0 and 1 are dealt with before need(1), so such a ROM is reported from its first quadlet
        // without asking for more.
        const std::size_t infoLength = first >> 24;
        if (first == 0 || infoLength == 0)
            throw Failure {RomError::NotReady,
                "the configuration ROM is not ready (first quadlet " + hex(first, 8) + ")"};
        if (infoLength == 1)
            throw Failure {RomError::Minimal,
                "a minimal configuration ROM (vendor " + hex(first & 0xFFFFFF, 6) +
                    ") has no GUID and no directories"};
        need(1, "the bus name");
        if (q_[1] != kBusName1394)
            throw Failure {RomError::NotIeee1394,
                "the bus name is " + hex(q_[1], 8) + ", not \"1394\" (0x31333934)"};
        if (infoLength < 4)
            throw Failure {RomError::ShortBusInfo,
                "the bus information block has " + std::to_string(infoLength) +
                    " quadlets, too few for a GUID"};
        // Checking the highest index covers q_[2] and q_[3] as well.
        need(4, "the GUID");
        rom.busOptions = q_[2];
        // The high half comes first: 0x00112233 and 0x44556677 give 0x0011223344556677. The cast
        // must precede the shift, as a 32-bit value cannot be shifted by 32.
        rom.guid = std::uint64_t(q_[3]) << 32 | q_[4];

        // The root directory follows the bus information block directly: with a length of 4 its
        // header is at index 5.
        const Block root = block(1 + infoLength, "the root directory");
        // Each entry has its key in the top byte and its value in the low 24 bits. Entries with
        // other keys are passed over; of a repeated vendor or model entry the last one counts.
        for (std::size_t i = root.start + 1; i <= root.last; ++i) {
            const std::uint32_t key = q_[i] >> 24;
            const std::uint32_t value = q_[i] & 0xFFFFFF;
            if (key == kKeyVendor) {
                rom.vendorId = value;
                rom.vendorName = describedBy(root, i, "the vendor name");
            } else if (key == kKeyModel) {
                rom.modelId = value;
                rom.modelName = describedBy(root, i, "the model name");
            } else if (key == kKeyUnitDirectory) {
                rom.units.push_back(unit(block(target(root, i, "a unit directory"),
                    "the unit directory of the entry at " + at(i))));
            }
        }
        // A model in the root directory has precedence. Otherwise the first unit that has one
        // supplies both ID and name, so the two belong together.
        if (!rom.modelId) {
            for (const UnitDirectory &u : rom.units) {
                if (u.modelId) {
                    rom.modelId = u.modelId;
                    rom.modelName = u.modelName;
                    break;
                }
            }
        }
        return rom;
    }

private:
    // The ROM's own limit is tested first, because a quadlet beyond it can never be supplied and
    // Truncated would send the caller reading for it. The count asked for is index + 1: with 2
    // quadlets read, a need for index 4 asks for 5.
    void need(std::size_t index, const std::string &what) const
    {
        if (index >= kConfigRomQuadlets)
            throw Failure {RomError::OutsideRom,
                what + " would end at " + at(index) + ", past the configuration ROM (0x800)"};
        if (index >= q_.size())
            throw Failure {RomError::Truncated,
                what + " needs the quadlet at " + at(index) + ", past the " +
                    std::to_string(q_.size()) + " quadlets read",
                index + 1};
    }

    Block block(std::size_t start, const std::string &what) const
    {
        // The length is in the header's upper half, so the header must be there before the end can
        // be computed. A header 0x00030000 at index 5 then needs index 8. Once this returns, the
        // whole block can be indexed.
        need(start, what);
        const std::size_t length = q_[start] >> 16;
        need(start + length, what);
        return {start, start + length};
    }

    // Where the leaf or directory entry at `index` of `owner` points:
    // offsets count quadlets forward from the entry.
    std::size_t target(const Block &owner, std::size_t index, const std::string &what) const
    {
        // An entry at 7 with the value 4 points to 11. Offsets have no sign, so nothing points
        // backwards, and an offset of 0 falls under the loop test below. Whether the target has
        // been read yet is left to block().
        const std::size_t to = index + (q_[index] & 0xFFFFFF);
        if (to >= owner.start && to <= owner.last)
            throw Failure {RomError::Loop,
                "the entry at " + at(index) + " for " + what + " points into its own directory (" +
                    at(to) + ")"};
        if (to >= kConfigRomQuadlets)
            throw Failure {RomError::OutsideRom,
                "the entry at " + at(index) + " for " + what + " points at " + at(to) +
                    ", past the configuration ROM (0x800)"};
        return to;
    }

    // The text of the textual descriptor leaf that follows the entry at
    // `index`, if one does; empty if it is in a form other than minimal ASCII.
    std::string describedBy(const Block &dir, std::size_t index, const std::string &what) const
    {
        const std::size_t next = index + 1;
        // The bound comes first: the quadlet after the directory's last entry belongs to something
        // else or may not have been read.
        if (next > dir.last || q_[next] >> 24 != kKeyTextualLeaf)
            return {};
        const Block leaf = block(target(dir, next, what), what + " leaf");
        if (leaf.last - leaf.start < 2)
            throw Failure {RomError::BadTextualLeaf,
                "the textual descriptor leaf at " + at(leaf.start) + " for " + what + " has " +
                    std::to_string(leaf.last - leaf.start) + " quadlets, too few for its header"};
        const std::uint32_t type = q_[leaf.start + 1];        // descriptor type, specifier ID
        const std::uint32_t form = q_[leaf.start + 2] >> 16;  // width, character set
        if (type != 0 || form != 0)
            return {};
        std::string text;
        for (std::size_t i = leaf.start + 3; i <= leaf.last; ++i) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                // Characters are packed from the top byte down: 0x44563031 reads "DV01". A zero
                // byte ends the text early. Bytes from 0x80 up turn into '?' whether char is
                // signed, where they are negative, or unsigned, where they exceed 0x7E.
                const char c = char((q_[i] >> shift) & 0xFF);
                if (c == 0)
                    return trimmed(text);
                text += (c < 0x20 || c > 0x7E) ? '?' : c;
            }
        }
        return trimmed(text);
    }

    static std::string trimmed(std::string text)
    {
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }

    // Reads only the entries it knows and follows no directories further down, so the walk ends at
    // the unit level whatever the ROM contains.
    UnitDirectory unit(const Block &dir) const
    {
        UnitDirectory u;
        for (std::size_t i = dir.start + 1; i <= dir.last; ++i) {
            const std::uint32_t key = q_[i] >> 24;
            const std::uint32_t value = q_[i] & 0xFFFFFF;
            if (key == kKeySpecifierId) {
                u.specifierId = value;
            } else if (key == kKeyVersion) {
                u.version = value;
            } else if (key == kKeyModel) {
                u.modelId = value;
                u.modelName = describedBy(dir, i, "the unit's model name");
            }
        }
        return u;
    }

    std::span<const std::uint32_t> q_;
};

}  // namespace

bool ConfigRom::isAvc() const
{
    for (const UnitDirectory &u : units) {
        if (u.isAvc())
            return true;
    }
    return false;
}

RomParse parseConfigRom(std::span<const std::uint32_t> quadlets)
{
    RomParse result;
    try {
        // The parser fills a ROM of its own and hands it over only on return, so values gathered
        // before a failure do not reach the result.
        result.rom = Parser(quadlets).parse();
    } catch (const Failure &failure) {
        result.error = failure.error;
        result.message = failure.message;
        result.quadletsNeeded = failure.needed;
        result.rom = {};
    }
    return result;
}

}  // namespace velmora::bus
