// The receiver on the virtual bus, fed by the simulated camcorder playing
// tapes that FFmpeg made. Received frames are compared with the tape file's
// own bytes.
#include "capture/dv/DVieee1394Handler.h"
#include "capture/dv/Frame.h"
#include "vbus/dvcamsim/camsim_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <csignal>
#include <ctime>
#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes readFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Case {
    const char *tape;
    int frameSize;             // 144000 or 120000
    long dropEvery;            // every Nth data packet of the stream is lost (0: none)
    bool interrupted = false;  // signals keep arriving while frames are received
    bool openedFirst = false;  // the bus is opened before the handler exists
};

volatile std::sig_atomic_t signalsCaught = 0;

// Delivers SIGUSR1 every millisecond while it exists, to a handler installed
// without SA_RESTART, so that waits in the bus library end with EINTR.
class SignalStorm {
public:
    SignalStorm()
    {
        struct sigaction action = {};
        action.sa_handler = [](int) { signalsCaught = signalsCaught + 1; };
        sigaction(SIGUSR1, &action, &previous_);
        sigevent event = {};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGUSR1;
        timer_create(CLOCK_MONOTONIC, &event, &timer_);
        const itimerspec every {{0, 1000000}, {0, 1000000}};
        timer_settime(timer_, 0, &every, nullptr);
    }
    ~SignalStorm()
    {
        timer_delete(timer_);
        sigaction(SIGUSR1, &previous_, nullptr);
    }

private:
    timer_t timer_ {};
    struct sigaction previous_ = {};
};

// Data packets of a frame that the camcorder loses: it numbers the data
// packets of its stream from 1 and drops every Nth.
std::vector<int> lostPackets(const Case &c, int frameIndex)
{
    std::vector<int> lost;
    const int perFrame = c.frameSize / 480;
    for (int j = 0; c.dropEvery > 0 && j < perFrame; ++j) {
        if ((static_cast<long>(frameIndex) * perFrame + j + 1) % c.dropEvery == 0) {
            lost.push_back(j);
        }
    }
    return lost;
}

void receiveTape(const Case &c)
{
    SCOPED_TRACE(testing::Message() << c.tape << ", dropping every " << c.dropEvery);
    const Bytes tape = readFile(c.tape);
    ASSERT_EQ(tape.size() % c.frameSize, 0u);
    const int tapeFrames = static_cast<int>(tape.size() / c.frameSize);
    ASSERT_GE(tapeFrames, 40);

    velmora::camsim::Options options;
    options.tape = c.tape;
    options.dropEvery = c.dropEvery;
    velmora::camsim::CamSim sim(options);
    raw1394handle_t opened = c.openedFirst ? DVieee1394Handler::openieee1394(63, 0) : nullptr;
    DVieee1394Handler handler = c.openedFirst ? DVieee1394Handler(opened, 0, 63)
                                              : DVieee1394Handler(nullptr, "receiver", 0, 63);
    ASSERT_NE(handler.handle, nullptr);
    ASSERT_EQ(sim.command("play"), "ok");
    ASSERT_EQ(handler.waitForData(10000), 1);
    std::unique_ptr<SignalStorm> storm(c.interrupted ? new SignalStorm : nullptr);
    signalsCaught = 0;
    ASSERT_EQ(handler.sync_ieeeFrame(), 2);

    // One buffer for every frame, as the capture view keeps it; the model
    // of what it must hold keeps the previous frame's bytes where packets
    // were lost.
    auto frame = std::make_unique<Frame>();
    std::memset(frame->data, 0, sizeof frame->data);
    Bytes expected(144000, 0);
    int damaged = 0;
    // The last frame of the tape has no following frame start to end it.
    for (int k = 0; k + 1 < tapeFrames; ++k) {
        const std::vector<int> lost = lostPackets(c, k);
        const unsigned char *tapeFrame = &tape[static_cast<size_t>(k) * c.frameSize];
        std::vector<bool> arrived(c.frameSize / 480, true);
        for (int j : lost) {
            arrived[j] = false;
        }
        for (size_t j = 0; j < arrived.size(); ++j) {
            if (arrived[j]) {
                std::memcpy(&expected[480 * j], tapeFrame + 480 * j, 480);
            }
        }
        frame->byte_count = handler.get_ieeeFrame(frame->data);
        ASSERT_EQ(frame->byte_count, c.frameSize - 480 * static_cast<int>(lost.size()))
            << "frame " << k;
        EXPECT_EQ(frame->IsPAL(), c.frameSize == 144000);
        EXPECT_EQ(frame->IsComplete(), lost.empty());
        // The CIP counter's gaps name every packet lost.
        EXPECT_EQ(handler.receipt().packetsLost, static_cast<int>(lost.size())) << "frame " << k;
        EXPECT_EQ(handler.receipt().whole(), lost.empty()) << "frame " << k;
        ASSERT_EQ(std::memcmp(frame->data, expected.data(), c.frameSize), 0) << "frame " << k;
        damaged += !lost.empty();
    }
    storm.reset();
    if (c.interrupted) {
        EXPECT_GT(signalsCaught, 0);
    }
    if (c.dropEvery > 0) {
        EXPECT_GT(damaged, 0);
        EXPECT_EQ(sim.state().dataPacketsDropped > 0, true);
    }
}

}  // namespace

TEST(DVieee1394HandlerOnTheBus, ReceivesTapesByteIdenticalCountedAndInOrder)
{
    alarm(120);  // a safety net: a receiver that never gets its frame start would wait for ever
    const Case cases[] = {{DVRECEIVER_PAL_TAPE, 144000, 0}, {DVRECEIVER_NTSC_TAPE, 120000, 0},
        {DVRECEIVER_PAL_TAPE, 144000, 0, true}, {DVRECEIVER_NTSC_TAPE, 120000, 0, false, true}};
    for (const Case &c : cases) {
        receiveTape(c);
    }
}

TEST(DVieee1394HandlerOnTheBus, LostPacketsLowerTheCountAndLaterFramesAreWholeAgain)
{
    alarm(120);
    // Every 100th: every frame loses some. Every 700th: damaged frames with
    // whole ones between them.
    const Case cases[] = {{DVRECEIVER_PAL_TAPE, 144000, 100}, {DVRECEIVER_NTSC_TAPE, 120000, 100},
        {DVRECEIVER_PAL_TAPE, 144000, 700}};
    for (const Case &c : cases) {
        receiveTape(c);
    }
}

TEST(DVieee1394HandlerOnTheBus, ADeviceThatStopsSendingEndsTheWaitWithAReceiveTimeout)
{
    alarm(120);
    const Bytes tape = readFile(DVRECEIVER_PAL_TAPE);
    velmora::camsim::Options options;
    options.tape = DVRECEIVER_PAL_TAPE;
    options.unplugAfter = 10;
    velmora::camsim::CamSim sim(options);
    DVieee1394Handler handler(nullptr, "receiver", 0, 63);
    ASSERT_NE(handler.handle, nullptr);
    handler.setReceiveTimeout(1500);
    ASSERT_EQ(sim.command("play"), "ok");
    ASSERT_EQ(handler.sync_ieeeFrame(), 2);

    Bytes frame(144000, 0);
    int whole = 0;
    testing::internal::CaptureStderr();
    for (int count; (count = handler.get_ieeeFrame(frame.data())) == 144000; ++whole) {
        ASSERT_EQ(std::memcmp(frame.data(), &tape[static_cast<size_t>(whole) * 144000], 144000), 0)
            << whole;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Ten frames went out; the tenth, which no frame start follows, is
    // handed out when the data stops, and the next call fails at once.
    EXPECT_EQ(whole, 10);
    EXPECT_NE(
        err.find("DVieee1394Handler::No data from the device for 1500 ms\n"), std::string::npos)
        << err;
    handler.setReceiveTimeout(0);
    EXPECT_EQ(handler.sync_ieeeFrame(), -1);
}

TEST(DVieee1394HandlerOnTheBus, APortBeyondTheCardsFoundIsStillTriedAndFails)
{
    alarm(60);
    velmora::camsim::Options options;
    options.tape = DVRECEIVER_PAL_TAPE;
    velmora::camsim::CamSim sim(options);
    testing::internal::CaptureStderr();
    DVieee1394Handler handler(nullptr, "receiver", 1, 63);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(handler.handle, nullptr);
    EXPECT_NE(
        err.find(
            "DVieee1394Handler::1 ieee1394 card(s) found\nDVieee1394Handler::Could not set port of card # 1 \n"),
        std::string::npos)
        << err;

    testing::internal::CaptureStderr();
    DVieee1394Handler onTheCard(nullptr, "receiver", 0, 63);
    const std::string opened = testing::internal::GetCapturedStderr();
    EXPECT_NE(onTheCard.handle, nullptr);
    EXPECT_NE(
        opened.find(
            "DVieee1394Handler::1 ieee1394 card(s) found\nDVieee1394Handler::starting ieee1394 recieve \n"),
        std::string::npos)
        << opened;
}
