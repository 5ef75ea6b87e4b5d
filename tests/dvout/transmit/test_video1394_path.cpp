// The video1394 path against a stand-in for the kernel driver: the request
// numbers, the records handed to them, the mapping, and what the driver
// would put on the bus from the mapped ring. Request numbers and record
// sizes are written out by hand from the driver's ABI (x86-64).
#include "dvout/transmit/DVieee1394VideoDevice.h"
#include "dvout/transmit/cip_packer.h"
#include "dvout/transmit/transmit_path.h"
#include "platform/video1394.h"
#include "tests/dvout/transmit/dv_fixtures.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <vector>

using dvfix::Bytes;

namespace {

constexpr int kFakeFd = 77;

// What the driver saw and did.
struct Driver {
    bool present = true;
    bool encodedOnly = false;  // a driver that knows only the _IOC numbers
    int openFlags = 0;
    std::vector<unsigned long> requests;
    video1394_mmap talk {};
    int untalkChannel = -1;
    std::vector<std::pair<unsigned, unsigned>> queued;  // channel, buffer
    std::vector<std::pair<unsigned, unsigned>> waited;
    std::vector<Bytes> frames;  // payload of every queued buffer
    std::vector<size_t> packetCounts;
    size_t mapLength = 0;
    int mapProtection = 0, mapFlags = 0;
    off_t mapOffset = -1;
    unsigned char *ring = nullptr;
    bool closed = false;
};
Driver driver;

bool knownPlain(unsigned long r)
{
    return r >= 4 && r <= 7;
}

int fakeIoctl(int fd, unsigned long request, void *argument)
{
    EXPECT_EQ(fd, kFakeFd);
    driver.requests.push_back(request);
    if (driver.encodedOnly && knownPlain(request)) {
        errno = EINVAL;
        return -1;
    }
    switch (request) {
    case VIDEO1394_TALK_CHANNEL:
    case 0xC0202314:  // _IOWR('#', 0x14, 32-byte video1394_mmap)
        driver.talk = *static_cast<video1394_mmap *>(argument);
        return 0;
    case VIDEO1394_UNTALK_CHANNEL:
    case 0x40042315:  // _IOW('#', 0x15, int)
        driver.untalkChannel = *static_cast<int *>(argument);
        return 0;
    case VIDEO1394_TALK_QUEUE_BUFFER:
    case 0x40082316: {  // _IOW('#', 0x16, size_t)
        const auto *q = static_cast<video1394_queue_variable *>(argument);
        driver.queued.emplace_back(q->channel, q->buffer);
        // The driver copies the size list and sends the packets of the
        // buffer from the mapping, each cut to its length.
        Bytes payload;
        size_t k = 0;
        for (; q->packet_sizes[k] != 0; ++k) {
            const unsigned char *packet = driver.ring + q->buffer * 163840 + k * 512;
            if (q->packet_sizes[k] == 488) {
                payload.insert(payload.end(), packet + 8, packet + 488);
            }
        }
        driver.frames.push_back(payload);
        driver.packetCounts.push_back(k);
        return 0;
    }
    case VIDEO1394_TALK_WAIT_BUFFER:
    case 0x40182317: {  // _IOW('#', 0x17, 24-byte video1394_wait)
        const auto *w = static_cast<video1394_wait *>(argument);
        driver.waited.emplace_back(w->channel, w->buffer);
        return 0;
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

const Video1394Calls fakeCalls {
    [](const char *path, int flags) {
        EXPECT_STREQ(path, "/dev/video1394");
        driver.openFlags = flags;
        if (!driver.present) {
            errno = ENOENT;
            return -1;
        }
        return kFakeFd;
    },
    fakeIoctl,
    [](void *, size_t length, int protection, int flags, int fd, off_t offset) -> void * {
        EXPECT_EQ(fd, kFakeFd);
        driver.mapLength = length;
        driver.mapProtection = protection;
        driver.mapFlags = flags;
        driver.mapOffset = offset;
        driver.ring = static_cast<unsigned char *>(std::calloc(length, 1));
        return driver.ring;
    },
    [](void *address, size_t length) {
        EXPECT_EQ(address, driver.ring);
        EXPECT_EQ(length, driver.mapLength);
        std::free(driver.ring);
        driver.ring = nullptr;
        return 0;
    },
    [](int fd) {
        EXPECT_EQ(fd, kFakeFd);
        driver.closed = true;
        return 0;
    },
};

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "test_video1394_path";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

int sendThroughFakeDriver(const std::string &file)
{
    ensureApplication();
    DVieee1394VideoDevice device;
    device.setPathOpener([](int) { return openVideo1394Path(fakeCalls); });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(device.open1394VideoDevice(), kFakeFd);
    const int frames = device.transmitFile(
        QString::fromStdString(file), {{}, [] { QCoreApplication::processEvents(); }});
    device.close1394VideoDevice();
    ::testing::internal::GetCapturedStderr();
    return frames;
}

}  // namespace

TEST(Video1394Abi, RecordsAndEncodedRequestNumbers)
{
    EXPECT_EQ(sizeof(video1394_mmap), 32u);
    EXPECT_EQ(offsetof(video1394_mmap, flags), 28u);
    EXPECT_EQ(sizeof(video1394_queue_variable), 16u);
    EXPECT_EQ(offsetof(video1394_queue_variable, packet_sizes), 8u);
    EXPECT_EQ(sizeof(video1394_wait), 24u);
    EXPECT_EQ(VIDEO1394_IOC_TALK_CHANNEL, 0xC0202314ul);
    EXPECT_EQ(VIDEO1394_IOC_UNTALK_CHANNEL, 0x40042315ul);
    EXPECT_EQ(VIDEO1394_IOC_TALK_QUEUE_BUFFER, 0x40082316ul);
    EXPECT_EQ(VIDEO1394_IOC_TALK_WAIT_BUFFER, 0x40182317ul);
    EXPECT_EQ(VIDEO1394_VARIABLE_PACKET_SIZE, 4);
}

TEST(Video1394Path, TalksQueuesWaitsAndUntalksWithTheRequestsFourToSeven)
{
    driver = {};
    const std::string dv = dvfix::dvFile(dvfix::kPal, "2");
    const std::vector<Bytes> tape = dvfix::framesOf(dv, 144000);
    EXPECT_EQ(sendThroughFakeDriver(dvfix::aviFile(dv, 2)), 50);

    EXPECT_EQ(driver.openFlags & O_ACCMODE, O_RDWR);
    // The set-up record, field by field.
    EXPECT_EQ(driver.talk.channel, 63);
    EXPECT_EQ(driver.talk.sync_tag, 0u);
    EXPECT_EQ(driver.talk.nb_buffers, 2u);
    EXPECT_EQ(driver.talk.buf_size, 0x28000u);
    EXPECT_EQ(driver.talk.packet_size, 0x200u);
    EXPECT_EQ(driver.talk.fps, 0u);
    EXPECT_EQ(driver.talk.syt_offset, 0u);
    EXPECT_EQ(driver.talk.flags, 4u);
    EXPECT_EQ(driver.untalkChannel, 63);
    // One shared read/write mapping of both buffers at offset 0.
    EXPECT_EQ(driver.mapLength, 327680u);
    EXPECT_EQ(driver.mapProtection, PROT_READ | PROT_WRITE);
    EXPECT_EQ(driver.mapFlags, MAP_SHARED);
    EXPECT_EQ(driver.mapOffset, 0);
    EXPECT_EQ(driver.ring, nullptr) << "unmapped";
    EXPECT_TRUE(driver.closed);

    ASSERT_EQ(driver.requests.front(), 4ul);
    EXPECT_EQ(driver.requests.back(), 5ul);
    for (unsigned long r : driver.requests) {
        EXPECT_TRUE(knownPlain(r)) << r;
    }
    // Buffers alternate 0, 1, 0, 1 ... on channel 63, each waited for once
    // before it is filled again and once more in the drain.
    ASSERT_EQ(driver.queued.size(), 50u);
    for (size_t i = 0; i < driver.queued.size(); ++i) {
        EXPECT_EQ(driver.queued[i], std::make_pair(63u, unsigned(i % 2)));
        ASSERT_EQ(driver.frames[i], tape[i]) << "frame " << i;
        EXPECT_LE(driver.packetCounts[i], 320u);
    }
    EXPECT_EQ(driver.waited.size(), 50u);
}

TEST(Video1394Path, FallsBackToTheEncodedRequestNumbers)
{
    driver = {};
    driver.encodedOnly = true;
    const std::string dv = dvfix::dvFile(dvfix::kNtsc, "0.4");
    EXPECT_EQ(sendThroughFakeDriver(dvfix::aviFile(dv, 2)), 12);
    ASSERT_GE(driver.requests.size(), 2u);
    EXPECT_EQ(driver.requests[0], 4ul);           // tried first, refused
    EXPECT_EQ(driver.requests[1], 0xC0202314ul);  // then the encoded talk
    for (size_t i = 2; i < driver.requests.size(); ++i) {
        EXPECT_FALSE(knownPlain(driver.requests[i])) << "request " << i;
    }
    EXPECT_EQ(driver.frames.size(), 12u);
    EXPECT_EQ(driver.frames, dvfix::framesOf(dv, 120000));
    EXPECT_EQ(driver.untalkChannel, 63);
}

TEST(Video1394Path, MissingDeviceGivesNoPath)
{
    driver = {};
    driver.present = false;
    errno = 0;
    EXPECT_EQ(openVideo1394Path(fakeCalls), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// A program started with root rights opens the bus before the toolkit's
// application object exists (Qt refuses to run setuid), then drops them.
TEST(Video1394Path, OpensBeforeTheApplicationExists)
{
    if (QCoreApplication::instance() != nullptr) {
        GTEST_SKIP() << "needs a process without an application object";
    }
    driver = {};
    DVieee1394VideoDevice device;
    device.setPathOpener([](int) { return openVideo1394Path(fakeCalls); });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(device.open1394VideoDevice(), kFakeFd);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "DVieee1394VideoDevice::open1394VideoDevice() \n"
        "DVieee1394VideoDevice::Setting process user id to " +
            std::to_string(::getuid()) + ".\n");
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    device.close1394VideoDevice();
    EXPECT_TRUE(driver.closed);
}
