// The transmitter on the virtual bus: dvcamsim records what arrives on
// channel 63, checks every packet's CIP header and the data block count,
// and reports the packet rhythm. Its record file is compared byte for byte
// with the raw DV file the AVI was made from.
#include "dvout/transmit/DVieee1394VideoDevice.h"
#include "dvout/transmit/cip_packer.h"
#include "platform/aviimport.h"
#include "tests/dvout/transmit/dv_fixtures.h"
#include "vbus/dvcamsim/camsim_fixture.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using dvfix::Bytes;
using velmora::camsim::CamSim;
using velmora::camsim::State;

namespace {

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "test_dvtransmit_bus";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

std::string palDv()
{
    return dvfix::dvFile(dvfix::kPal, "2");
}  // 50 frames
std::string ntscDv()
{
    return dvfix::dvFile(dvfix::kNtsc, "0.4");
}  // 12 frames
std::string onePalFrameDv()
{
    return dvfix::dvFile(dvfix::kPal, "0.04");
}

// A camcorder in Record on a fresh record file, and a transmitter that
// opened its path to it.
class OnTheBus {
public:
    explicit OnTheBus(const std::string &tape, bool realtime = false)
    {
        ensureApplication();
        velmora::camsim::Options options;
        options.tape = tape;
        options.realtime = realtime;
        options.record = dvfix::fixtureDir() + "/record-" + std::to_string(::getpid()) + ".dv";
        std::remove(options.record.c_str());
        recordFile = options.record;
        sim = std::make_unique<CamSim>(options);
        EXPECT_EQ(sim->command("record"), "ok");
        ::testing::internal::CaptureStderr();
        descriptor = device.open1394VideoDevice();
        openMessages = ::testing::internal::GetCapturedStderr();
    }
    ~OnTheBus() { std::remove(recordFile.c_str()); }

    int send(const std::string &file)
    {
        ::testing::internal::CaptureStderr();
        const int result = device.transmitFile(
            QString::fromStdString(file), {{}, [] { QCoreApplication::processEvents(); }});
        sendMessages = ::testing::internal::GetCapturedStderr();
        return result;
    }

    // What the camcorder has recorded once `frames` frames are in.
    State recorded(long frames)
    {
        sim->waitFor([frames](const State &s) { return s.framesRecorded >= frames; });
        return sim->state();
    }

    std::string recordFile;
    std::unique_ptr<CamSim> sim;
    DVieee1394VideoDevice device;
    int descriptor = 0;
    std::string openMessages;
    std::string sendMessages;
};

Bytes concat(const std::vector<std::string> &files)
{
    Bytes all;
    for (const std::string &f : files) {
        const Bytes b = dvfix::readAll(f);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

void expectCleanStream(const State &s)
{
    EXPECT_EQ(s.cipErrors, 0);
    EXPECT_EQ(s.dbcErrors, 0);
    EXPECT_EQ(s.framesIncomplete, 0);
}

}  // namespace

TEST(TransmitterOnTheBus, SaysOnceWhichPathCarriesTheStream)
{
    OnTheBus bus(palDv());
    EXPECT_GT(bus.descriptor, 0);
    EXPECT_EQ(bus.openMessages,
        "DVieee1394VideoDevice::open1394VideoDevice() \n"
        "DVieee1394VideoDevice::Transmitting through libraw1394 isochronous transmit on port 0; "
        "/dev/video1394 is not there: No such file or directory\n"
        "DVieee1394VideoDevice::Setting process user id to " +
            std::to_string(::getuid()) + ".\n");
    EXPECT_EQ(bus.send(dvfix::aviFile(onePalFrameDv(), 2)), 1);
    EXPECT_EQ(bus.sendMessages.find("DVieee1394VideoDevice::"),
        std::string::npos)  // said once, at opening
        << bus.sendMessages;
}

TEST(TransmitterOnTheBus, TheCamcorderRecordsExactlyTheFramesOfTheFile)
{
    struct Case {
        std::string dv;
        int type;
        int frames;
    };
    const Case cases[] = {{palDv(), 1, 50}, {palDv(), 2, 50}, {ntscDv(), 1, 12}, {ntscDv(), 2, 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dv + " type " + std::to_string(c.type));
        OnTheBus bus(c.dv);
        EXPECT_EQ(bus.send(dvfix::aviFile(c.dv, c.type)), c.frames);
        const State s = bus.recorded(c.frames);
        EXPECT_EQ(s.framesRecorded, c.frames);
        expectCleanStream(s);
        EXPECT_TRUE(dvfix::readAll(bus.recordFile) == dvfix::readAll(c.dv))
            << "record differs from the tape";
    }
}

TEST(TransmitterOnTheBus, AOneFrameFileGoesOutAndTheDrainEnds)
{
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        OnTheBus bus(palDv());
        EXPECT_EQ(bus.send(dvfix::aviFile(onePalFrameDv(), type)), 1);
        const State s = bus.recorded(1);
        EXPECT_EQ(s.framesRecorded, 1);
        expectCleanStream(s);
        EXPECT_TRUE(dvfix::readAll(bus.recordFile) == dvfix::readAll(onePalFrameDv()));
    }
}

// Stop arrives at the first event pass: after the two primed frames and
// one pass over both buffers; the drain lets those four go out whole.
TEST(TransmitterOnTheBus, StopEndsAfterTheCurrentPassWithWholeFrames)
{
    OnTheBus bus(palDv());
    QTimer::singleShot(0, &bus.device, [&bus] { bus.device.stopWritingAviFile(); });
    EXPECT_EQ(bus.send(dvfix::aviFile(palDv(), 2)), 4);
    const State s = bus.recorded(4);
    EXPECT_EQ(s.framesRecorded, 4);
    EXPECT_EQ(s.framesReceived, 4);
    expectCleanStream(s);
    const Bytes tape = dvfix::readAll(palDv());
    EXPECT_TRUE(dvfix::readAll(bus.recordFile) == Bytes(tape.begin(), tape.begin() + 4 * 144000));
}

TEST(TransmitterOnTheBus, FilesThatCannotBeSentPutNothingOnTheBus)
{
    OnTheBus bus(palDv());
    EXPECT_EQ(bus.send(dvfix::fixtureDir() + "/missing.avi"), -1);
    EXPECT_EQ(bus.send(palDv()), -1);  // raw DV, not an AVI file

    const auto noFrames = [](std::uint32_t, unsigned char *, int) { return 0; };
    bus.device.setImportCalls({importOpen, +noFrames, importClose});
    EXPECT_EQ(bus.send(dvfix::aviFile(palDv(), 2)), 0);

    const State s = bus.sim->state();
    EXPECT_EQ(s.packetsReceived, 0);
    EXPECT_EQ(s.framesRecorded, 0);
}

// One empty packet in every 16 from the 16th packet of the process on, and
// a data block count without a break, across a 625/50 file and a 525/60
// file after it: 50 x 300 + 12 x 250 = 18000 data packets are 1200 groups
// of 15 data packets and one empty, the last group ending before its empty
// packet: 19199 packets.
TEST(TransmitterOnTheBus, TwoFilesRunOnWithTheRatioOfTheFirstFrame)
{
    if (processCipPacing().cip_counter != 0) {
        GTEST_SKIP() << "needs a process that has not sent yet";
    }
    OnTheBus bus(palDv());
    EXPECT_EQ(bus.send(dvfix::aviFile(palDv(), 2)), 50);
    State s = bus.recorded(50);
    EXPECT_EQ(s.packetsReceived, 50 * 320 - 1);  // the first frame takes 319
    EXPECT_EQ(s.packetsPerFrame, (std::map<int, long> {{320, 49}}));
    EXPECT_EQ(s.emptiesPerFrame, (std::map<int, long> {{20, 49}}));

    EXPECT_EQ(bus.send(dvfix::aviFile(ntscDv(), 1)), 12);
    s = bus.recorded(62);
    EXPECT_EQ(s.framesRecorded, 62);
    EXPECT_EQ(s.packetsReceived, 19199);
    expectCleanStream(s);
    EXPECT_TRUE(dvfix::readAll(bus.recordFile) == concat({palDv(), ntscDv()}));
}

// A 525/60 stream on its own ratio: 266 or 267 packets a frame.
TEST(TransmitterOnTheBus, NtscFirstPacesAt2436In38400)
{
    if (processCipPacing().cip_counter != 0) {
        GTEST_SKIP() << "needs a process that has not sent yet";
    }
    OnTheBus bus(ntscDv());
    EXPECT_EQ(bus.send(dvfix::aviFile(ntscDv(), 2)), 12);
    const State s = bus.recorded(12);
    expectCleanStream(s);
    long spans = 0;
    for (const auto &[packets, frames] : s.packetsPerFrame) {
        EXPECT_TRUE(packets == 266 || packets == 267) << packets;
        spans += frames;
    }
    EXPECT_EQ(spans, 11);
}

// The camcorder goes away in the middle of a file: isochronous packets need
// no receiver, so the file still goes out to its end and nothing hangs.
TEST(TransmitterOnTheBus, ACamcorderUnpluggedMidwayDoesNotStopTheFile)
{
    OnTheBus bus(palDv());
    QTimer::singleShot(0, &bus.device, [&bus] { EXPECT_EQ(bus.sim->command("unplug"), "ok"); });
    EXPECT_EQ(bus.send(dvfix::aviFile(palDv(), 2)), 50);
    const State s = bus.sim->state();
    EXPECT_TRUE(s.unplugged);
    // Unplugged while the transmitter waited for the command: it had sent
    // the four frames before the first event pass, and nothing is recorded
    // by a camcorder that is gone.
    EXPECT_LE(s.framesRecorded, 4);
}

// On a bus that runs on its own clock, a list sent as one transmission
// reaches the camcorder without a single cycle lacking its packet, across
// the file boundaries; the same files sent one transmission each leave the
// bus without packets between them, and the camcorder counts those cycles.
// Either way every frame arrives.
TEST(TransmitterOnTheBus, AListIsOneUnbrokenStreamAndFileByFileIsNot)
{
    const std::string a = dvfix::dvFile(dvfix::kPal, "0.4");
    const std::string b = dvfix::dvFile(dvfix::kPal, "0.2");
    const std::vector<std::string> files = {a, b, a};
    for (bool asOneList : {true, false}) {
        SCOPED_TRACE(asOneList ? "one transmission" : "one transmission a file");
        OnTheBus bus(a, /*realtime=*/true);
        long frames = 0;
        std::vector<PlaySegment> pieces;
        for (const std::string &dv : files) {
            frames += static_cast<long>(dvfix::readAll(dv).size() / 144000);
            pieces.push_back({QString::fromStdString(dvfix::aviFile(dv, 2)), {}, 0});
        }
        if (asOneList) {
            DVieee1394VideoDevice::ListCallbacks calls;
            calls.processEvents = [] { QCoreApplication::processEvents(); };
            ::testing::internal::CaptureStderr();
            const DVieee1394VideoDevice::ListResult result = bus.device.transmitList(pieces, calls);
            ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(result.code, 0);
            EXPECT_EQ(result.frames, frames);
        } else {
            for (const PlaySegment &piece : pieces) {
                EXPECT_GT(bus.send(piece.file.toStdString()), 0);
            }
        }
        const State s = bus.recorded(frames);
        EXPECT_EQ(s.framesRecorded, frames);
        expectCleanStream(s);
        EXPECT_TRUE(dvfix::readAll(bus.recordFile) == concat(files));
        if (asOneList) {
            EXPECT_EQ(s.missedCycles, 0);
        } else {
            EXPECT_GT(s.missedCycles, 0);
        }
    }
}
