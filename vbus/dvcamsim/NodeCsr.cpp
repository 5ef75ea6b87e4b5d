/*
 * Builds a node's configuration ROM as a flat array of quadlets and answers reads and compare-swap
 * locks on it and on a map of registers. The ROM is laid out in two passes: blocks are appended
 * with zero offsets in their directory entries, then each offset is linked once its target has a
 * position. Linking changes a directory after its CRC was computed, so directories are sealed
 * again, and the header quadlet, whose CRC covers everything after it, comes last. Reads look in
 * the ROM window first and then in the registers, while locks reach registers only.
 */
#include "vbus/dvcamsim/NodeCsr.h"

namespace dvcamsim {

namespace {

// Directory entry keys: type (immediate 0, leaf 2, directory 3) and id.
constexpr std::uint32_t kKeyVendor = 0x03;
constexpr std::uint32_t kKeyNodeCapabilities = 0x0C;
constexpr std::uint32_t kKeySpecifierId = 0x12;
constexpr std::uint32_t kKeyVersion = 0x13;
constexpr std::uint32_t kKeyModel = 0x17;
// The type is the top two bits of the key byte and the id the low six: 0x81 is 2 << 6 | 0x01, a
// leaf, and 0xD1 is 3 << 6 | 0x11, a directory.
constexpr std::uint32_t kKeyTextLeaf = 0x81;
constexpr std::uint32_t kKeyUnitDirectory = 0xD1;
constexpr std::uint32_t kNodeCapabilities = 0x0083C0;

std::uint32_t entry(std::uint32_t key, std::uint32_t value)
{
    return key << 24 | (value & 0xFFFFFF);
}

// A minimal ASCII textual descriptor leaf, without its header quadlet:
// descriptor type and specifier 0, width, character set and language 0,
// then the text, first character in the most significant byte.
std::vector<std::uint32_t> textLeaf(const std::string &text)
{
    std::vector<std::uint32_t> leaf {0, 0};
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t q = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            // Short text is padded with zero bytes: "ABCDE" gives 0x41424344 and 0x45000000. The
            // cast to an unsigned byte keeps a negative char from spreading into the higher bytes.
            std::uint8_t c = i + j < text.size() ? std::uint8_t(text[i + j]) : 0;
            q |= std::uint32_t(c) << (24 - 8 * j);
        }
        leaf.push_back(q);
    }
    return leaf;
}

// Appends a block (directory or leaf) with its length and CRC quadlet.
std::size_t appendBlock(std::vector<std::uint32_t> &rom, const std::vector<std::uint32_t> &body)
{
    std::size_t at = rom.size();
    rom.push_back(std::uint32_t(body.size()) << 16 | romCrc(body.data(), body.size()));
    rom.insert(rom.end(), body.begin(), body.end());
    return at;
}

// Points the directory entry at rom[entryIndex] to the block at rom[target].
void link(std::vector<std::uint32_t> &rom, std::size_t entryIndex, std::size_t target)
{
    // Offsets count quadlets from the entry itself, not from the start of the directory. The OR
    // relies on the entry's low 24 bits still being 0, so an entry can be linked only once.
    rom[entryIndex] |= std::uint32_t(target - entryIndex) & 0xFFFFFF;
}

// Recomputes the CRC of the block whose header is rom[at].
void sealBlock(std::vector<std::uint32_t> &rom, std::size_t at)
{
    std::size_t length = rom[at] >> 16;
    rom[at] = std::uint32_t(length) << 16 | romCrc(rom.data() + at + 1, length);
}

}  // namespace

std::uint16_t romCrc(const std::uint32_t *quadlets, std::size_t count)
{
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (int shift = 28; shift >= 0; shift -= 4) {
            // Works through each quadlet four bits at a time, highest first. Bits of crc above 15
            // pile up but never matter: the mask drops them here and the return cast at the end.
            std::uint32_t sum = ((crc >> 12) ^ (quadlets[i] >> shift)) & 0xF;
            crc = (crc << 4) ^ (sum << 12) ^ (sum << 5) ^ sum;
        }
    }
    return std::uint16_t(crc);
}

std::vector<std::uint32_t> makeConfigRom(const RomIdentity &identity)
{
    std::vector<std::uint32_t> rom {
        0,           // info length, CRC length, CRC: sealed below
        0x31333934,  // "1394"
        identity.busOptions,
        std::uint32_t(identity.guid >> 32),
        std::uint32_t(identity.guid),
    };

    // Root directory: offsets to the leaves and the unit directory are
    // filled in once those are placed.
    std::vector<std::uint32_t> root {
        entry(kKeyVendor, identity.vendorId),
        entry(kKeyTextLeaf, 0),
        entry(kKeyNodeCapabilities, kNodeCapabilities),
    };
    if (identity.avcUnit)
        root.push_back(entry(kKeyUnitDirectory, 0));
    std::size_t rootAt = appendBlock(rom, root);

    std::size_t unitAt = 0;
    if (identity.avcUnit) {
        // The text leaf entry has to stay right behind the model entry, since a descriptor
        // describes the entry before it; in the root it follows the vendor entry likewise.
        unitAt = appendBlock(rom,
            {
                entry(kKeySpecifierId, kAvcSpecifierId),
                entry(kKeyVersion, kAvcVersion),
                entry(kKeyModel, identity.modelId),
                entry(kKeyTextLeaf, 0),
            });
        // Indexes count from the block's header, so the fourth entry is rootAt + 4. With a unit
        // the root header is at 5 and the unit directory at 10: entry 9 gets offset 1 and becomes
        // 0xD1000001.
        link(rom, rootAt + 4, unitAt);
    }
    std::size_t vendorLeaf = appendBlock(rom, textLeaf(identity.vendorName));
    link(rom, rootAt + 2, vendorLeaf);
    if (identity.avcUnit) {
        std::size_t modelLeaf = appendBlock(rom, textLeaf(identity.modelName));
        link(rom, unitAt + 4, modelLeaf);
        sealBlock(rom, unitAt);
    }
    sealBlock(rom, rootAt);

    std::uint32_t crcLength = std::uint32_t(rom.size() - 1);
    // Four quadlets of bus information follow this one. The CRC length has the eight bits below
    // that count, so the ROM must stay within 256 quadlets, which is also the size of the window
    // read() serves.
    rom[0] = 4u << 24 | crcLength << 16 | romCrc(rom.data() + 1, crcLength);
    return rom;
}

void NodeCsr::addRegister(std::uint32_t offset, std::uint32_t value, std::uint32_t writableMask)
{
    registers_[offset] = {value, writableMask};
}

std::uint32_t NodeCsr::value(std::uint32_t offset) const
{
    auto it = registers_.find(offset);
    return it == registers_.end() ? 0 : it->second.value;
}

void NodeCsr::set(std::uint32_t offset, std::uint32_t value)
{
    // Bypasses the writable mask and does not call onChange; an offset that was never added is
    // ignored.
    auto it = registers_.find(offset);
    if (it != registers_.end())
        it->second.value = value;
}

int NodeCsr::read(std::uint64_t offset, std::size_t length, std::uint8_t *out) const
{
    if (length == 0 || length % 4 != 0 || offset % 4 != 0)
        return kRcodeTypeError;
    auto quadlet = [this](std::uint64_t at, std::uint32_t &q) {
        if (at >= kCsrConfigRom && at < kCsrConfigRomEnd) {
            std::size_t index = std::size_t(at - kCsrConfigRom) / 4;
            if (index >= rom_.size())
                return false;
            q = rom_[index];
            return true;
        }
        // The lookup truncates the offset to 32 bits, so the range test after it is what rejects a
        // higher address that happens to match a register.
        auto it = registers_.find(std::uint32_t(at));
        if (at > 0xFFFFFFFF || it == registers_.end())
            return false;
        q = it->second.value;
        return true;
    };
    for (std::size_t i = 0; i < length; i += 4) {
        std::uint32_t q = 0;
        // A block read succeeds only if every quadlet in it exists; on failure, out may already
        // hold the quadlets before the gap.
        if (!quadlet(offset + i, q))
            return kRcodeAddressError;
        out[i] = std::uint8_t(q >> 24);
        out[i + 1] = std::uint8_t(q >> 16);
        out[i + 2] = std::uint8_t(q >> 8);
        out[i + 3] = std::uint8_t(q);
    }
    return kRcodeComplete;
}

int NodeCsr::lock(std::uint64_t offset, std::uint32_t extcode, std::uint32_t arg,
    std::uint32_t data, std::uint32_t &old)
{
    auto it = offset <= 0xFFFFFFFF ? registers_.find(std::uint32_t(offset)) : registers_.end();
    if (it == registers_.end())
        return offset >= kCsrConfigRom && offset < kCsrConfigRomEnd ? kRcodeTypeError
                                                                    : kRcodeAddressError;
    if (extcode != kExtcodeCompareSwap)
        return kRcodeTypeError;
    Register &reg = it->second;
    old = reg.value;
    // A failed compare also returns complete, so the caller must compare old with arg to learn
    // whether the swap happened.
    if (old != arg)
        return kRcodeComplete;  // the compare failed: the caller sees the value it missed
    // Bits outside the mask keep their value without an error: old 0x12, mask 0x0F and data 0x35
    // give 0x15.
    std::uint32_t next = (old & ~reg.writableMask) | (data & reg.writableMask);
    reg.value = next;
    // The register is stored first, so a callback that reads it back sees the new value.
    if (next != old && onChange)
        onChange(std::uint32_t(offset), old, next);
    return kRcodeComplete;
}

}  // namespace dvcamsim
