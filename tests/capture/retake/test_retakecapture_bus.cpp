// One pass over a stretch of the simulated camcorder's tape: the seek
// shuttles back, plays from the lead-in and stops after the stretch, and
// the pass file holds exactly the stretch's frames, byte for byte as on the
// tape.
#include "capture/dv/DVieee1394Handler.h"
#include "capture/health/frame_health.h"
#include "capture/retake/RetakeCapture.h"
#include "vbus/dvcamsim/camsim_fixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <vector>

using namespace velmora::retake;
using velmora::camsim::CamSim;
using velmora::camsim::State;

namespace {

constexpr int kFrameSize = 144000;

std::vector<char> bytesOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<char> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The simulator's own controls stand in for the transport tool bar.
struct SimTransport : RetakeTransport {
    explicit SimTransport(const CamSim &sim) : sim(sim) { }
    void send(Command command) override
    {
        static const std::map<Command, const char *> names {
            {Command::FastReverse, "frew"}, {Command::Play, "play"}, {Command::Stop, "stop"}};
        sent.push_back(command);
        EXPECT_EQ(sim.command(names.at(command)), "ok");
    }
    const CamSim &sim;
    std::vector<Command> sent;
};

// The tape's place of frame `index`, by the time code the clip recipe
// starts from (10:20:30:04).
long placeOfTapeFrame(long index)
{
    return timeCodeFrameIndex(TapeTimeCode {10, 20, 30, 4, false}, true) + index;
}

// Takes frames, as a take does, until the tape has played past frame
// `index` (the simulator plays only as fast as its slowest receiver takes).
bool playPast(DVieee1394Handler &receiver, long index)
{
    std::vector<unsigned char> frame(kFrameSize);
    if (!receiver.syncFrame()) {
        return false;
    }
    for (int taken = 0; taken < 1000; ++taken) {
        if (!receiver.nextFrame(frame.data())) {
            return false;
        }
        const FrameHealth health = analyseFrame(frame.data(), kFrameSize);
        if (health.timeCode &&
            timeCodeFrameIndex(*health.timeCode, true) >= placeOfTapeFrame(index)) {
            return true;
        }
    }
    return false;
}

Stretch stretchOf(long first, long last)
{
    Stretch stretch;
    stretch.first = {Place::By::TimeCode, placeOfTapeFrame(first)};
    stretch.last = {Place::By::TimeCode, placeOfTapeFrame(last)};
    return stretch;
}

}  // namespace

// The camcorder, a receiver on channel 63, and a take that has played the
// tape past frame 180, as a take leaves it before its retakes.
class RetakeCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(receiver.handle, nullptr);
        receiver.setReceiveTimeout(5000);
        ASSERT_EQ(sim.command("play"), "ok");
        ASSERT_TRUE(playPast(receiver, 180));
    }
    static velmora::camsim::Options tape()
    {
        velmora::camsim::Options options;
        options.tape = RETAKE_TAPE;
        return options;
    }

    CamSim sim {tape()};
    DVieee1394Handler receiver {nullptr, nullptr, 0, 63};
    QTemporaryDir dir;
    const std::string pass = dir.filePath("pass.dv").toStdString();
    SimTransport transport {sim};
};

TEST_F(RetakeCapture, APassHoldsExactlyTheStretchAndTheTapeStopsAfterIt)
{
    const PassResult result =
        capturePass(receiver, transport, stretchOf(100, 120), 25, pass, [](long) { return true; });
    EXPECT_TRUE(result.complete) << result.failure;
    EXPECT_EQ(result.frames, 21);
    ASSERT_FALSE(transport.sent.empty());
    EXPECT_EQ(transport.sent.front(), Command::FastReverse);
    EXPECT_EQ(transport.sent.back(), Command::Stop);
    EXPECT_TRUE(sim.waitFor([](const State &s) { return s.transport == "stopped"; }));

    const std::vector<char> tape = bytesOf(RETAKE_TAPE);
    const std::vector<char> captured = bytesOf(pass);
    ASSERT_EQ(captured.size(), 21u * kFrameSize);
    EXPECT_TRUE(std::equal(captured.begin(), captured.end(), tape.begin() + 100 * kFrameSize))
        << "the pass is not tape frames 100 to 120";
}

TEST_F(RetakeCapture, AStopDuringThePassKeepsWhatWasWrittenAndStopsTheTape)
{
    long written = 0;
    const PassResult result = capturePass(receiver, transport, stretchOf(100, 120), 25, pass,
        [](long writtenSoFar) { return writtenSoFar < 5; });
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.complete);
    written = result.frames;
    // keepGoing is asked after each frame, and said no once five were written.
    EXPECT_EQ(written, 5);
    EXPECT_EQ(transport.sent.back(), Command::Stop);
    EXPECT_EQ(bytesOf(pass).size(), static_cast<std::size_t>(written) * kFrameSize);
}

TEST(RetakeCaptureFailure, APassFileThatCannotBeMadeIsToldAndNothingMoves)
{
    velmora::camsim::Options options;
    options.tape = RETAKE_TAPE;
    CamSim sim(options);
    DVieee1394Handler receiver(nullptr, nullptr, 0, 63);
    SimTransport transport(sim);
    const PassResult result =
        capturePass(receiver, transport, stretchOf(100, 120), 25, "/nonexistent/dir/pass.dv", {});
    EXPECT_FALSE(result.complete);
    EXPECT_NE(result.failure.find("/nonexistent/dir/pass.dv"), std::string::npos) << result.failure;
    EXPECT_TRUE(transport.sent.empty());
}
