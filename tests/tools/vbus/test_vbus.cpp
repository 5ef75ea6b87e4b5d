// The libraw1394 test double and dvcamsim, seen from clients written with the
// real libraw1394 API (the test runs with the double on LD_LIBRARY_PATH).
#include "camsim_fixture.h"

#include <libraw1394/raw1394.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using velmora::camsim::CamSim;
using velmora::camsim::Options;
using velmora::camsim::State;
using Bytes = std::vector<std::uint8_t>;

// The upper ten bits of a node id name the bus and the lower six the node, so 0xFFC0 is node 0 on
// the local bus and 0xFFFF addresses all its nodes.
constexpr nodeid_t kCamcorder = 0xFFC0;
constexpr nodeid_t kBroadcast = 0xFFFF;
constexpr nodeaddr_t kFcpCommand = 0xFFFFF0000B00ULL;

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // file_size throws when the file is missing, so a lost tape ends the test with an error and
    // not with an empty tape.
    Bytes bytes(std::filesystem::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// A raw DV file held in memory as the reference for received frames. frames() counts whole frames
// only, and frame(i) needs i below frames(), as it does no range check.
struct Tape {
    std::string path;
    std::size_t frameSize;
    Bytes bytes;
    std::size_t frames() const { return bytes.size() / frameSize; }
    Bytes frame(std::size_t i) const
    {
        return Bytes(bytes.begin() + long(i * frameSize), bytes.begin() + long((i + 1) * frameSize));
    }
};

const Tape& palTape()
{
    // Read on first use and kept until the program ends, so tests can share the reference.
    static Tape tape{VBUS_PAL_TAPE, 144000, readFile(VBUS_PAL_TAPE)};
    return tape;
}

const Tape& ntscTape()
{
    static Tape tape{VBUS_NTSC_TAPE, 120000, readFile(VBUS_NTSC_TAPE)};
    return tape;
}

// One handle on port 0, as every bus program opens it.
raw1394handle_t openPort()
{
    raw1394handle_t h = raw1394_new_handle();
    // The handle must be destroyed when the port cannot be set, since the caller gets only
    // nullptr.
    if (h && raw1394_set_port(h, 0) < 0) {
        raw1394_destroy_handle(h);
        return nullptr;
    }
    return h;
}

// Writes one AV/C frame to the FCP command register; returns raw1394_write's result.
int sendAvc(raw1394handle_t h, nodeid_t node, Bytes frame)
{
    // raw1394_write takes a pointer to non-const quadlets, which is why the frame is passed by
    // value.
    return raw1394_write(h, node, kFcpCommand, frame.size(), reinterpret_cast<quadlet_t*>(frame.data()));
}

// A receiver on channel 63 that puts frames together the simple way: a
// header block of sequence 0 starts a frame, data packets follow in order.
class Receiver {
public:
    // The user data must be set before reception starts, because onPacket finds its Receiver
    // through it. A failure in any step leaves ok false, which tests check before they go on.
    explicit Receiver(int irqInterval = 256)
    {
        handle = openPort();
        if (!handle)
            return;
        raw1394_set_userdata(handle, this);
        ok = raw1394_iso_recv_init(handle, &Receiver::onPacket, 2000, 488, 63, RAW1394_DMA_PACKET_PER_BUFFER,
                                   irqInterval) == 0
            && raw1394_iso_recv_start(handle, -1, -1, 0) == 0;
    }
    ~Receiver()
    {
        // The handle is null when openPort failed. Reception is shut down before the handle it
        // belongs to is destroyed.
        if (handle) {
            raw1394_iso_shutdown(handle);
            raw1394_destroy_handle(handle);
        }
    }

    // Iterates until `count` frames are complete; false if the bus failed.
    bool receive(std::size_t count)
    {
        // The count is a total since construction, not a number of further frames. frames grows
        // inside raw1394_loop_iterate, which calls onPacket, and a call cut short by a signal is
        // simply repeated.
        while (frames.size() < count) {
            if (raw1394_loop_iterate(handle) < 0 && errno != EINTR)
                return false;
        }
        return true;
    }

    raw1394handle_t handle = nullptr;
    bool ok = false;
    std::vector<Bytes> frames;        // completed, in order
    // An entry is added when the next frame starts, so the newest frame has none yet: ten frames
    // received to the end of the tape give nine entries here and in packetsPerFrame.
    std::vector<int> dataPackets;     // data packets per frame (start to start)
    std::vector<int> packetsPerFrame; // all packets per frame (start to start)
    std::vector<unsigned> lengths;
    long packets = 0;
    long dbcGaps = 0;
    // Counts failed checks rather than packets; one packet can add more than one.
    long badHeaders = 0;
    std::size_t maxBatch = 0;

private:
    static raw1394_iso_disposition onPacket(raw1394handle_t h, unsigned char* data, unsigned int len,
                                            unsigned char channel, unsigned char, unsigned char, unsigned int,
                                            unsigned int dropped)
    {
        // libraw1394 calls a plain function, so the object comes back through the handle's user
        // data.
        auto* self = static_cast<Receiver*>(raw1394_get_userdata(h));
        if (channel != 63 || dropped != 0)
            ++self->badHeaders;
        self->packet(data, len);
        return RAW1394_ISO_OK;
    }

    void packet(const std::uint8_t* p, unsigned len)
    {
        ++packets;
        lengths.push_back(len);
        // A packet is either a bare 8-byte CIP header or that header with 480 bytes of DV, six DIF
        // blocks of 80. Anything else is left here, because the code below reads at fixed offsets
        // up to byte 488.
        if (len != 8 && len != 488) {
            ++badHeaders;
            return;
        }
        // Bytes 3 and 5 are left out because they vary: the block counter and the byte that tells
        // PAL from NTSC are checked further down.
        if (p[0] != 0x01 || p[1] != 0x78 || p[2] != 0x00 || p[4] != 0x80 || p[6] != 0xFF || p[7] != 0xFF)
            ++badHeaders;
        bool data = len == 488;
        // The counter goes up by one after a data packet and stays after an empty one: data with 7
        // is followed by 8, and an empty packet with 8 by 8 again. The cast makes 255 wrap to 0.
        // Taking the expected value from the packet just seen means one loss counts as one gap.
        if (haveDbc_ && p[3] != expectedDbc_)
            ++dbcGaps;
        haveDbc_ = true;
        expectedDbc_ = std::uint8_t(data ? p[3] + 1 : p[3]);
        // The top three bits of a DIF block's first byte are its section type, 0 for a header, and
        // the top four of the second are the sequence number. Both are zero once per frame, in its
        // first packet.
        if (data && (p[8] >> 5) == 0 && (p[9] >> 4) == 0) {
            if (started_) {
                dataPackets.push_back(data_);
                packetsPerFrame.push_back(all_);
            }
            started_ = true;
            data_ = all_ = 0;
            // The top bit of the header block's fourth byte is set for the 50-field system, which
            // has 12 DIF sequences of 12000 bytes against 10.
            size_ = (p[8 + 3] & 0x80) ? 144000 : 120000;
            // An unfinished frame is dropped here and never reaches frames.
            current_.clear();
        }
        // Reception may begin in the middle of a frame; packets before the first frame start are
        // checked but not collected or counted per frame.
        if (!started_)
            return;
        ++all_;
        if (!data)
            return;
        ++data_;
        // The CIP header and the DV data inside the packet must name the same system.
        if ((p[5] == 0x80) != (size_ == 144000))
            ++badHeaders;
        // Data beyond a full frame is not stored but is still in data_, so a lost frame start
        // shows as too many data packets. Both sizes are multiples of 480, so the equality below
        // is met exactly: 300 packets for PAL, 250 for NTSC.
        if (current_.size() < size_) {
            current_.insert(current_.end(), p + 8, p + 488);
            if (current_.size() == size_)
                frames.push_back(current_);
        }
    }

    bool started_ = false;
    bool haveDbc_ = false;
    std::uint8_t expectedDbc_ = 0;
    int data_ = 0;
    int all_ = 0;
    std::size_t size_ = 0;
    Bytes current_;
};

Options tapeOptions(const Tape& tape)
{
    Options options;
    options.tape = tape.path;
    return options;
}

TEST(VirtualBus, TestsRunAgainstTheDouble)
{
    Dl_info info{};
    // dladdr tells which shared library the function was loaded from. Both folders are made
    // canonical so that symbolic links cannot make equal paths differ.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&raw1394_new_handle), &info), 0);
    std::string loaded = std::filesystem::canonical(info.dli_fname).parent_path();
    EXPECT_EQ(loaded, std::filesystem::canonical(VBUS_LIBDIR).string());
}

TEST(VirtualBus, WithoutSimulatorLooksLikeAMachineWithoutFireWire)
{
    // Unset, empty and pointing to no socket must all look the same. The cast gives the list one
    // element type, as nullptr and string literals have different ones.
    for (const char* bus : {static_cast<const char*>(nullptr), "", "/nonexistent/vbus.sock"}) {
        SCOPED_TRACE(bus ? bus : "(unset)");
        if (bus)
            setenv("VELMORA_VBUS", bus, 1);
        else
            unsetenv("VELMORA_VBUS");
        // Even without a bus a handle is made and zero ports are reported; the error comes only
        // when a port is chosen.
        raw1394handle_t h = raw1394_new_handle();
        ASSERT_NE(h, nullptr);
        raw1394_portinfo ports[16];
        EXPECT_EQ(raw1394_get_port_info(h, ports, 16), 0);
        // Cleared before each call so that a value from an earlier failure cannot satisfy the
        // check.
        errno = 0;
        EXPECT_EQ(raw1394_set_port(h, 0), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(raw1394_iso_recv_init(h, nullptr, 100, 488, 63, RAW1394_DMA_PACKET_PER_BUFFER, 16), -1);
        EXPECT_EQ(errno, EFAULT);
        quadlet_t play = 0;
        EXPECT_EQ(raw1394_write(h, kBroadcast, kFcpCommand, 4, &play), -1);
        pollfd p{raw1394_get_fd(h), POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "nothing ever arrives";
        raw1394_destroy_handle(h);
        EXPECT_EQ(raw1394_new_handle_on_port(0), nullptr);
    }
    // The environment belongs to the whole process, so the last value must not reach later tests.
    unsetenv("VELMORA_VBUS");
}

TEST(VirtualBus, SimulatorOffersOnePortWithTwoNodes)
{
    CamSim sim(tapeOptions(palTape()));
    raw1394handle_t h = raw1394_new_handle();
    ASSERT_NE(h, nullptr);
    raw1394_portinfo ports[16]{};
    EXPECT_EQ(raw1394_get_port_info(h, ports, 16), 1);
    EXPECT_EQ(ports[0].nodes, 2);
    errno = 0;
    EXPECT_EQ(raw1394_set_port(h, 1), -1) << "port beyond the cards";
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(raw1394_set_port(h, 0), 0);
    EXPECT_EQ(raw1394_get_nodecount(h), 2);
    // Masks out the node number: any node will do as long as it is on the local bus.
    EXPECT_EQ(raw1394_get_local_id(h) & 0xFFC0, 0xFFC0);
    int userData = 0;
    raw1394_set_userdata(h, &userData);
    EXPECT_EQ(raw1394_get_userdata(h), &userData);
    raw1394_destroy_handle(h);
}

// Plays a tape to the end and compares every frame with the tape file.
void expectTapeReceivedExactly(const Tape& tape, int emptiesLow, int emptiesHigh)
{
    ASSERT_GT(tape.frames(), 10u);
    CamSim sim(tapeOptions(tape));
    // The receiver must be listening before play is sent, or the first frames could pass unseen
    // and the comparison would be out of step.
    Receiver receiver;
    ASSERT_TRUE(receiver.ok);
    raw1394handle_t remote = openPort(); // the tool bar's own handle
    ASSERT_NE(remote, nullptr);
    ASSERT_EQ(sendAvc(remote, kBroadcast, {0x00, 0x20, 0xC3, 0x75}), 0);
    ASSERT_TRUE(receiver.receive(tape.frames()));
    ASSERT_EQ(receiver.frames.size(), tape.frames());
    // Compared with == inside ASSERT_TRUE so that a failure names the frame without printing all
    // its bytes.
    for (std::size_t i = 0; i < tape.frames(); ++i)
        ASSERT_TRUE(receiver.frames[i] == tape.frame(i)) << "frame " << i;
    EXPECT_EQ(receiver.dbcGaps, 0);
    EXPECT_EQ(receiver.badHeaders, 0);
    int perFrame = int(tape.frameSize / 480);
    // The last frame has no entry in dataPackets, so its packet counts are not checked here.
    for (std::size_t i = 0; i < receiver.dataPackets.size(); ++i) {
        EXPECT_EQ(receiver.dataPackets[i], perFrame) << "frame " << i;
        int empties = receiver.packetsPerFrame[i] - receiver.dataPackets[i];
        EXPECT_GE(empties, emptiesLow) << "frame " << i;
        EXPECT_LE(empties, emptiesHigh) << "frame " << i;
    }
    for (unsigned len : receiver.lengths)
        ASSERT_TRUE(len == 8 || len == 488) << len;
    // The last frame can arrive before the simulator reports the stop, so the state is read only
    // after waiting for it.
    ASSERT_TRUE(sim.waitFor([](const State& s) { return s.transport == "stopped"; }));
    State state = sim.state();
    EXPECT_EQ(state.framesSent, long(tape.frames()));
    EXPECT_EQ(state.position, long(tape.frames())) << "stopped at the end of the tape";
    EXPECT_EQ(state.avcFrames, std::vector<std::string>{"00 20 C3 75"});
    raw1394_destroy_handle(remote);
}

// The bus has 8000 cycles a second, so at 25 frames a second each frame spans 320 cycles: 300 data
// packets and 20 empty ones.
TEST(VirtualBus, PlayStreamsPalTapeByteIdentical) { expectTapeReceivedExactly(palTape(), 20, 20); }

// At 30000/1001 frames a second a frame spans about 266.9 cycles, so 250 data packets leave 16 or
// 17 empty ones.
TEST(VirtualBus, PlayStreamsNtscTapeByteIdentical) { expectTapeReceivedExactly(ntscTape(), 16, 17); }

TEST(VirtualBus, LoopIterateDeliversBatchesOfAboutIrqInterval)
{
    CamSim sim(tapeOptions(palTape()));
    for (int irq : {1, 16, 200}) {
        SCOPED_TRACE(irq);
        Receiver receiver(irq);
        ASSERT_TRUE(receiver.ok);
        ASSERT_EQ(sim.command("play"), "ok");
        long before = receiver.packets;
        int calls = 0;
        while (receiver.frames.size() < 3) {
            long start = receiver.packets;
            ASSERT_EQ(raw1394_loop_iterate(receiver.handle), 0);
            // One call may hand over fewer packets than the interval but never more.
            EXPECT_LE(receiver.packets - start, irq);
            ++calls;
        }
        // The division rounds up: 960 packets at an interval of 200 need at least (960 + 199) /
        // 200 = 5 calls.
        EXPECT_GE(calls, int((receiver.packets - before + irq - 1) / irq));
        // The simulator is shared by all three passes, so the tape is stopped before the next
        // receiver is set up.
        ASSERT_EQ(sim.command("stop"), "ok");
    }
}

TEST(VirtualBus, PollableDescriptorAndInterruptedIterate)
{
    CamSim sim(tapeOptions(palTape()));
    Receiver receiver;
    ASSERT_TRUE(receiver.ok);
    int fd = raw1394_get_fd(receiver.handle);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(sim.command("stop"), "ok");
    EXPECT_EQ(poll(&p, 1, 0), 0) << "stopped: nothing to read";

    // A signal while loop_iterate waits makes it return -1 with EINTR.
    struct sigaction action {};
    // The handler does nothing but must exist, as SIGUSR1 would otherwise end the process. No
    // SA_RESTART is set, so a waiting system call returns with EINTR.
    action.sa_handler = [](int) {};
    sigaction(SIGUSR1, &action, nullptr);
    std::atomic<bool> returned{false};
    pthread_t waiter = pthread_self();
    std::thread interrupter([&] {
        // Sent again every 10 ms, because a single signal could arrive before the main thread has
        // begun to wait.
        while (!returned) {
            pthread_kill(waiter, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    int result = raw1394_loop_iterate(receiver.handle);
    // Saved at once, since joining the thread may change errno.
    int error = errno;
    returned = true;
    interrupter.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EINTR);

    ASSERT_EQ(sim.command("play"), "ok");
    EXPECT_EQ(poll(&p, 1, 20000), 1) << "packets arrived";
    EXPECT_TRUE(receiver.receive(2));
}

struct FcpCase {
    const char* what;
    nodeid_t node;
    nodeaddr_t address;
    Bytes frame;
    int result;
    raw1394_errcode_t errcode;
    const char* response; // as the camcorder logs it; nullptr: it never saw the frame
};

// Global because the FCP handler is a plain function and is given no object of the test's own.
std::vector<std::string> responseTexts;

int onFcp(raw1394handle_t, nodeid_t node, int response, size_t length, unsigned char* data)
{
    char text[8];
    // A "?" in front marks a frame that came from another node or was not a response, so it cannot
    // match an expected text.
    std::string line = node == kCamcorder && response ? "" : "?";
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(text, sizeof text, i ? " %02X" : "%02X", data[i]);
        line += text;
    }
    responseTexts.push_back(line);
    return 0;
}

TEST(VirtualBus, FcpWritesAreAcknowledgedAndAnswered)
{
    // Each response repeats the command with a new first byte: 09 accepted, 0A rejected, 08 not
    // implemented. A directed write that arrives is acknowledged with 0x00010000, while a
    // broadcast has no acknowledgement and leaves the code 0.
    const FcpCase cases[] = {
        {"play to the camcorder", kCamcorder, kFcpCommand, {0x00, 0x20, 0xC3, 0x75}, 0, 0x00010000, "09 20 C3 75"},
        {"pause as broadcast: no ack", kBroadcast, kFcpCommand, {0x00, 0x20, 0xC3, 0x7D}, 0, 0, "09 20 C3 7D"},
        {"record without a record file", kCamcorder, kFcpCommand, {0x00, 0x20, 0xC2, 0x75}, 0, 0x00010000,
         "0A 20 C2 75"},
        {"unknown opcode", kCamcorder, kFcpCommand, {0x00, 0x20, 0xD0, 0x7F}, 0, 0x00010000, "08 20 D0 7F"},
        {"other subunit", kCamcorder, kFcpCommand, {0x00, 0xFF, 0xC3, 0x75}, 0, 0x00010000, "08 FF C3 75"},
        {"not the FCP register", kCamcorder, 0xFFFFF0000400ULL, {0x00, 0x20, 0xC3, 0x75}, -1, 0x00020007, nullptr},
        {"node not on the bus", 0xFFC5, kFcpCommand, {0x00, 0x20, 0xC3, 0x75}, -1, -1, nullptr},
    };
    CamSim sim(tapeOptions(palTape()));
    raw1394handle_t h = openPort();
    ASSERT_NE(h, nullptr);
    raw1394_set_fcp_handler(h, onFcp);
    // Listening starts before the first write, so that no response is missed.
    ASSERT_EQ(raw1394_start_fcp_listen(h), 0);
    responseTexts.clear();
    std::vector<std::string> expectedFrames, expectedResponses;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes frame = c.frame;
        EXPECT_EQ(raw1394_write(h, c.node, c.address, frame.size(), reinterpret_cast<quadlet_t*>(frame.data())),
                  c.result);
        EXPECT_EQ(raw1394_get_errcode(h), c.errcode);
        // Only a frame the camcorder saw is answered. Iterating after a failed write would wait
        // for a response that never comes, while iterating after each answered one keeps the
        // responses in the order of the cases.
        if (c.response) {
            char text[16];
            std::snprintf(text, sizeof text, "%02X %02X %02X %02X", c.frame[0], c.frame[1], c.frame[2], c.frame[3]);
            expectedFrames.push_back(text);
            expectedResponses.push_back(c.response);
            ASSERT_EQ(raw1394_loop_iterate(h), 0);
        }
    }
    // The upper half of the code is the acknowledgement and the lower half the response code:
    // complete is no error, an address error becomes EINVAL and a busy node EAGAIN.
    EXPECT_EQ(raw1394_errcode_to_errno(0x00010000), 0);
    EXPECT_EQ(raw1394_errcode_to_errno(0x00020007), EINVAL);
    EXPECT_EQ(raw1394_errcode_to_errno(0x00040000), EAGAIN);
    EXPECT_EQ(responseTexts, expectedResponses);
    // The camcorder's own log must agree with what the handler received, which checks both
    // directions of the exchange.
    State state = sim.state();
    EXPECT_EQ(state.avcFrames, expectedFrames);
    EXPECT_EQ(state.avcResponses, expectedResponses);
    raw1394_destroy_handle(h);
}

}  // namespace
