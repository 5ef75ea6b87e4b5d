// The repeat rule for asynchronous writes of AV/C frames into a device's
// FCP command register: a device that acknowledges "busy" gets the same
// write again a little later.
#pragma once

#include <functional>
#include <utility>

namespace fcp {

// IEEE 1394 acknowledge codes, the upper 16 bits of libraw1394's errcode.
enum Ack {
    kAckComplete = 1,
    kAckPending = 2,
    kAckBusyX = 4,
    kAckBusyA = 5,
    kAckBusyB = 6,
    kAckLocal = 16
};

constexpr int kMaxAttempts = 20;
constexpr unsigned kBusyPauseUs = 10000;

// The FCP command register of a node.
constexpr unsigned long long kCommandRegister = 0xFFFFF0000B00ULL;
// Node ID of node `device` on the local bus.
constexpr unsigned short localNode(unsigned short device)
{
    return static_cast<unsigned short>(0xFFC0 | device);
}

enum class Verdict { Accepted, Busy, Failed };

// Judges one write from raw1394_write's result and the errcode
// (ack << 16 | rcode, or a negative library code) read right after it.
Verdict judge(int writeResult, int errcode);

// What the write routine returns for a final attempt: the errcode when the
// write was accepted, a negative library code unchanged, -1 otherwise.
int resultOf(int writeResult, int errcode);

// Makes attempts until one is not answered busy, at most kMaxAttempts,
// calling `pause` between two attempts. `attempt` returns the write's result
// and the errcode after it.
int repeatWhileBusy(
    const std::function<std::pair<int, int>()> &attempt, const std::function<void()> &pause);

}  // namespace fcp
