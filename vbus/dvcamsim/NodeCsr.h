// What the nodes of the simulated bus answer in their IEEE 1212 CSR space: a
// configuration ROM (bus information block, root directory, unit directory,
// textual descriptor leaves) and quadlet registers that take compare-swap
// locks (the IEC 61883-1 plug control registers of the camcorder, the
// isochronous resource manager's registers of the local node).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dvcamsim {

// Offsets in the CSR space (from 0xFFFF F000 0000).
constexpr std::uint32_t kCsrBandwidthAvailable = 0x220;
constexpr std::uint32_t kCsrChannelsAvailableHi = 0x224;
constexpr std::uint32_t kCsrChannelsAvailableLo = 0x228;
constexpr std::uint32_t kCsrConfigRom = 0x400;
constexpr std::uint32_t kCsrConfigRomEnd = 0x800;
constexpr std::uint32_t kCsrOutputMaster = 0x900;  // oMPR
constexpr std::uint32_t kCsrOutputPlug0 = 0x904;   // oPCR[0]
constexpr std::uint32_t kCsrInputMaster = 0x980;   // iMPR
constexpr std::uint32_t kCsrInputPlug0 = 0x984;    // iPCR[0]

// IEEE 1394 response codes and the one lock a plug register takes.
constexpr int kRcodeComplete = 0x0;
constexpr int kRcodeTypeError = 0x6;
constexpr int kRcodeAddressError = 0x7;
constexpr std::uint32_t kExtcodeCompareSwap = 0x2;

// The AV/C unit directory: IEC 61883 / 1394 Trade Association AV/C.
constexpr std::uint32_t kAvcSpecifierId = 0x00A02D;
constexpr std::uint32_t kAvcVersion = 0x010001;

// IEEE 1212 CRC-16 over a block of quadlets.
std::uint16_t romCrc(const std::uint32_t *quadlets, std::size_t count);

struct RomIdentity {
    std::uint32_t vendorId = 0;  // 24 bits
    std::uint64_t guid = 0;      // EUI-64; its top 24 bits are the vendor id
    std::string vendorName;
    std::uint32_t busOptions = 0;  // third quadlet of the bus information block
    bool avcUnit = false;          // with an AV/C unit directory
    std::uint32_t modelId = 0;
    std::string modelName;
};

// The ROM's quadlets from 0x400 on, with every CRC in place.
std::vector<std::uint32_t> makeConfigRom(const RomIdentity &identity);

// One node's answers to reads and locks.
class NodeCsr {
public:
    explicit NodeCsr(std::vector<std::uint32_t> rom = {}) : rom_(std::move(rom)) { }

    // A register that locks may change only in the bits of writableMask.
    void addRegister(std::uint32_t offset, std::uint32_t value, std::uint32_t writableMask);
    std::uint32_t value(std::uint32_t offset) const;
    bool hasRegister(std::uint32_t offset) const { return registers_.count(offset) != 0; }
    void set(std::uint32_t offset, std::uint32_t value);

    // A quadlet or block read of `length` bytes at `offset`, in bus byte
    // order; returns the response code.
    int read(std::uint64_t offset, std::size_t length, std::uint8_t *out) const;
    // A 32-bit lock (arg and data in host order); `old` gets the previous
    // value. Returns the response code.
    int lock(std::uint64_t offset, std::uint32_t extcode, std::uint32_t arg, std::uint32_t data,
        std::uint32_t &old);

    // Called after a lock changed a register.
    std::function<void(std::uint32_t offset, std::uint32_t before, std::uint32_t after)> onChange;

private:
    struct Register {
        std::uint32_t value;
        std::uint32_t writableMask;
    };
    std::vector<std::uint32_t> rom_;
    std::map<std::uint32_t, Register> registers_;
};

// IEC 61883-1 plug control register fields.
struct Plug {
    static bool online(std::uint32_t pcr) { return pcr >> 31; }
    static bool broadcast(std::uint32_t pcr) { return (pcr >> 30) & 1; }
    static int pointToPoint(std::uint32_t pcr) { return int((pcr >> 24) & 0x3F); }
    static int channel(std::uint32_t pcr) { return int((pcr >> 16) & 0x3F); }
    // The channel the plug carries a stream on, or -1 without a connection.
    static int connectedChannel(std::uint32_t pcr)
    {
        return online(pcr) && (broadcast(pcr) || pointToPoint(pcr) > 0) ? channel(pcr) : -1;
    }
};

}  // namespace dvcamsim
