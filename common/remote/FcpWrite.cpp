#include "common/remote/FcpWrite.h"

namespace fcp {

Verdict judge(int writeResult, int errcode)
{
    if (errcode < 0) {
        return Verdict::Failed;
    }
    switch (errcode >> 16) {
    case kAckBusyX:
    case kAckBusyA:
    case kAckBusyB:
        return Verdict::Busy;
    case kAckComplete:
    case kAckPending:
    case kAckLocal:
        // The errcode is left as it was when the request never reached the
        // bus, so a failed call cannot count as accepted.
        return writeResult == 0 ? Verdict::Accepted : Verdict::Failed;
    default:
        return Verdict::Failed;
    }
}

int resultOf(int writeResult, int errcode)
{
    if (errcode < 0) {
        return errcode;
    }
    return judge(writeResult, errcode) == Verdict::Accepted ? errcode : -1;
}

int repeatWhileBusy(
    const std::function<std::pair<int, int>()> &attempt, const std::function<void()> &pause)
{
    for (int made = 1;; ++made) {
        const auto [writeResult, errcode] = attempt();
        if (judge(writeResult, errcode) != Verdict::Busy || made == kMaxAttempts) {
            return resultOf(writeResult, errcode);
        }
        pause();
    }
}

}  // namespace fcp
