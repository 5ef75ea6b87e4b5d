// Which DV device a program talks to, from the devices a bus scan found and
// the user's choice (kept by GUID, so that it survives new node numbers
// after a bus reset or a restart).
//
// The rules:
// - A chosen device that is on the bus is the target; its node gets the
//   AV/C commands.
// - A chosen device that is not on the bus: no target. Another device is
//   never taken in its place (an archive's deck must not be swapped for the
//   camcorder beside it); the user chooses again or waits for it.
// - No choice and exactly one DV device: that device, with AV/C commands to
//   the broadcast node (63), as with a single device and no bus scan.
// - No choice and several: the first of them (by port, then node), addressed
//   by its node, and the user is told to choose.
// - No choice and none: no target.
#pragma once

#include "common/bus/BusScan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::bus {

constexpr int kBroadcastNodeNumber = 63;

struct Target {
    enum class Why {
        Chosen,          // the device the user chose
        OnlyDevice,      // no choice, one device
        FirstOfSeveral,  // no choice, several devices: the first
        ChosenAbsent,    // the chosen device is not on the bus
        NoDevice,        // no choice and no device
    };
    Why why = Why::NoDevice;
    std::optional<BusDevice> device;  // set for Chosen, OnlyDevice, FirstOfSeveral

    // The node number AV/C commands go to: 63 (broadcast) for the only
    // device, else the device's node number; -1 without a device.
    int commandNode() const;
};

// The devices a program can use: AV/C tape devices other than this machine.
std::vector<BusDevice> dvDevices(const std::vector<BusDevice> &scanned);

Target chooseTarget(const std::vector<BusDevice> &devices, std::optional<std::uint64_t> chosen);

// "vendor model (GUID)", the GUID as 16 hexadecimal digits; a name the ROM
// does not give is left out.
std::string describeDevice(const BusDevice &device);
// The GUID as the settings keep it: 16 hexadecimal digits.
std::string guidText(std::uint64_t guid);
// Reads a GUID kept in the settings: 1 to 16 hexadecimal digits, an optional
// "0x" before them. Empty text or anything else: no choice.
std::optional<std::uint64_t> parseGuid(const std::string &text);

}  // namespace velmora::bus
