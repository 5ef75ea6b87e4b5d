/*
 * Narrows a bus scan to the usable tape devices, picks one of them as the target, and converts
 * GUIDs to and from text. dvDevices() keeps the order of the scan, and chooseTarget() relies on it
 * for the first of several and does no filtering of its own. commandNode() then derives the node
 * number from the reason for the pick. No state is kept between calls.
 */
#include "common/bus/DeviceChoice.h"

#include <cinttypes>
#include <cstdio>

namespace velmora::bus {

int Target::commandNode() const
{
    if (!device) {
        return -1;
    }
    // The low six bits of a node ID are the node number, the upper ten the bus: 0xFFC2 gives 2.
    return why == Why::OnlyDevice ? kBroadcastNodeNumber : device->nodeId & 0x3F;
}

std::vector<BusDevice> dvDevices(const std::vector<BusDevice> &scanned)
{
    std::vector<BusDevice> devices;
    for (const BusDevice &device : scanned) {
        if (device.isAvcTape && !device.local) {
            devices.push_back(device);
        }
    }
    return devices;
}

Target chooseTarget(const std::vector<BusDevice> &devices, std::optional<std::uint64_t> chosen)
{
    Target target;
    if (chosen) {
        for (const BusDevice &device : devices) {
            if (device.guid == *chosen) {
                target.why = Target::Why::Chosen;
                target.device = device;
                return target;
            }
        }
        target.why = Target::Why::ChosenAbsent;
        return target;
    }
    if (devices.empty()) {
        target.why = Target::Why::NoDevice;
        return target;
    }
    target.why = devices.size() == 1 ? Target::Why::OnlyDevice : Target::Why::FirstOfSeveral;
    target.device = devices.front();
    return target;
}

std::string guidText(std::uint64_t guid)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIX64, guid);
    return text;
}

std::string describeDevice(const BusDevice &device)
{
    std::string text = device.vendorName;
    if (!device.modelName.empty()) {
        text += (text.empty() ? "" : " ") + device.modelName;
    }
    text += (text.empty() ? "(" : " (") + guidText(device.guid) + ")";
    return text;
}

std::optional<std::uint64_t> parseGuid(const std::string &text)
{
    std::size_t at = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? 2 : 0;
    // Sixteen digits fill the 64 bits, so this limit keeps the shift below from pushing digits
    // out. A bare "0x" is refused too.
    if (text.size() == at || text.size() - at > 16) {
        return std::nullopt;
    }
    std::uint64_t guid = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        // Each digit moves the earlier ones up four bits: "1A" gives 1, then 16 + 10 = 26.
        guid = guid << 4 | static_cast<std::uint64_t>(digit);
    }
    return guid;
}

}  // namespace velmora::bus
