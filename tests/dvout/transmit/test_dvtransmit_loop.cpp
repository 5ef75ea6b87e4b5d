// The transmitter's loop, results and messages, with a recording path in
// place of the bus: what each queued buffer carries is compared with the
// frames of the raw DV file the AVI was made from.
#include "dvout/transmit/DVieee1394VideoDevice.h"
#include "dvout/transmit/cip_packer.h"
#include "dvout/transmit/transmit_path.h"
#include "platform/aviimport.h"
#include "tests/dvout/transmit/dv_fixtures.h"

#include <QApplication>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using dvfix::Bytes;

namespace {

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "test_dvtransmit_loop";
    static char *argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}

// What the path saw, in order.
struct Recording {
    std::vector<std::string> events;
    std::vector<Bytes> frames;  // payload of each queued buffer
    std::vector<std::vector<unsigned>> packetSizes;
    std::vector<Bytes> firstHeaders;  // CIP header of each buffer's first packet
};

struct Failures {
    bool talk = false, map = false, untalk = false;
    int queueAt = -1;  // the n-th queue request fails
    int waitAt = -1;
};

class RecordingPath final : public DVTransmitPath {
public:
    RecordingPath(Recording &rec, Failures fail)
        : rec_(rec), fail_(fail), ring_(2 * kTransmitBufferSize)
    {
    }
    const char *name() const override { return "recording"; }
    int descriptor() const override { return 42; }
    bool talk(int channel) override
    {
        return event("talk " + std::to_string(channel), fail_.talk, EBUSY);
    }
    unsigned char *mapRing() override
    {
        return event("map", fail_.map, ENOMEM) ? ring_.data() : nullptr;
    }
    bool queue(int channel, int buffer, unsigned int *sizes) override
    {
        EXPECT_EQ(channel, 63);
        if (!event("q" + std::to_string(buffer), queues_++ == fail_.queueAt, EIO)) {
            return false;
        }
        Bytes payload;
        std::vector<unsigned> list;
        const unsigned char *packetArea = ring_.data() + buffer * kTransmitBufferSize;
        for (int k = 0; sizes[k] != 0; ++k) {
            list.push_back(sizes[k]);
            if (sizes[k] == kDataPacketSize) {
                payload.insert(payload.end(), packetArea + k * 512 + 8, packetArea + k * 512 + 488);
            }
        }
        rec_.frames.push_back(payload);
        rec_.packetSizes.push_back(list);
        rec_.firstHeaders.emplace_back(packetArea, packetArea + 8);
        return true;
    }
    bool wait(int, int buffer) override
    {
        return event("w" + std::to_string(buffer), waits_++ == fail_.waitAt, EINTR);
    }
    bool drain() override { return event("drain", false, 0); }
    void unmapRing() override { rec_.events.push_back("unmap"); }
    bool untalk(int channel) override
    {
        return event("untalk " + std::to_string(channel), fail_.untalk, EINVAL);
    }

private:
    bool event(const std::string &what, bool fails, int error)
    {
        rec_.events.push_back(what + (fails ? "!" : ""));
        if (fails) {
            errno = error;
        }
        return !fails;
    }

    Recording &rec_;
    Failures fail_;
    Bytes ring_;
    int queues_ = 0;
    int waits_ = 0;
};

class Transmitter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        device.setPathOpener([this](int) { return std::make_unique<RecordingPath>(rec, fail); });
        ::testing::internal::CaptureStderr();
        device.open1394VideoDevice();
        ::testing::internal::GetCapturedStderr();
    }

    int send(const std::string &file, QStatusBar *bar = nullptr)
    {
        ::testing::internal::CaptureStderr();
        const int result = device.writeDV_AVI_File(QString::fromStdString(file), bar);
        stderrText = ::testing::internal::GetCapturedStderr();
        return result;
    }

    std::string events() const
    {
        std::string all;
        for (const std::string &e : rec.events) {
            all += (all.empty() ? "" : " ") + e;
        }
        return all;
    }

    Recording rec;
    Failures fail;
    DVieee1394VideoDevice device;
    std::string stderrText;
};

std::string palDv()
{
    return dvfix::dvFile(dvfix::kPal, "2");
}  // 50 frames
std::string ntscDv()
{
    return dvfix::dvFile(dvfix::kNtsc, "0.4");
}  // 12 frames

}  // namespace

TEST_F(Transmitter, SendsEveryFrameOfTheFileInOrderOneFramePerBuffer)
{
    struct Case {
        std::string dv;
        dvfix::System sys;
        int type;
    };
    const Case cases[] = {{palDv(), dvfix::kPal, 1}, {palDv(), dvfix::kPal, 2},
        {ntscDv(), dvfix::kNtsc, 1}, {ntscDv(), dvfix::kNtsc, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dv + " type " + std::to_string(c.type));
        rec = {};
        const std::vector<Bytes> expected = dvfix::framesOf(c.dv, c.sys.frameSize);
        ASSERT_GE(expected.size(), 12u);
        EXPECT_EQ(send(dvfix::aviFile(c.dv, c.type)), static_cast<int>(expected.size()));
        ASSERT_EQ(rec.frames.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(rec.frames[i], expected[i]) << "frame " << i;
            EXPECT_EQ(rec.firstHeaders[i][5], c.sys.frameSize == 144000 ? 0x80 : 0x00);
        }
    }
}

// Two buffers primed, then each waited for, refilled and queued again in
// turn; the end of the file cuts a pass short; the drain waits for what is
// still in the driver, then the ring and the channel are given back.
TEST_F(Transmitter, LoopFollowsTheTwoBufferRhythm)
{
    const int frames = 5;
    const auto load = [](std::uint32_t source, unsigned char *buffer, int index) {
        return index < frames ? loadRawDVFrameData(source, buffer, index) : 0;
    };
    device.setImportCalls({importOpen, +load, importClose});
    EXPECT_EQ(send(dvfix::aviFile(palDv(), 2)), frames);
    EXPECT_EQ(events(), "talk 63 map q0 q1 w0 q0 w1 q1 w0 q0 w1 w0 drain unmap untalk 63");
}

TEST_F(Transmitter, ShortFiles)
{
    struct Case {
        const char *what;
        int lastFrame;   // frames from this index on are missing or short
        int shortBytes;  // what the import layer returns for them
        int result;
        const char *events;
    };
    const Case cases[] = {
        {"first frame unreadable", 0, 0, 0, "talk 63 map drain unmap untalk 63"},
        {"one frame", 1, 0, 1, "talk 63 map q0 w0 drain unmap untalk 63"},
        {"two frames", 2, 0, 2, "talk 63 map q0 q1 w0 w1 drain unmap untalk 63"},
        {"short fourth frame", 3, 119999, 3, "talk 63 map q0 q1 w0 q0 w1 w0 drain unmap untalk 63"},
    };
    static int lastFrame;
    static int shortBytes;
    const auto load = [](std::uint32_t source, unsigned char *buffer, int index) {
        return index < lastFrame ? loadRawDVFrameData(source, buffer, index) : shortBytes;
    };
    device.setImportCalls({importOpen, +load, importClose});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rec = {};
        lastFrame = c.lastFrame;
        shortBytes = c.shortBytes;
        EXPECT_EQ(send(dvfix::aviFile(palDv(), 2)), c.result);
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(rec.frames.size(), static_cast<size_t>(c.result));
        EXPECT_EQ(stderrText, "");
    }
}

TEST_F(Transmitter, AFileTheImportLayerRefusesSendsNothing)
{
    const std::string dir = dvfix::fixtureDir();
    const std::string text = dir + "/not-an-avi.txt";
    std::FILE *f = std::fopen(text.c_str(), "w");
    std::fputs("RIFF? no.\n", f);
    std::fclose(f);
    for (const std::string &file : {text, dir + "/missing.avi", palDv(), dir}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(send(file), -1);
        EXPECT_TRUE(rec.events.empty()) << events();
    }
}

// A list goes out as one transmission: one talk, one ring, one drain at the
// very end, whatever pieces it has (a cycle of given frames taken in turn, a
// given frame repeated, files of both AVI types, a file that does not open,
// which is skipped and named); every frame goes out in order, and each piece
// is announced when its first frame is packed.
TEST_F(Transmitter, AListGoesOutAsOneTransmission)
{
    const std::vector<Bytes> source = dvfix::framesOf(palDv(), 144000);
    ASSERT_GE(source.size(), 50u);
    std::vector<PlaySegment> pieces(5);
    pieces[0].frames = {source[7], source[8]};
    pieces[0].repeat = 3;
    pieces[1].file = QString::fromStdString(dvfix::aviFile(palDv(), 2));
    pieces[2].file = QString::fromStdString(dvfix::fixtureDir() + "/missing.avi");
    pieces[3].file = QString::fromStdString(dvfix::aviFile(palDv(), 1));
    pieces[4].frames = {source[0]};
    pieces[4].repeat = 2;
    std::vector<int> started;
    std::vector<long> progress;
    DVieee1394VideoDevice::ListCallbacks calls;
    calls.segmentStarted = [&](int piece) { started.push_back(piece); };
    calls.progress = [&](long frames) { progress.push_back(frames); };
    ::testing::internal::CaptureStderr();
    const DVieee1394VideoDevice::ListResult result = device.transmitList(pieces, calls);
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.frames, 105);
    EXPECT_EQ(result.segment, 4);
    EXPECT_EQ(result.frameInSegment, 2);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.unopened, std::vector<int> {2});
    EXPECT_EQ(started, (std::vector<int> {0, 1, 3, 4}));
    EXPECT_EQ(progress, (std::vector<long> {25, 50, 75, 100}));
    std::vector<Bytes> expected {source[7], source[8], source[7]};
    expected.insert(expected.end(), source.begin(), source.begin() + 50);
    expected.insert(expected.end(), source.begin(), source.begin() + 50);
    expected.insert(expected.end(), 2, source[0]);
    ASSERT_EQ(rec.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(rec.frames[i] == expected[i]) << "frame " << i;
    }
    const std::string all = events();
    EXPECT_EQ(all.rfind("talk 63 map q0 q1 w0 q0 ", 0), 0u) << all;
    EXPECT_EQ(all.find("talk 63", 1), all.find("untalk 63") + 2) << "one talk only: " << all;
    EXPECT_TRUE(all.ends_with("drain unmap untalk 63")) << all;
    EXPECT_EQ(all.find("drain"), all.rfind("drain")) << all;
}

TEST_F(Transmitter, StopEndsTheFileAfterTheCurrentPassAndTheDrain)
{
    QTimer::singleShot(0, &device, [this] { device.stopWritingAviFile(); });
    EXPECT_EQ(send(dvfix::aviFile(palDv(), 2)), 4);
    EXPECT_EQ(events(), "talk 63 map q0 q1 w0 q0 w1 q1 w0 w1 drain unmap untalk 63");
    const std::vector<Bytes> expected = dvfix::framesOf(palDv(), 144000);
    ASSERT_EQ(rec.frames.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rec.frames[i], expected[i]);
    }

    // The stop belonged to that file: the next one goes out whole.
    rec = {};
    EXPECT_EQ(send(dvfix::aviFile(palDv(), 1)), 50);
    EXPECT_EQ(rec.frames.size(), 50u);
}

// A refused queue or wait request ends the file there: the transmission
// reports which request failed at which frame, and the next file opens a
// new path. Failures of setting up and of giving back the channel are only
// reported.
TEST_F(Transmitter, FailuresOfThePathAreReportedWithTheirTexts)
{
    struct Case {
        Failures fail;
        const char *text;
        int frames;  // that reached the bus
        const char *events;
        int result;
        const char *request;  // of failure(), nullptr for none
        int failedFrame;
    };
    Failures talk, map, queue, wait, untalk;
    talk.talk = true;
    map.map = true;
    queue.queueAt = 1;
    wait.waitAt = 0;
    untalk.untalk = true;
    const Case cases[] = {
        {talk, "VIDEO1394_TALK_CHANNEL: Device or resource busy\n", 0, "talk 63!", 0, nullptr, 0},
        {map, "mmap videobuffer: Cannot allocate memory\n", 0, "talk 63 map! untalk 63", 0, nullptr,
            0},
        {queue, "VIDEO1394_TALK_QUEUE_BUFFER: Input/output error\n", 1,
            "talk 63 map q0 q1! unmap untalk 63", DVieee1394VideoDevice::kBusFailed, "queue", 2},
        {wait, "VIDEO1394_TALK_WAIT_BUFFER: Interrupted system call\n", 2,
            "talk 63 map q0 q1 w0! unmap untalk 63", DVieee1394VideoDevice::kBusFailed, "wait", 2},
        {untalk, "VIDEO1394_UNTALK_CHANNEL: Invalid argument\n", 50, nullptr, 50, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        rec = {};
        fail = c.fail;
        device.close1394VideoDevice();  // the next file opens a path with these failures
        ::testing::internal::CaptureStderr();
        device.open1394VideoDevice();
        ::testing::internal::GetCapturedStderr();
        const int result = send(dvfix::aviFile(palDv(), 2));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(stderrText, c.text);
        EXPECT_EQ(rec.frames.size(), static_cast<size_t>(c.frames));
        if (c.events != nullptr) {
            EXPECT_EQ(events(), c.events);
        }
        if (c.request == nullptr) {
            EXPECT_FALSE(device.failure().has_value());
            continue;
        }
        ASSERT_TRUE(device.failure().has_value());
        EXPECT_EQ(device.failure()->request, QString::fromLatin1(c.request));
        EXPECT_EQ(device.failure()->frame, c.failedFrame);
        // The failed path is given up: the next file opens a new one, and
        // goes out whole.
        fail = {};
        rec = {};
        EXPECT_EQ(send(dvfix::aviFile(palDv(), 2)), 50);
        EXPECT_EQ(rec.frames.size(), 50u);
        EXPECT_FALSE(device.failure().has_value());
    }
}

TEST_F(Transmitter, WithoutAPathEveryFileGivesMinusTwoAndTheOpenMessage)
{
    int opens = 0;
    device.close1394VideoDevice();
    device.setPathOpener([&opens](int) {
        ++opens;
        return std::unique_ptr<DVTransmitPath>();
    });
    for (int file = 0; file < 2; ++file) {
        EXPECT_EQ(send(dvfix::aviFile(palDv(), 2)), -2);
        EXPECT_NE(
            stderrText.find("DVieee1394VideoDevice::open1394VideoDevice() \n"), std::string::npos);
        EXPECT_NE(stderrText.find("DVieee1394VideoDevice::Setting process user id to " +
                      std::to_string(::getuid()) + ".\n"),
            std::string::npos);
    }
    EXPECT_EQ(opens, 2);
}

// This machine has no /dev/video1394 and, without a simulator on the
// virtual bus, no IEEE 1394 port either.
TEST_F(Transmitter, NeitherVideo1394NorRawIsoOnThisMachine)
{
    ::unsetenv("VELMORA_VBUS");
    DVieee1394VideoDevice plain;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(plain.open1394VideoDevice(), 0);
    EXPECT_EQ(
        plain.writeDV_AVI_File(QString::fromStdString(dvfix::aviFile(palDv(), 2)), nullptr), -2);
    const std::string text = ::testing::internal::GetCapturedStderr();
    const std::string openError =
        "DVieee1394VideoDevice::ERROR open /dev/video1394: No such file or directory\n";
    const size_t first = text.find(openError);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(openError, first + 1), std::string::npos) << "printed again by the retry";
    EXPECT_NE(text.find("libraw1394 isochronous transmit cannot be had either"), std::string::npos)
        << text;
}

TEST_F(Transmitter, ProgressTextEveryTwentyFiveFrames)
{
    QStatusBar bar;
    static int frames;
    const auto load = [](std::uint32_t source, unsigned char *buffer, int index) {
        return index < frames ? loadRawDVFrameData(source, buffer, index) : 0;
    };
    device.setImportCalls({importOpen, +load, importClose});
    frames = 24;
    EXPECT_EQ(send(dvfix::aviFile(palDv(), 2), &bar), 24);
    EXPECT_EQ(bar.currentMessage(), "");
    frames = 50;
    EXPECT_EQ(send(dvfix::aviFile(palDv(), 2), &bar), 50);
    EXPECT_EQ(bar.currentMessage(), "0:02 min  written to DV-Device");

    const std::pair<int, const char *> texts[] = {{25, "0:01"}, {1499, "0:59"}, {1500, "1:00"},
        {1525, "1:01"}, {16500, "11:00"}, {90000, "60:00"}};
    for (const auto &[count, time] : texts) {
        EXPECT_EQ(DVieee1394VideoDevice::progressText(count),
            QString(time) + " min  written to DV-Device");
    }
}

// Without widgets: progress every 25 frames and the events between passes
// reach the caller's callbacks, and a Stop given there ends the file after
// that pass.
TEST_F(Transmitter, CallbacksReportProgressAndLetAStopIn)
{
    std::vector<int> progress;
    int passes = 0;
    DVieee1394VideoDevice::TransmitCallbacks callbacks;
    callbacks.progress = [&](int frames) { progress.push_back(frames); };
    callbacks.processEvents = [&] { ++passes; };
    const QString avi = QString::fromStdString(dvfix::aviFile(palDv(), 2));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(device.transmitFile(avi, callbacks), 50);
    EXPECT_EQ(progress, std::vector<int>({25, 50}));
    EXPECT_GT(passes, 0);

    callbacks.processEvents = [this] { device.stopWritingAviFile(); };
    rec = {};
    EXPECT_EQ(device.transmitFile(avi, callbacks), 4);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(events(), "talk 63 map q0 q1 w0 q0 w1 q1 w0 w1 drain unmap untalk 63");
}

// File names reach the import and the system as the file system spells
// them, not cut down to Latin-1.
TEST_F(Transmitter, NamesBeyondLatin1)
{
    const std::string link = dvfix::fixtureDir() + "/clip-\xe2\x82\xac-\xc3\xbc.avi";  // € ü
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(dvfix::aviFile(palDv(), 2).c_str(), link.c_str()), 0);
    EXPECT_EQ(send(link), 50);
    EXPECT_EQ(rec.frames.size(), 50u);
}

TEST_F(Transmitter, PathsOfAnyLength)
{
    std::string dir = dvfix::fixtureDir() + "/long";
    ::mkdir(dir.c_str(), 0755);
    for (char c : {'a', 'b'}) {
        dir += "/" + std::string(200, c);
        ::mkdir(dir.c_str(), 0755);
    }
    const std::string link = dir + "/" + std::string(200, 'f') + ".avi";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(dvfix::aviFile(palDv(), 2).c_str(), link.c_str()), 0);
    ASSERT_GT(link.size(), 512u);
    EXPECT_EQ(send(link), 50);
    EXPECT_EQ(rec.frames.size(), 50u);
}

// The data block count and the empty-packet rhythm run on from one file to
// the next; the ratio stays the one the process's first frame fixed.
TEST_F(Transmitter, TwoFilesKeepTheStreamRunningOn)
{
    if (processCipPacing().cip_counter != 0) {
        GTEST_SKIP() << "needs a process that has not sent yet";
    }
    send(dvfix::aviFile(palDv(), 2));
    const std::vector<std::vector<unsigned>> palSizes = rec.packetSizes;
    const std::vector<Bytes> palHeaders = rec.firstHeaders;
    send(dvfix::aviFile(ntscDv(), 1));
    ASSERT_EQ(rec.packetSizes.size(), 62u);

    std::vector<unsigned> stream;
    for (const auto &sizes : rec.packetSizes) {
        stream.insert(stream.end(), sizes.begin(), sizes.end());
    }
    for (size_t i = 0; i < stream.size(); ++i) {
        ASSERT_EQ(stream[i], i % 16 == 15 ? 8u : 488u) << "packet " << i;
    }
    EXPECT_EQ(rec.packetSizes[0].size(), 319u);
    // First packet of the NTSC file: DBC after 50 x 300 data packets.
    EXPECT_EQ(rec.firstHeaders[50][3], (50 * 300) % 256);
    EXPECT_EQ(rec.firstHeaders[50][5], 0x00);
}

// A second file asked for from an event handler while one is going out is
// refused; the running one goes on undisturbed.
TEST_F(Transmitter, ASecondTransmissionFromInsideTheLoopIsRefused)
{
    int nested = 0;
    QTimer::singleShot(0, &device, [this, &nested] {
        nested =
            device.writeDV_AVI_File(QString::fromStdString(dvfix::aviFile(ntscDv(), 2)), nullptr);
    });
    EXPECT_EQ(send(dvfix::aviFile(palDv(), 2)), 50);
    EXPECT_EQ(nested, -1);
    EXPECT_EQ(rec.frames, dvfix::framesOf(palDv(), 144000));
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "talk 63"), 1);
}

// Closing the device from an event handler stops the file after the current
// pass; the path is given back once the transmission has ended with it.
TEST_F(Transmitter, ClosingDuringATransmissionWaitsForItsEnd)
{
    QTimer::singleShot(0, &device, [this] { device.close1394VideoDevice(); });
    EXPECT_EQ(send(dvfix::aviFile(palDv(), 2)), 4);
    EXPECT_EQ(events(), "talk 63 map q0 q1 w0 q0 w1 q1 w0 w1 drain unmap untalk 63");
    // Closed now: the next file opens a new path.
    rec = {};
    EXPECT_EQ(send(dvfix::aviFile(ntscDv(), 2)), 12);
    EXPECT_NE(
        stderrText.find("DVieee1394VideoDevice::open1394VideoDevice() \n"), std::string::npos);
    EXPECT_EQ(rec.frames.size(), 12u);
}

// Opening the device again from an event handler while a file is going out
// keeps the path in use (its ring is being filled): the file goes out whole
// on the one path, and a close asked for before it no longer applies.
TEST_F(Transmitter, OpeningDuringATransmissionKeepsThePath)
{
    int opens = 0;
    device.setPathOpener([this, &opens](int) {
        ++opens;
        return std::make_unique<RecordingPath>(rec, fail);
    });
    int descriptor = 0;
    QTimer::singleShot(0, &device, [this, &descriptor] {
        device.close1394VideoDevice();
        descriptor = device.open1394VideoDevice();
    });
    // The close stopped the file after the first pass; the device stays open.
    EXPECT_EQ(send(dvfix::aviFile(palDv(), 2)), 4);
    EXPECT_EQ(descriptor, 42);
    EXPECT_EQ(opens, 0);
    rec = {};
    EXPECT_EQ(send(dvfix::aviFile(ntscDv(), 2)), 12);
    EXPECT_EQ(opens, 0) << "the path stayed open";
    EXPECT_EQ(rec.frames, dvfix::framesOf(ntscDv(), 120000));
}

namespace {

// Import calls that read the real file but refuse chosen frames: each open
// file is known by the order in which it is first read from (0, 1, ...).
struct DamagedImport {
    static inline int framesPerFile = 0;                        // later frames: the end
    static inline std::vector<std::pair<int, int>> unreadable;  // {file, frame}
    static inline std::vector<std::uint32_t> handles;

    static int load(std::uint32_t source, unsigned char *buffer, int index)
    {
        auto known = std::find(handles.begin(), handles.end(), source);
        if (known == handles.end()) {
            known = handles.insert(handles.end(), source);
        }
        const int file = static_cast<int>(known - handles.begin());
        if (index >= framesPerFile ||
            std::find(unreadable.begin(), unreadable.end(), std::pair {file, index}) !=
                unreadable.end()) {
            return index % 2 == 0 ? 0 : kNtscFrameSize - 1;  // nothing, or a short frame
        }
        return loadRawDVFrameData(source, buffer, index);
    }
};

using Damaged = DVieee1394VideoDevice::DamagedFrame;

}  // namespace

// A frame the import layer cannot deliver no longer ends its file when a
// later one can: the frame sent before it goes out in its place (the list
// keeps its length, so the deck stays in time) and it is named. Frames
// that cannot be read up to the end of a file are the file's end.
TEST_F(Transmitter, ADamagedFrameIsReplacedByTheOneBeforeItAndNamed)
{
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> unreadable;  // {file, frame}
        std::vector<std::pair<int, int>> sent;        // {file, frame} of each frame that went out
        std::vector<Damaged> damaged;
    };
    // Two files of 8 frames each.
    const auto whole = [](int file) {
        std::vector<std::pair<int, int>> frames;
        for (int k = 0; k < 8; ++k) {
            frames.emplace_back(file, k);
        }
        return frames;
    };
    const auto join = [](std::vector<std::pair<int, int>> a,
                          const std::vector<std::pair<int, int>> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"one in the middle", {{0, 3}},
            join({{0, 0}, {0, 1}, {0, 2}, {0, 2}, {0, 4}, {0, 5}, {0, 6}, {0, 7}}, whole(1)),
            {{0, 3}}},
        {"a run of two, in the second file", {{1, 1}, {1, 2}},
            join(whole(0), {{1, 0}, {1, 0}, {1, 0}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}}),
            {{1, 1}, {1, 2}}},
        {"the last frame of the first file: the second starts as always", {{0, 7}},
            join({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}}, whole(1)), {}},
        {"the frames up to the end: the true end", {{0, 5}, {0, 6}, {0, 7}},
            join({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}, whole(1)), {}},
        {"frames two apart, the second one at the end", {{1, 4}, {1, 6}, {1, 7}},
            join(whole(0), {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 3}, {1, 5}}), {{1, 4}}},
    };
    const std::vector<Bytes> source = dvfix::framesOf(palDv(), 144000);
    ASSERT_GE(source.size(), 8u);
    device.setImportCalls({importOpen, &DamagedImport::load, importClose});
    DamagedImport::framesPerFile = 8;
    std::vector<PlaySegment> pieces(2);
    pieces[0].file = QString::fromStdString(dvfix::aviFile(palDv(), 2));
    pieces[1].file = QString::fromStdString(dvfix::aviFile(palDv(), 1));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rec = {};
        DamagedImport::unreadable = c.unreadable;
        DamagedImport::handles.clear();
        std::vector<Damaged> named;
        std::vector<int> started;
        DVieee1394VideoDevice::ListCallbacks calls;
        calls.damagedFrame = [&named](int piece, int frame) { named.push_back({piece, frame}); };
        calls.segmentStarted = [&started](int piece) { started.push_back(piece); };
        const DVieee1394VideoDevice::ListResult result = device.transmitList(pieces, calls);

        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.damaged, c.damaged);
        EXPECT_EQ(named, c.damaged);
        EXPECT_EQ(started, (std::vector<int> {0, 1}));
        EXPECT_EQ(result.frames, static_cast<long>(c.sent.size()));
        ASSERT_EQ(rec.frames.size(), c.sent.size());
        for (size_t i = 0; i < c.sent.size(); ++i) {
            // Both files hold the same frames.
            EXPECT_TRUE(rec.frames[i] == source[static_cast<size_t>(c.sent[i].second)])
                << "frame " << i << " should be frame " << c.sent[i].second << " of file "
                << c.sent[i].first;
        }
        // The rhythm holds: every buffer carries a whole frame's packets.
        for (const auto &sizes : rec.packetSizes) {
            EXPECT_EQ(std::count(sizes.begin(), sizes.end(), unsigned(kDataPacketSize)), 300);
        }
    }
}

// Through the real import layer: an AVI file with one short video chunk
// (FFmpeg reads it as a short packet) goes out whole, the short frame
// replaced by the one before it; a short last chunk is the file's end.
TEST_F(Transmitter, AShortChunkInARealFileIsBridged)
{
    struct Case {
        int shortChunk;
        std::vector<int> sent;  // frame of the source for each frame that went out
        std::vector<Damaged> damaged;
    };
    const Case cases[] = {
        {2, {0, 1, 1, 3, 4, 5}, {{0, 2}}},
        {5, {0, 1, 2, 3, 4}, {}},
    };
    const std::vector<Bytes> source = dvfix::framesOf(palDv(), 144000);
    ASSERT_GE(source.size(), 6u);
    const std::vector<std::string> sourceHashes = testsupport::VideoFrameHashes(palDv());
    ASSERT_GE(sourceHashes.size(), 6u);
    for (const Case &c : cases) {
        SCOPED_TRACE("short chunk " + std::to_string(c.shortChunk));
        rec = {};
        std::vector<Bytes> chunks(source.begin(), source.begin() + 6);
        chunks[static_cast<size_t>(c.shortChunk)].resize(4001);  // odd: padded
        const std::string avi = dvfix::fixtureDir() + "/short-chunk-" +
            std::to_string(c.shortChunk) + "-" + std::to_string(::getpid()) + ".avi";
        testsupport::WriteBytes(avi, dvfix::handMadeAvi(chunks));

        // FFmpeg sees the file as it was meant: six frames, one of them short.
        const std::vector<std::string> hashes = testsupport::VideoFrameHashes(avi);
        ASSERT_EQ(hashes.size(), 6u);
        for (size_t k = 0; k < 6; ++k) {
            if (static_cast<int>(k) == c.shortChunk) {
                EXPECT_EQ(std::stoi(hashes[k]), 4001);
            } else {
                EXPECT_EQ(hashes[k], sourceHashes[k]) << "frame " << k;
            }
        }

        std::vector<PlaySegment> pieces(1);
        pieces[0].file = QString::fromStdString(avi);
        const DVieee1394VideoDevice::ListResult result = device.transmitList(pieces, {});
        std::remove(avi.c_str());
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.damaged, c.damaged);
        ASSERT_EQ(rec.frames.size(), c.sent.size());
        for (size_t i = 0; i < c.sent.size(); ++i) {
            EXPECT_TRUE(rec.frames[i] == source[static_cast<size_t>(c.sent[i])]) << "frame " << i;
        }
    }
}
