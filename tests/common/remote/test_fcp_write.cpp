// The repeat rule of FCP writes, driven by scripted write outcomes.
#include "common/remote/FcpWrite.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Replays a fixed list of write outcomes through fcp::repeatWhileBusy and counts the calls of both
// callbacks, so a case can check the number of attempts and pauses as well as the result.
struct Script {
    std::vector<std::pair<int, int>> outcomes;  // write result, errcode; the last one repeats
    int attempts = 0;
    int pauses = 0;

    int run()
    {
        return fcp::repeatWhileBusy(
            [this] {
                // The index is the count before this call, held at the last entry: a one-entry
                // script asked 20 times reads entry 0 each time while attempts reaches 20. The
                // list must not be empty, as size() - 1 would wrap around.
                const size_t at = std::min<size_t>(attempts++, outcomes.size() - 1);
                return outcomes[at];
            },
            [this] { ++pauses; });
    }
};

// The acknowledge code goes in the upper 16 bits and the response code in the lower: ack(1, 7) is
// 0x10007.
constexpr int ack(int code, int rcode = 0)
{
    return code << 16 | rcode;
}

}  // namespace

TEST(FcpWrite, AddressesTheCommandRegisterOfTheLocalBusNode)
{
    EXPECT_EQ(fcp::kCommandRegister, 0xFFFFF0000B00ULL);
    // The local bus fills the upper ten bits (0xFFC0) and the node the lower six, so 63 sets them
    // all.
    EXPECT_EQ(fcp::localNode(63), 0xFFFF);
    EXPECT_EQ(fcp::localNode(0), 0xFFC0);
    EXPECT_EQ(fcp::localNode(5), 0xFFC5);
}

TEST(FcpWrite, RepeatsOnlyWhileTheNodeIsBusy)
{
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> outcomes;
        int result, attempts;
    };
    const Case cases[] = {
        {"complete at once", {{0, ack(1)}}, ack(1), 1},
        {"pending", {{0, ack(2)}}, ack(2), 1},
        {"local", {{0, ack(16)}}, ack(16), 1},
        {"each busy code, then complete", {{-1, ack(4)}, {-1, ack(5)}, {-1, ack(6)}, {0, ack(1)}},
            ack(1), 4},
        {"busy on every attempt", {{-1, ack(4)}}, -1, 20},
        {"busy 19 times, accepted on the last attempt",
            {{-1, ack(5)}, {-1, ack(5)}, {-1, ack(5)}, {-1, ack(5)}, {-1, ack(5)}, {-1, ack(5)},
                {-1, ack(5)}, {-1, ack(5)}, {-1, ack(5)}, {-1, ack(5)}, {-1, ack(5)}, {-1, ack(5)},
                {-1, ack(5)}, {-1, ack(5)}, {-1, ack(5)}, {-1, ack(5)}, {-1, ack(5)}, {-1, ack(5)},
                {-1, ack(5)}, {0, ack(1)}},
            ack(1), 20},
        {"negative library code", {{-1, -1101}}, -1101, 1},
        {"busy, then a negative library code", {{-1, ack(6)}, {-1, -3}}, -3, 2},
        {"data error", {{-1, ack(13)}}, -1, 1},
        {"type error", {{-1, ack(14)}}, -1, 1},
        {"complete ack with an error response", {{-1, ack(1, 7)}}, -1, 1},
        {"no acknowledge", {{0, 0}}, -1, 1},
        {"failed call with a complete errcode left over", {{-1, ack(1)}}, -1, 1},
    };
    for (const Case &c : cases) {
        // A new script for each case starts both counters at zero.
        Script script {c.outcomes};
        EXPECT_EQ(script.run(), c.result) << c.what;
        EXPECT_EQ(script.attempts, c.attempts) << c.what;
        EXPECT_EQ(script.pauses, c.attempts - 1) << c.what << ": a pause between attempts only";
    }
}
