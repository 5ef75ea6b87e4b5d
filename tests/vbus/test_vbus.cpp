// The libraw1394 test double and dvcamsim, seen from clients written with the
// real libraw1394 API (the test runs with the double on LD_LIBRARY_PATH).
#include "vbus/double/vbus_protocol.h"
#include "vbus/dvcamsim/camsim_fixture.h"

#include <libraw1394/csr.h>
#include <libraw1394/raw1394.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using velmora::camsim::CamSim;
using velmora::camsim::Options;
using velmora::camsim::State;
using Bytes = std::vector<std::uint8_t>;

// A node ID holds the bus number in its upper ten bits and the node number in its lower six.
// 0xFFC0 is therefore node 0 on the local bus, and 0xFFFF below is node number 63, which addresses
// all nodes at once.
constexpr nodeid_t kCamcorder = 0xFFC0;
constexpr nodeid_t kBroadcast = 0xFFFF;
constexpr nodeaddr_t kFcpCommand = 0xFFFFF0000B00ULL;

// The buffer gets its size from the file system before the one read fills it.
// std::filesystem::file_size throws for a path that does not exist, so a missing tape ends in an
// exception and not in an empty vector.
Bytes readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    Bytes bytes(std::filesystem::file_size(path));
    in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// Frames are addressed by index within the bytes held in memory. frames() divides as integers, so
// a trailing piece shorter than a frame is not counted, and frame(i) copies its range and needs i
// < frames(). For a PAL tape frame(2) is the bytes 288000 up to, but not including, 432000.
struct Tape {
    std::string path;
    std::size_t frameSize;
    Bytes bytes;
    std::size_t frames() const { return bytes.size() / frameSize; }
    Bytes frame(std::size_t i) const
    {
        return Bytes(
            bytes.begin() + long(i * frameSize), bytes.begin() + long((i + 1) * frameSize));
    }
};

const Tape &palTape()
{
    // A function-local static reads the file once, on first use, and the reference stays valid
    // until the process ends. A PAL frame of 144000 bytes fills 300 data packets of 480 bytes.
    static Tape tape {VBUS_PAL_TAPE, 144000, readFile(VBUS_PAL_TAPE)};
    return tape;
}

const Tape &ntscTape()
{
    // Loaded once like the PAL tape. An NTSC frame has 120000 bytes, which is 250 data packets of
    // 480 bytes.
    static Tape tape {VBUS_NTSC_TAPE, 120000, readFile(VBUS_NTSC_TAPE)};
    return tape;
}

// One handle on port 0, as every bus program opens it.
raw1394handle_t openPort()
{
    // The caller owns the returned handle and has to destroy it. A handle whose port cannot be
    // selected is destroyed here, so nullptr stands for both kinds of failure and nothing is left
    // to release.
    raw1394handle_t h = raw1394_new_handle();
    if (h && raw1394_set_port(h, 0) < 0) {
        raw1394_destroy_handle(h);
        return nullptr;
    }
    return h;
}

// Writes one AV/C frame to the FCP command register; returns raw1394_write's result.
int sendAvc(raw1394handle_t h, nodeid_t node, Bytes frame)
{
    // The frame is taken by value because raw1394_write wants a pointer to non-const quadlets, and
    // the copy can be lent to it even when the caller passed a braced list. The length is in
    // bytes. The result speaks for the write alone: the camcorder's response comes later, through
    // the FCP handler of a handle that listens and iterates.
    return raw1394_write(
        h, node, kFcpCommand, frame.size(), reinterpret_cast<quadlet_t *>(frame.data()));
}

// A receiver on channel 63 that puts frames together the simple way: a
// header block of sequence 0 starts a frame, data packets follow in order.
class Receiver {
public:
    // The defaults suit most tests: batches of 256 packets on channel 63 with a ring of 2000
    // packets. A failure leaves ok false instead of throwing, so tests check ok before they use
    // the object.
    explicit Receiver(
        int irqInterval = 256, unsigned char channel = 63, unsigned ringPackets = 2000)
        : channel_(channel)
    {
        handle = openPort();
        if (!handle)
            return;
        // The callback finds its object through this pointer, so it is set before reception
        // starts. It also means that a Receiver must stay at the same address while its handle
        // lives; the tests pass it by reference or pointer.
        raw1394_set_userdata(handle, this);
        // 488 bytes is the largest packet expected: the 8-byte CIP header and 480 bytes of DV
        // data. The start call asks for no particular cycle (-1) and for any tag (-1). It runs
        // only if the init call succeeded, and ok needs both.
        ok = raw1394_iso_recv_init(handle, &Receiver::onPacket, ringPackets, 488, channel,
                 RAW1394_DMA_PACKET_PER_BUFFER, irqInterval) == 0 &&
            raw1394_iso_recv_start(handle, -1, -1, 0) == 0;
    }
    ~Receiver()
    {
        // The isochronous context is shut down before the handle that carries it is destroyed. A
        // handle that could not be opened is null and is skipped.
        if (handle) {
            raw1394_iso_shutdown(handle);
            raw1394_destroy_handle(handle);
        }
    }

    // Iterates until `count` frames are complete; false if the bus failed.
    bool receive(std::size_t count)
    {
        // The count is the total held in frames, not the number still to come, so a caller that
        // wants three more asks for frames.size() + 3. One iteration can complete more than one
        // frame or none, so frames may end up longer than asked. A signal is no failure: EINTR
        // just leads to the next iteration.
        while (frames.size() < count) {
            if (raw1394_loop_iterate(handle) < 0 && errno != EINTR)
                return false;
        }
        return true;
    }

    raw1394handle_t handle = nullptr;
    bool ok = false;
    // A frame enters this list when its last byte arrives. A frame that lost a data packet stays
    // short of its size and never gets here, unlike the per-frame counters below, which still
    // count it.
    std::vector<Bytes> frames;         // completed, in order
    // An entry is written when the next frame starts, so the last frame received has none: a tape
    // of 50 frames leaves 49 entries here and in packetsPerFrame.
    std::vector<int> dataPackets;      // data packets per frame (start to start)
    std::vector<int> packetsPerFrame;  // all packets per frame (start to start)
    // Gets one entry for each packet, as cycles does, so the same index in both describes the same
    // packet. Empty packets have length 8 and data packets 488.
    std::vector<unsigned> lengths;
    std::vector<long> lostDataPackets;  // numbered from 1, told by the data block counter
    std::vector<unsigned> cycles;       // the bus cycle of each packet
    long packets = 0;
    long dataPacketsTotal = 0;
    // Counts the packets whose counter was not the expected one, not the packets lost: three
    // packets missing in a row add one gap here but up to three entries to lostDataPackets.
    long dbcGaps = 0;
    // Counts failed checks, not packets. One packet can add more than one, for instance for a
    // wrong channel and again for a wrong header byte.
    long badHeaders = 0;
    std::size_t maxBatch = 0;

private:
    static raw1394_iso_disposition onPacket(raw1394handle_t h, unsigned char *data,
        unsigned int len, unsigned char channel, unsigned char, unsigned char, unsigned int cycle,
        unsigned int dropped)
    {
        // libraw1394 calls a plain C function, so the object comes back out of the handle's user
        // data. A wrong channel or a reported drop is noted, but the packet is still processed, so
        // the other counters stay complete.
        auto *self = static_cast<Receiver *>(raw1394_get_userdata(h));
        if (channel != self->channel_ || dropped != 0)
            ++self->badHeaders;
        self->packet(data, len, cycle);
        return RAW1394_ISO_OK;
    }

    void packet(const std::uint8_t *p, unsigned len, unsigned cycle)
    {
        // The cycle and the length are recorded before any check, so that both lists cover every
        // packet, including malformed ones and those that arrive before the first frame start.
        ++packets;
        cycles.push_back(cycle);
        lengths.push_back(len);
        // Nothing of a packet of another length is parsed: the code below reads the header bytes
        // and, for data, up to byte 487. The counter state stays as it was, so the next good
        // packet is still compared with the last good one.
        if (len != 8 && len != 488) {
            ++badHeaders;
            return;
        }
        // These header bytes are the same in each packet of a stream. Byte 1 is the data block
        // size in quadlets: 0x78 is 120, which times 4 gives the 480 bytes of a data packet. Byte
        // 3, the counter, and byte 5, which differs between PAL and NTSC, are checked separately.
        if (p[0] != 0x01 || p[1] != 0x78 || p[2] != 0x00 || p[4] != 0x80 || p[6] != 0xFF ||
            p[7] != 0xFF)
            ++badHeaders;
        bool data = len == 488;
        // The first packet has no predecessor, so it only sets the expectation and cannot count as
        // a gap.
        if (haveDbc_ && p[3] != expectedDbc_)
            ++dbcGaps;
        if (data) {
            ++dataPacketsTotal;
            // The stream's counter starts at 0, so each data packet's
            // counter tells how many were sent before it.
            long gap = std::uint8_t(p[3] - nextDataDbc_);
            // A worked case: eight data packets with counters 0 to 7 leave dataIndex_ and
            // nextDataDbc_ at 8. If the next data packet carries 10, the gap is 2, packets 9 and
            // 10 are noted as lost, and dataIndex_ becomes 11. The counter has eight bits, so the
            // gap is known modulo 256: a run of 300 lost packets shows up as 44.
            for (long i = 1; i <= gap; ++i)
                lostDataPackets.push_back(dataIndex_ + i);
            dataIndex_ += gap + 1;
            nextDataDbc_ = std::uint8_t(p[3] + 1);
        }
        haveDbc_ = true;
        // An empty packet carries the number that the next data packet will have and does not use
        // it up. After a data packet with 5 both an empty one and a data one must carry 6, and
        // after 255 the cast wraps the expectation to 0.
        expectedDbc_ = std::uint8_t(data ? p[3] + 1 : p[3]);
        // The top three bits of the first DIF byte give the section type, 0 being a header block,
        // and the top four bits of the next byte give the DIF sequence number. Both being zero
        // marks the first packet of a frame, and this test alone decides where a frame begins.
        if (data && (p[8] >> 5) == 0 && (p[9] >> 4) == 0) {
            // Closes the books on the previous frame. The very first start has no previous frame,
            // so nothing is pushed for it.
            if (started_) {
                dataPackets.push_back(data_);
                packetsPerFrame.push_back(all_);
            }
            started_ = true;
            data_ = all_ = 0;
            // The top bit of the header block's fourth byte tells a 625/50 frame from a 525/60
            // one, and so how many bytes to collect. Clearing current_ also throws away a previous
            // frame that never became complete.
            size_ = (p[8 + 3] & 0x80) ? 144000 : 120000;
            current_.clear();
        }
        // Packets before the first frame start belong to no frame that can be completed. They
        // count in the totals above but not in the per-frame numbers.
        if (!started_)
            return;
        ++all_;
        if (!data)
            return;
        ++data_;
        // The CIP header and the DV data each state the television system. They must agree: 0x80
        // in header byte 5 goes with a frame of 144000 bytes.
        if ((p[5] == 0x80) != (size_ == 144000))
            ++badHeaders;
        // Once the frame is full, further data packets are counted but not stored. That happens
        // when the next frame's first packet was lost: its other packets then add to data_ of the
        // frame before, which is why a test that looks at per-frame counts must not drop a first
        // packet.
        if (current_.size() < size_) {
            current_.insert(current_.end(), p + 8, p + 488);
            if (current_.size() == size_)
                frames.push_back(current_);
        }
    }

    unsigned char channel_;
    bool started_ = false;
    bool haveDbc_ = false;
    // The counter due in the next packet of either kind. nextDataDbc_ below moves with data
    // packets alone, so an empty packet with an odd counter is a gap but does not disturb the
    // numbering of lost data packets.
    std::uint8_t expectedDbc_ = 0;
    // The number of data packets sent so far, as told by the counter, including the lost ones. It
    // is right only if the receiver was listening when the stream began at 0.
    long dataIndex_ = 0;
    std::uint8_t nextDataDbc_ = 0;
    int data_ = 0;
    int all_ = 0;
    std::size_t size_ = 0;
    Bytes current_;
};

Options tapeOptions(const Tape &tape)
{
    Options options;
    options.tape = tape.path;
    return options;
}

TEST(VirtualBus, TestsRunAgainstTheDouble)
{
    Dl_info info {};
    // dladdr tells which shared object supplies raw1394_new_handle in this process. Both
    // directories are made canonical before they are compared, so symbolic links in either path
    // make no difference. If this fails, the other tests ran against some other library.
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&raw1394_new_handle), &info), 0);
    std::string loaded = std::filesystem::canonical(info.dli_fname).parent_path();
    EXPECT_EQ(loaded, std::filesystem::canonical(VBUS_LIBDIR).string());
}

TEST(VirtualBus, WithoutSimulatorLooksLikeAMachineWithoutFireWire)
{
    // The three cases are a variable that is not set, one that is empty and one that names a
    // socket that does not exist. The expectations are the same for each: the handle can be
    // created, yet it has no port, receives nothing and acknowledges nothing.
    for (const char *bus : {static_cast<const char *>(nullptr), "", "/nonexistent/vbus.sock"}) {
        SCOPED_TRACE(bus ? bus : "(unset)");
        if (bus)
            setenv("VELMORA_VBUS", bus, 1);
        else
            unsetenv("VELMORA_VBUS");
        raw1394handle_t h = raw1394_new_handle();
        ASSERT_NE(h, nullptr);
        raw1394_portinfo ports[16];
        EXPECT_EQ(raw1394_get_port_info(h, ports, 16), 0);
        // errno is cleared before a call whose error code is checked, so that a value left by an
        // earlier call cannot make the check pass.
        errno = 0;
        EXPECT_EQ(raw1394_set_port(h, 0), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(
            raw1394_iso_recv_init(h, nullptr, 100, 488, 63, RAW1394_DMA_PACKET_PER_BUFFER, 16), -1);
        EXPECT_EQ(errno, EFAULT);
        quadlet_t play = 0;
        EXPECT_EQ(raw1394_write(h, kBroadcast, kFcpCommand, 4, &play), -1);
        pollfd p {raw1394_get_fd(h), POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "nothing ever arrives";
        raw1394_destroy_handle(h);
        EXPECT_EQ(raw1394_new_handle_on_port(0), nullptr);
    }
    // The variable belongs to the whole process, so it is removed again before later tests start
    // their own simulators.
    unsetenv("VELMORA_VBUS");
}

TEST(VirtualBus, SimulatorOffersOnePortWithTwoNodes)
{
    CamSim sim(tapeOptions(palTape()));
    raw1394handle_t h = raw1394_new_handle();
    ASSERT_NE(h, nullptr);
    raw1394_portinfo ports[16] {};
    EXPECT_EQ(raw1394_get_port_info(h, ports, 16), 1);
    EXPECT_EQ(ports[0].nodes, 2);
    errno = 0;
    EXPECT_EQ(raw1394_set_port(h, 1), -1) << "port beyond the cards";
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(raw1394_set_port(h, 0), 0);
    EXPECT_EQ(raw1394_get_nodecount(h), 2);
    // The mask keeps the ten bits of the bus number and leaves the node number open: 0xFFC1 &
    // 0xFFC0 is 0xFFC0. Which node the local machine gets is checked in other tests.
    EXPECT_EQ(raw1394_get_local_id(h) & 0xFFC0, 0xFFC0);
    int userData = 0;
    raw1394_set_userdata(h, &userData);
    EXPECT_EQ(raw1394_get_userdata(h), &userData);
    raw1394_destroy_handle(h);
}

// Plays a tape to the end and compares every frame with the tape file.
void expectTapeReceivedExactly(const Tape &tape, int emptiesLow, int emptiesHigh)
{
    // The order matters: simulator, then receiver, then PLAY from a second handle. If the tape
    // started before the receiver listened, the first frame could be missed and the counters would
    // not start at 0.
    ASSERT_GT(tape.frames(), 10u);
    CamSim sim(tapeOptions(tape));
    Receiver receiver;
    ASSERT_TRUE(receiver.ok);
    raw1394handle_t remote = openPort();  // the tool bar's own handle
    ASSERT_NE(remote, nullptr);
    ASSERT_EQ(sendAvc(remote, kBroadcast, {0x00, 0x20, 0xC3, 0x75}), 0);
    ASSERT_TRUE(receiver.receive(tape.frames()));
    ASSERT_EQ(receiver.frames.size(), tape.frames());
    // The frames are compared inside ASSERT_TRUE so that a mismatch reports the frame number.
    // ASSERT_EQ would print the contents of both vectors.
    for (std::size_t i = 0; i < tape.frames(); ++i)
        ASSERT_TRUE(receiver.frames[i] == tape.frame(i)) << "frame " << i;
    EXPECT_EQ(receiver.dbcGaps, 0);
    EXPECT_EQ(receiver.badHeaders, 0);
    // Gives 144000 / 480 = 300 for PAL and 120000 / 480 = 250 for NTSC. The remaining packets
    // between two frame starts are the empty ones that keep the stream at one packet per bus
    // cycle.
    int perFrame = int(tape.frameSize / 480);
    for (std::size_t i = 0; i < receiver.dataPackets.size(); ++i) {
        EXPECT_EQ(receiver.dataPackets[i], perFrame) << "frame " << i;
        int empties = receiver.packetsPerFrame[i] - receiver.dataPackets[i];
        EXPECT_GE(empties, emptiesLow) << "frame " << i;
        EXPECT_LE(empties, emptiesHigh) << "frame " << i;
    }
    for (unsigned len : receiver.lengths)
        ASSERT_TRUE(len == 8 || len == 488) << len;
    // receive() returns as soon as the last frame is complete, which does not yet show that the
    // transport has stopped, so the state is awaited before its values are checked.
    ASSERT_TRUE(sim.waitFor([](const State &s) { return s.transport == "stopped"; }));
    State state = sim.state();
    EXPECT_EQ(state.framesSent, long(tape.frames()));
    EXPECT_EQ(state.position, long(tape.frames())) << "stopped at the end of the tape";
    EXPECT_EQ(state.avcFrames, std::vector<std::string> {"00 20 C3 75"});
    raw1394_destroy_handle(remote);
}

TEST(VirtualBus, PlayStreamsPalTapeByteIdentical)
{
    // With 8000 bus cycles and 25 frames a second, a PAL frame spans 320 packets. 300 of them
    // carry data, which leaves exactly 20 empty ones.
    expectTapeReceivedExactly(palTape(), 20, 20);
}

TEST(VirtualBus, PlayStreamsNtscTapeByteIdentical)
{
    // At about 29.97 frames a second an NTSC frame spans 266.9 cycles on average, so 266 or 267
    // packets. Less the 250 data packets, that leaves 16 or 17 empty ones.
    expectTapeReceivedExactly(ntscTape(), 16, 17);
}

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
            // The interval is an upper bound on what one call hands to the callback, and a call
            // may deliver fewer.
            EXPECT_LE(receiver.packets - start, irq);
            ++calls;
        }
        // Rounds up the least number of calls that could have delivered the packets: 33 packets at
        // an interval of 16 need (33 + 15) / 16 = 3. With an interval of 1 it means at least one
        // call per packet.
        EXPECT_GE(calls, int((receiver.packets - before + irq - 1) / irq));
        ASSERT_EQ(sim.command("stop"), "ok");
    }
}

// The handler below is passed as a C function pointer, so its lambda cannot capture anything. The
// test steers it through this variable and reads the number of calls from handled.
raw1394_iso_disposition answer = RAW1394_ISO_OK;
int handled = 0;

TEST(VirtualBus, DeferAndStopBehaveAsOnFirewireCore)
{
    CamSim sim(tapeOptions(palTape()));
    raw1394handle_t h = openPort();
    ASSERT_NE(h, nullptr);
    auto handler = [](raw1394handle_t, unsigned char *, unsigned int, unsigned char, unsigned char,
                       unsigned char, unsigned int, unsigned int) {
        ++handled;
        return answer;
    };
    ASSERT_EQ(
        raw1394_iso_recv_init(h, handler, 1000, 488, 63, RAW1394_DMA_PACKET_PER_BUFFER, 32), 0);
    ASSERT_EQ(raw1394_iso_recv_start(h, -1, -1, 0), 0);
    // A paused camcorder repeats its frame, so packets keep coming for as long as the test needs
    // them and the tape does not run out.
    ASSERT_EQ(sim.command("pause"), "ok");
    // DEFER gives up the rest of the batch: those packets never come back.
    answer = RAW1394_ISO_DEFER;
    // After DEFER the callback must not be called again within the same iteration, however many
    // packets are waiting. An iteration without any call is accepted too, hence at most one and
    // not exactly one.
    for (int i = 0; i < 5; ++i) {
        handled = 0;
        ASSERT_EQ(raw1394_loop_iterate(h), 0);
        EXPECT_LE(handled, 1);
    }
    // STOP ends the context: the simulator no longer sends to this handle.
    answer = RAW1394_ISO_STOP;
    handled = 0;
    // Iterates until one packet has reached the handler. The count must then be exactly 1, because
    // STOP also ends the batch that the packet came in.
    while (handled == 0)
        ASSERT_EQ(raw1394_loop_iterate(h), 0);
    EXPECT_EQ(handled, 1);
    // The receiver has to vanish from the simulator's state before the shutdown call below, which
    // shows that STOP alone ended the reception.
    EXPECT_TRUE(sim.waitFor([](const State &s) { return s.receivers == 0; }));
    raw1394_iso_shutdown(h);
    raw1394_destroy_handle(h);
}

TEST(VirtualBus, PollableDescriptorAndInterruptedIterate)
{
    CamSim sim(tapeOptions(palTape()));
    Receiver receiver;
    ASSERT_TRUE(receiver.ok);
    int fd = raw1394_get_fd(receiver.handle);
    pollfd p {fd, POLLIN, 0};
    ASSERT_EQ(sim.command("stop"), "ok");
    EXPECT_EQ(poll(&p, 1, 0), 0) << "stopped: nothing to read";

    // A signal while loop_iterate waits makes it return -1 with EINTR.
    struct sigaction action { };
    // SIGUSR1 would end the process by default, so it needs a handler even though the handler does
    // nothing. The zeroed flags leave out SA_RESTART, so a system call that is waiting returns
    // with EINTR and does not resume.
    action.sa_handler = [](int) {};
    sigaction(SIGUSR1, &action, nullptr);
    std::atomic<bool> returned {false};
    pthread_t waiter = pthread_self();
    // The signal is sent again every 10 ms until the call has returned. A single one could arrive
    // before loop_iterate begins to wait, and the test would then hang.
    std::thread interrupter([&] {
        while (!returned) {
            pthread_kill(waiter, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    int result = raw1394_loop_iterate(receiver.handle);
    // errno is saved at once, because the calls that follow, such as the join, may change it.
    int error = errno;
    returned = true;
    interrupter.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EINTR);

    // raw1394_wake_up from another thread ends the wait with 0.
    std::atomic<bool> woken {false};
    // The wake-up is repeated for the same reason as the signal: one that comes too early must not
    // decide the test. The receiver has seen no packet up to here, so the return value 0 can only
    // come from the wake-up.
    std::thread waker([&] {
        while (!woken) {
            raw1394_wake_up(receiver.handle);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_EQ(raw1394_loop_iterate(receiver.handle), 0);
    woken = true;
    waker.join();
    EXPECT_EQ(receiver.packets, 0);

    ASSERT_EQ(sim.command("play"), "ok");
    EXPECT_EQ(poll(&p, 1, 20000), 1) << "packets arrived";
    EXPECT_TRUE(receiver.receive(2));

    // The simulator goes away: the bus is gone, nothing blocks.
    sim.stop();
    // Iterations may still succeed while packets that arrived earlier are handed out. The loop
    // ends with the first failure, and the next call has to fail as well rather than wait.
    while (raw1394_loop_iterate(receiver.handle) == 0) { }
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(raw1394_loop_iterate(receiver.handle), -1);
    EXPECT_EQ(sendAvc(receiver.handle, kBroadcast, {0x00, 0x20, 0xC4, 0x60}), -1);
}

// The double reads the simulator's socket in large pieces: packets it has
// read but not yet delivered must keep raw1394_get_fd readable, to the last.
TEST(VirtualBus, PacketsAlreadyReadKeepTheDescriptorReadable)
{
    CamSim sim(tapeOptions(palTape()));
    Receiver receiver(16);
    ASSERT_TRUE(receiver.ok);
    ASSERT_EQ(sim.command("play"), "ok");
    ASSERT_TRUE(receiver.receive(2));
    ASSERT_EQ(sim.command("stop"), "ok");
    pollfd p {raw1394_get_fd(receiver.handle), POLLIN, 0};
    State state;
    // Alternates between taking what the descriptor announces and asking whether the simulator
    // still has bytes queued. If the descriptor went quiet while the double still held packets,
    // the inner loop would end too early and the count of received packets would stay below
    // packetsSent at the end.
    do {
        while (poll(&p, 1, 0) == 1)
            ASSERT_EQ(raw1394_loop_iterate(receiver.handle), 0);
        state = sim.state();
    } while (state.queuedBytes > 0);
    // An empty queue in the simulator does not mean that the double has read everything, as bytes
    // may still sit in the socket. The wait of 200 ms gives them time to arrive.
    while (poll(&p, 1, 200) == 1)  // the last bytes on their way
        ASSERT_EQ(raw1394_loop_iterate(receiver.handle), 0);
    EXPECT_GT(receiver.packets, 2 * 300);
    EXPECT_EQ(receiver.packets, state.packetsSent);
    EXPECT_EQ(receiver.badHeaders, 0);
}

// One write and what must come of it: the return value of raw1394_write, the error code kept in
// the handle and, where the camcorder hears the frame, its response.
struct FcpCase {
    const char *what;
    nodeid_t node;
    nodeaddr_t address;
    Bytes frame;
    int result;
    raw1394_errcode_t errcode;
    const char *response;  // as the camcorder logs it; nullptr: it never saw the frame
};

// Filled by onFcp, a C callback used without user data, and therefore global. The test clears it
// before the first write.
std::vector<std::string> responseTexts;

int onFcp(raw1394handle_t, nodeid_t node, int response, size_t length, unsigned char *data)
{
    char text[8];
    // A response from another node, or a frame that is a command and no response, gets a leading
    // question mark. The line then matches none of the expected texts, so the comparison at the
    // end of the test fails.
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
    // An error code holds the acknowledgement in its upper half and the response code in its lower
    // one. 0x00010000 is a plain completed write, and 0x00020007 is a pending acknowledgement
    // followed by an address error. A broadcast is never acknowledged, so it leaves 0, and a node
    // that does not exist leaves -1. The first response byte is 09 for accepted, 0A for rejected
    // and 08 for not implemented.
    const FcpCase cases[] = {
        {"play to the camcorder", kCamcorder, kFcpCommand, {0x00, 0x20, 0xC3, 0x75}, 0, 0x00010000,
            "09 20 C3 75"},
        {"pause as broadcast: no ack", kBroadcast, kFcpCommand, {0x00, 0x20, 0xC3, 0x7D}, 0, 0,
            "09 20 C3 7D"},
        {"record without a record file", kCamcorder, kFcpCommand, {0x00, 0x20, 0xC2, 0x75}, 0,
            0x00010000, "0A 20 C2 75"},
        {"unknown opcode", kCamcorder, kFcpCommand, {0x00, 0x20, 0xD0, 0x7F}, 0, 0x00010000,
            "08 20 D0 7F"},
        {"other subunit", kCamcorder, kFcpCommand, {0x00, 0xFF, 0xC3, 0x75}, 0, 0x00010000,
            "08 FF C3 75"},
        {"not the FCP register", kCamcorder, 0xFFFFF0000400ULL, {0x00, 0x20, 0xC3, 0x75}, -1,
            0x00020007, nullptr},
        {"node not on the bus", 0xFFC5, kFcpCommand, {0x00, 0x20, 0xC3, 0x75}, -1, -1, nullptr},
    };
    CamSim sim(tapeOptions(palTape()));
    raw1394handle_t h = openPort();
    ASSERT_NE(h, nullptr);
    raw1394_set_fcp_handler(h, onFcp);
    ASSERT_EQ(raw1394_start_fcp_listen(h), 0);
    responseTexts.clear();
    std::vector<std::string> expectedFrames, expectedResponses;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The table is const and raw1394_write wants a non-const buffer, so each frame is copied
        // first.
        Bytes frame = c.frame;
        EXPECT_EQ(raw1394_write(h, c.node, c.address, frame.size(),
                      reinterpret_cast<quadlet_t *>(frame.data())),
            c.result);
        EXPECT_EQ(raw1394_get_errcode(h), c.errcode);
        // The camcorder answers each frame it hears with one response, so one iteration per such
        // frame is enough. Iterating after a write that no one heard would wait for a response
        // that never comes.
        if (c.response) {
            char text[16];
            std::snprintf(text, sizeof text, "%02X %02X %02X %02X", c.frame[0], c.frame[1],
                c.frame[2], c.frame[3]);
            expectedFrames.push_back(text);
            expectedResponses.push_back(c.response);
            ASSERT_EQ(raw1394_loop_iterate(h), 0);
        }
    }
    // The buffer has 4 bytes while the call claims 1048576, so the length has to be refused before
    // any data is read from it.
    quadlet_t small[1] = {0};
    errno = 0;
    EXPECT_EQ(raw1394_write(h, kCamcorder, kFcpCommand, 1 << 20, small), -1)
        << "no block write is that long";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(raw1394_errcode_to_errno(0x00010000), 0);
    EXPECT_EQ(raw1394_errcode_to_errno(0x00020007), EINVAL);
    EXPECT_EQ(raw1394_errcode_to_errno(0x00040000), EAGAIN);
    EXPECT_EQ(responseTexts, expectedResponses);
    State state = sim.state();
    EXPECT_EQ(state.avcFrames, expectedFrames);
    EXPECT_EQ(state.avcResponses, expectedResponses);
    raw1394_destroy_handle(h);
}

// A directory of its own for files a test hands to dvcamsim.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place with a unique name, so the pattern has to be
        // a writable array and not a string literal.
        char pattern[] = "/tmp/vbustest.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    // Removes the directory with all its contents. Tests declare the TempDir before the CamSim, so
    // the simulator, destroyed first, is done with its files by then.
    ~TempDir() { std::filesystem::remove_all(path_); }
    // Builds a path and creates nothing, so tests can also use it to name files that must be
    // missing.
    std::string file(const char *name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Packs frames into CIP packets by the transmitter's rules, written here
// from the rules themselves: an accumulator adds n per packet and makes
// the packet empty when the sum exceeds d (1/16 for PAL, 2436/38400 for
// NTSC), the data block counter counts data packets.
std::vector<Bytes> packFrames(const Tape &tape, std::size_t count)
{
    std::vector<Bytes> packets;
    std::uint32_t n = tape.frameSize == 144000 ? 1 : 2436;
    std::uint32_t d = tape.frameSize == 144000 ? 16 : 38400;
    // For PAL the counter starts at 1 and gains 1 per packet: it reaches 16 with packet 15, and
    // with packet 16 it becomes 17, exceeds 16, makes that packet empty and falls back to 1. For
    // NTSC 2436 * 16 = 38976 first exceeds 38400 in the 15th packet, and 576 carries over. The
    // counter lives outside the frame loop, so the pattern runs on across frames.
    std::uint32_t counter = n;
    std::uint8_t dbc = 0;
    for (std::size_t f = 0; f < count; ++f) {
        const std::uint8_t *frame = tape.bytes.data() + f * tape.frameSize;
        std::size_t offset = 0;
        // A frame ends with its last data packet. The first PAL frame thus takes 319 packets, and
        // each later one 320, beginning with the empty packet that was due. From one frame's first
        // data packet to the next it is 320 either way.
        for (int slot = 0; slot < 320 && offset < tape.frameSize; ++slot) {
            counter += n;
            bool empty = counter > d;
            if (empty)
                counter -= d;
            // The counter is written before it is advanced, so an empty packet bears the number of
            // the data packet that follows it.
            Bytes packet = {0x01, 0x78, 0x00, dbc, 0x80,
                std::uint8_t(tape.frameSize == 144000 ? 0x80 : 0x00), 0xFF, 0xFF};
            if (!empty) {
                ++dbc;
                packet.insert(packet.end(), frame + offset, frame + offset + 480);
                offset += 480;
            }
            packets.push_back(std::move(packet));
        }
    }
    return packets;
}

// A transmitting handle, used the way the DV transmitter uses it.
class Transmitter {
public:
    explicit Transmitter(int prebuffer = -1, unsigned bufPackets = 1000)
    {
        handle = openPort();
        // The handler is null because packets are supplied through raw1394_iso_xmit_write. As in
        // Receiver, ok is true only if the handle, the init and the start call all succeeded.
        ok = handle &&
            raw1394_iso_xmit_init(
                handle, nullptr, bufPackets, 488, 63, RAW1394_ISO_SPEED_100, 64) == 0 &&
            raw1394_iso_xmit_start(handle, -1, prebuffer) == 0;
    }
    ~Transmitter()
    {
        if (handle) {
            raw1394_iso_shutdown(handle);
            raw1394_destroy_handle(handle);
        }
    }
    bool write(std::vector<Bytes> &packets)
    {
        // Stops at the first packet that the library refuses; the earlier ones stay queued. The
        // list may be longer than the ring, in which case a write waits for room while the context
        // is running. The 1 is the isochronous tag, which marks a packet that begins with a CIP
        // header.
        for (auto &packet : packets)
            if (raw1394_iso_xmit_write(handle, packet.data(), unsigned(packet.size()), 1, 0) != 0)
                return false;
        return true;
    }
    raw1394handle_t handle = nullptr;
    bool ok = false;
};

// The map goes from a number of packets per frame to how many frames had that number. An empty map
// means that no single number is right, and the test then checks a range. The tape is given as a
// function, so it is loaded when its case runs.
struct TransmitCase {
    const char *name;
    const Tape &(*tape)();
    std::size_t frames;
    std::map<int, long> packetsPerFrame;
};

TEST(VirtualBus, TransmittedFramesReachOtherReceiversAndTheRecordFile)
{
    // Packets per frame are counted from one frame start to the next, so 12 PAL frames give 11
    // counts of 320. NTSC alternates between 266 and 267 and so leaves its map empty.
    const TransmitCase cases[] = {
        {"PAL", palTape, 12, {{320, 11}}},
        {"NTSC", ntscTape, 16, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Tape &tape = c.tape();
        TempDir dir;
        std::string record = dir.file("record.dv");
        // The record file exists before the simulator starts and holds four bytes. They must still
        // come first at the end, which shows that recording appends.
        Bytes earlier = {'k', 'e', 'e', 'p'};
        std::ofstream(record, std::ios::binary)
            .write(reinterpret_cast<const char *>(earlier.data()), 4);
        Options options = tapeOptions(tape);
        options.record = record;
        CamSim sim(options);
        raw1394handle_t remote = openPort();
        ASSERT_NE(remote, nullptr);
        ASSERT_EQ(sendAvc(remote, kCamcorder, {0x00, 0x20, 0xC2, 0x75}), 0);
        ASSERT_EQ(sim.state().transport, "recording");

        Receiver receiver;
        ASSERT_TRUE(receiver.ok);
        // The 12 PAL frames make 3839 packets, more than the receiver's ring of 2000, so the
        // receiver takes packets in a thread of its own while this thread writes. Its members have
        // no lock and are read again only after the join.
        std::thread receiving([&] { receiver.receive(c.frames); });
        {
            Transmitter transmitter;
            ASSERT_TRUE(transmitter.ok);
            std::vector<Bytes> packets = packFrames(tape, c.frames);
            EXPECT_TRUE(transmitter.write(packets));
            // Waits until the queued packets have gone out. The Transmitter is destroyed at the
            // end of this block, and its shutdown must not find packets still waiting.
            EXPECT_EQ(raw1394_iso_xmit_sync(transmitter.handle), 0);
        }
        receiving.join();
        ASSERT_EQ(receiver.frames.size(), c.frames);
        for (std::size_t i = 0; i < c.frames; ++i)
            EXPECT_TRUE(receiver.frames[i] == tape.frame(i)) << "frame " << i;

        // The simulator's count of recorded frames is awaited because it need not be complete when
        // the transmitter has finished. The stop command follows before the file is read.
        ASSERT_TRUE(
            sim.waitFor([&](const State &s) { return s.framesRecorded == long(c.frames); }));
        ASSERT_EQ(sendAvc(remote, kCamcorder, {0x00, 0x20, 0xC4, 0x60}), 0);
        Bytes expected = earlier;
        expected.insert(expected.end(), tape.bytes.begin(),
            tape.bytes.begin() + long(c.frames * tape.frameSize));
        EXPECT_TRUE(readFile(record) == expected) << "appended, earlier bytes kept";

        State state = sim.state();
        EXPECT_EQ(state.cipErrors, 0);
        EXPECT_EQ(state.dbcErrors, 0);
        EXPECT_EQ(state.framesIncomplete, 0);
        if (!c.packetsPerFrame.empty()) {
            EXPECT_EQ(state.packetsPerFrame, c.packetsPerFrame);
        } else {
            long frames = 0, packets = 0;
            for (auto [perFrame, count] : state.packetsPerFrame) {
                EXPECT_TRUE(perFrame == 266 || perFrame == 267) << perFrame;
                frames += count;
                packets += perFrame * count;
            }
            // The last frame is followed by no other frame start, so it has no count of its own.
            EXPECT_EQ(frames, long(c.frames) - 1);
        }
        raw1394_destroy_handle(remote);
    }
}

TEST(VirtualBus, TransmitWaitsForThePrebufferAndTheRingBounds)
{
    CamSim sim(tapeOptions(palTape()));
    std::vector<Bytes> packets = packFrames(palTape(), 1);
    // A prebuffer of 100 packets and a ring of 200. The 99 packets written first are one short of
    // the prebuffer, so none may reach the simulator yet.
    Transmitter transmitter(100, 200);
    ASSERT_TRUE(transmitter.ok);
    std::vector<Bytes> first(packets.begin(), packets.begin() + 99);
    ASSERT_TRUE(transmitter.write(first));
    EXPECT_EQ(sim.state().packetsReceived, 0) << "nothing goes out before the prebuffer is queued";
    std::vector<Bytes> rest(packets.begin() + 99, packets.end());
    // The remaining 220 packets of the frame do not fit into the ring along with the first 99, so
    // this succeeds only if the stream has started and makes room.
    ASSERT_TRUE(transmitter.write(rest));
    EXPECT_EQ(raw1394_iso_xmit_sync(transmitter.handle), 0);
    EXPECT_EQ(sim.state().packetsReceived, long(packets.size()));

    errno = 0;
    EXPECT_EQ(raw1394_iso_recv_init(
                  transmitter.handle,
                  [](raw1394handle_t, unsigned char *, unsigned int, unsigned char, unsigned char,
                      unsigned char, unsigned int, unsigned int) { return RAW1394_ISO_OK; },
                  100, 488, 63, RAW1394_DMA_PACKET_PER_BUFFER, 16),
        -1);
    EXPECT_EQ(errno, EBUSY) << "one iso context per handle";

    // Never started: once the ring is full nothing could ever drain it, so
    // the write fails instead of waiting for good.
    raw1394handle_t idle = openPort();
    ASSERT_NE(idle, nullptr);
    ASSERT_EQ(raw1394_iso_xmit_init(idle, nullptr, 10, 488, 63, RAW1394_ISO_SPEED_100, 4), 0);
    // Ten writes fill the ring exactly, and the eleventh is the one that must be refused. The
    // first packet of a frame is a data packet, so its 488 bytes are all there.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(raw1394_iso_xmit_write(idle, packets[0].data(), 488, 1, 0), 0);
    errno = 0;
    EXPECT_EQ(raw1394_iso_xmit_write(idle, packets[0].data(), 488, 1, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    raw1394_iso_shutdown(idle);
    raw1394_destroy_handle(idle);
}

// The transmit handler is a lambda without captures, so it reaches the packets through this
// pointer, which is set before the context is created.
std::vector<Bytes> *handlerPackets = nullptr;

TEST(VirtualBus, TransmitHandlerFillsTheRing)
{
    CamSim sim(tapeOptions(palTape()));
    std::vector<Bytes> packets = packFrames(palTape(), 2);
    Receiver receiver;
    ASSERT_TRUE(receiver.ok);
    raw1394handle_t h = openPort();
    ASSERT_NE(h, nullptr);
    handlerPackets = &packets;
    ASSERT_EQ(raw1394_iso_xmit_init(
                  h,
                  [](raw1394handle_t, unsigned char *data, unsigned int *len, unsigned char *tag,
                      unsigned char *sy, int, unsigned int) {
                      // Static, so that the position survives from one call to the next: each call
                      // hands out one packet and moves on.
                      static std::size_t next = 0;
                      // When all packets are handed out there is nothing to fill in, and DEFER
                      // says so without ending the context, so that the packets already in the
                      // ring still go out.
                      if (next == handlerPackets->size())
                          return RAW1394_ISO_DEFER;
                      const Bytes &packet = (*handlerPackets)[next++];
                      // The buffer belongs to the library and holds the 488 bytes given to the
                      // init call, the size of the largest packet that packFrames makes. The
                      // length has to be reported as well, because empty packets have 8 bytes.
                      std::memcpy(data, packet.data(), packet.size());
                      *len = unsigned(packet.size());
                      *tag = 1;
                      *sy = 0;
                      return RAW1394_ISO_OK;
                  },
                  200, 488, 63, RAW1394_ISO_SPEED_100, 64),
        0);
    ASSERT_EQ(raw1394_iso_xmit_start(h, -1, 0), 0);
    // The two frames are 639 packets, more than three times the ring of 200, so the handler has to
    // be called again as the ring drains. The iterations are what gives the library the chance to
    // do that.
    while (sim.state().packetsReceived < long(packets.size()))
        ASSERT_EQ(raw1394_loop_iterate(h), 0);
    ASSERT_TRUE(receiver.receive(2));
    EXPECT_TRUE(receiver.frames[0] == palTape().frame(0));
    EXPECT_TRUE(receiver.frames[1] == palTape().frame(1));
    raw1394_iso_shutdown(h);
    raw1394_destroy_handle(h);
}

TEST(VirtualBus, CorruptTransmittedPacketsAreCounted)
{
    CamSim sim(tapeOptions(palTape()));
    std::vector<Bytes> packets = packFrames(palTape(), 3);
    // The packet carries counter 10, which becomes 74. That is one error here and a second one at
    // the next packet, whose correct 11 does not follow 74.
    packets[10][3] ^= 0x40;  // data block counter jumps (and the next one too)
    packets[20][1] = 0x77;   // wrong data block size
    // Of the PAL packets the first frame takes 319 and the second 320, so number 700 lies well
    // inside the third frame. Together with the wrong block size above this makes the two header
    // errors expected below.
    packets[700][5] = 0x00;  // 525/60 flag inside a 625/50 frame
    {
        Transmitter transmitter;
        ASSERT_TRUE(transmitter.ok);
        ASSERT_TRUE(transmitter.write(packets));
        EXPECT_EQ(raw1394_iso_xmit_sync(transmitter.handle), 0);
    }
    ASSERT_TRUE(
        sim.waitFor([&](const State &s) { return s.packetsReceived == long(packets.size()); }));
    State state = sim.state();
    EXPECT_EQ(state.dbcErrors, 2);
    EXPECT_EQ(state.cipErrors, 2);
}

// Waits at most timeoutMs for packets for any of the receivers, then
// iterates each receiver that has some once; returns how many had some, or
// -1 when an iteration failed.
int iterateReady(const std::vector<Receiver *> &receivers, int timeoutMs)
{
    // The descriptors are listed in the order of the receivers, so index i means the same receiver
    // in both lists.
    std::vector<pollfd> fds;
    for (Receiver *receiver : receivers)
        fds.push_back({raw1394_get_fd(receiver->handle), POLLIN, 0});
    // A time-out and a failing poll both count as nobody ready. Callers that need packets repeat
    // the call or treat 0 as a failure.
    if (poll(fds.data(), fds.size(), timeoutMs) <= 0)
        return 0;
    int ready = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN))
            continue;
        ++ready;
        // Only a receiver whose descriptor is readable is iterated, as loop_iterate would
        // otherwise wait and hold up the others. One iteration each keeps a busy receiver from
        // starving the rest.
        if (raw1394_loop_iterate(receivers[i]->handle) != 0) {
            ADD_FAILURE() << "raw1394_loop_iterate failed: " << std::strerror(errno);
            return -1;
        }
    }
    return ready;
}

// Iterates until the camcorder has stopped and every packet it sent has
// been handed to the receivers.
void receiveUntilStopped(CamSim &sim, const std::vector<Receiver *> &receivers)
{
    // Takes everything available first and asks for the state second. If the transport has stopped
    // and the simulator's queue is empty, no further packet can enter the sockets, but some may
    // have done so after the last poll. The loop after the break collects those.
    for (;;) {
        int ready = 0;
        while ((ready = iterateReady(receivers, 0)) > 0) { }
        ASSERT_EQ(ready, 0);
        State state = sim.state();
        if (state.transport == "stopped" && state.queuedBytes == 0)
            break;
        // Waits up to 100 ms, so that the state is not requested in a tight loop. A time-out is
        // fine here, and only a failed iteration ends the test.
        ASSERT_GE(iterateReady(receivers, 100), 0);  // wake up when more arrives
    }
    int ready = 0;
    while ((ready = iterateReady(receivers, 0)) > 0) { }
    ASSERT_EQ(ready, 0);
}

void receiveUntilStopped(CamSim &sim, Receiver &receiver)
{
    receiveUntilStopped(sim, std::vector<Receiver *> {&receiver});
}

TEST(VirtualBus, DropEveryNthDataPacket)
{
    // Neither rate hits a frame's first packet (index 300 f + 1).
    for (long every : {100L, 8L}) {
        SCOPED_TRACE(every);
        Options options = tapeOptions(palTape());
        options.dropEvery = every;
        CamSim sim(options);
        Receiver receiver;
        ASSERT_TRUE(receiver.ok);
        ASSERT_EQ(sim.command("play"), "ok");
        receiveUntilStopped(sim, receiver);
        const std::vector<int> &perFrame = receiver.dataPackets;
        ASSERT_EQ(perFrame.size(), palTape().frames() - 1);
        for (std::size_t f = 0; f < perFrame.size(); ++f) {
            long first = long(f) * 300 + 1,
                 last = long(f) * 300 + 300;  // data packets of frame f, from 1
            // Counts the multiples of the drop interval within the frame. For every 8th packet and
            // frame 1 that is 600 / 8 - 300 / 8 = 75 - 37 = 38, so 262 data packets arrive.
            long dropped = last / every - (first - 1) / every;
            EXPECT_EQ(perFrame[f], 300 - dropped) << "frame " << f;
        }
        State state = sim.state();
        EXPECT_EQ(state.dataPacketsSent, 300 * long(palTape().frames()));
        // The count of sent data packets includes the dropped ones, as the line above shows, so
        // the integer division gives the number of drops directly.
        EXPECT_EQ(state.dataPacketsDropped, state.dataPacketsSent / every);
        // The counter of the following data packets tells each loss, but
        // nothing follows the tape's very last packet.
        std::vector<long> expected;
        for (long i = every; i < state.dataPacketsSent; i += every)
            expected.push_back(i);
        EXPECT_EQ(receiver.lostDataPackets, expected);
    }
}

TEST(VirtualBus, DropRateIsRepeatableBySeed)
{
    // Each run gets its own simulator and its own receiver, so nothing but the seed can tell two
    // runs apart. The result is the list of lost packets, so the runs must agree on which packets
    // were lost and not merely on how many.
    auto run = [](unsigned long seed) {
        Options options = tapeOptions(palTape());
        options.dropRate = 0.01;
        options.seed = seed;
        CamSim sim(options);
        Receiver receiver;
        EXPECT_TRUE(receiver.ok);
        EXPECT_EQ(sim.command("play"), "ok");
        receiveUntilStopped(sim, receiver);
        EXPECT_EQ(long(receiver.lostDataPackets.size()), sim.state().dataPacketsDropped);
        return receiver.lostDataPackets;
    };
    std::vector<long> first = run(42), again = run(42), other = run(43);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    long sent = 300 * long(palTape().frames());
    EXPECT_GT(first.size(), 0u);
    // At a rate of 0.01 about one packet in a hundred is lost. The bound is one in twenty, wide
    // enough for the spread of a random sequence yet low enough to notice a rate that is far off.
    EXPECT_LT(long(first.size()), sent / 20) << "about 1 % lost";
}

// Counted by a bus reset handler without captures, and therefore global.
unsigned resets = 0;

TEST(VirtualBus, UnplugStopsTheStreamAndTheDeviceDisappears)
{
    TempDir dir;
    Options options = tapeOptions(palTape());
    options.unplugAfter = 5;
    options.log = dir.file("camsim.log");
    CamSim sim(options);
    Receiver receiver;
    ASSERT_TRUE(receiver.ok);
    resets = 0;
    raw1394_set_bus_reset_handler(receiver.handle, [](raw1394handle_t, unsigned int) {
        ++resets;
        return 0;
    });
    // The generation is read before PLAY, because the reset that follows the fifth frame has to
    // raise it by exactly one.
    unsigned generation = raw1394_get_generation(receiver.handle);
    ASSERT_EQ(sendAvc(receiver.handle, kBroadcast, {0x00, 0x20, 0xC3, 0x75}), 0);
    // Packets and the bus reset come through the same handle, so the loop passes the whole stream
    // on its way to the reset. The five frames must be complete when it arrives, and nothing may
    // follow.
    while (resets == 0)
        ASSERT_EQ(raw1394_loop_iterate(receiver.handle), 0);
    EXPECT_EQ(receiver.frames.size(), 5u);
    EXPECT_EQ(raw1394_get_generation(receiver.handle), generation + 1);
    EXPECT_EQ(raw1394_get_nodecount(receiver.handle), 1);
    EXPECT_EQ(raw1394_get_local_id(receiver.handle), 0xFFC0) << "the only node left";
    pollfd p {raw1394_get_fd(receiver.handle), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "no more packets";

    EXPECT_EQ(sendAvc(receiver.handle, 0xFFC1, {0x00, 0x20, 0xC3, 0x75}), -1)
        << "nobody acknowledges";
    // A broadcast expects no acknowledgement, so it succeeds even with no other node on the bus,
    // unlike the write to a single node before it.
    EXPECT_EQ(sendAvc(receiver.handle, kBroadcast, {0x00, 0x20, 0xC3, 0x7D}), 0);
    State state = sim.state();
    EXPECT_TRUE(state.unplugged);
    EXPECT_EQ(state.framesSent, 5);
    EXPECT_EQ(state.transport, "stopped");
    EXPECT_EQ(state.avcFrames, std::vector<std::string> {"00 20 C3 75"})
        << "the gone device heard nothing";

    // The simulator is stopped before its log is read, so that the file is complete.
    sim.stop();
    std::string log;
    std::ifstream in(options.log);
    for (std::string line; std::getline(in, line);)
        log += line + "\n";
    EXPECT_NE(log.find("avc 00 20 C3 75 -> 09 20 C3 75\n"), std::string::npos) << log;
    EXPECT_NE(log.find("transport playing position 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("unplugged after 5 frames\n"), std::string::npos) << log;
    EXPECT_NE(log.find("transport stopped position 5 (unplugged)\n"), std::string::npos) << log;
}

TEST(VirtualBus, UnpluggedFromTheStartTheCardHasNoCamcorder)
{
    Options options = tapeOptions(palTape());
    // Zero frames means that the camcorder is gone before it has sent anything. The port still
    // exists, with the local node as its only one.
    options.unplugAfter = 0;
    CamSim sim(options);
    raw1394handle_t h = raw1394_new_handle();
    ASSERT_NE(h, nullptr);
    raw1394_portinfo ports[16] {};
    EXPECT_EQ(raw1394_get_port_info(h, ports, 16), 1) << "the card is still there";
    EXPECT_EQ(ports[0].nodes, 1);
    ASSERT_EQ(raw1394_set_port(h, 0), 0);
    EXPECT_EQ(raw1394_get_local_id(h), 0xFFC0);
    EXPECT_EQ(sendAvc(h, 0xFFC1, {0x00, 0x20, 0xC3, 0x75}), -1);
    EXPECT_EQ(sim.command("play"), "error: unplugged");
    State state = sim.state();
    EXPECT_TRUE(state.unplugged);
    EXPECT_TRUE(state.avcFrames.empty());
    raw1394_destroy_handle(h);
}

TEST(VirtualBus, PauseRepeatsTheCurrentFrameAndStepsMoveIt)
{
    CamSim sim(tapeOptions(palTape()));
    raw1394handle_t remote = openPort();
    ASSERT_NE(remote, nullptr);
    // There is no receiver yet, so the camcorder is paused on frame 0 before anyone listens, and
    // each frame received below has to be that one.
    ASSERT_EQ(sendAvc(remote, kBroadcast, {0x00, 0x20, 0xC3, 0x7D}), 0);  // pause
    Receiver receiver;
    ASSERT_TRUE(receiver.ok);
    ASSERT_TRUE(receiver.receive(4));
    for (const auto &frame : receiver.frames)
        EXPECT_TRUE(frame == palTape().frame(0));
    ASSERT_EQ(sendAvc(remote, kBroadcast, {0x00, 0x20, 0xC3, 0x30}), 0);  // next frame
    ASSERT_EQ(sendAvc(remote, kBroadcast, {0x00, 0x20, 0xC3, 0x30}), 0);
    // Frames already on their way still show the old picture; then frame 2 stays.
    receiver.frames.clear();
    // The list is tested for emptiness before back() is used. Each round asks for one frame more
    // than there are, as receive() takes a total.
    while (receiver.frames.empty() || receiver.frames.back() != palTape().frame(2))
        ASSERT_TRUE(receiver.receive(receiver.frames.size() + 1));
    ASSERT_TRUE(receiver.receive(receiver.frames.size() + 3));
    EXPECT_TRUE(receiver.frames.back() == palTape().frame(2));
    EXPECT_EQ(sim.state().position, 2);
    EXPECT_EQ(sim.state().transport, "paused");

    // Shuttling forward shows every tenth frame and stops at the end.
    ASSERT_EQ(sendAvc(remote, kBroadcast, {0x00, 0x20, 0xC4, 0x65}), 0);  // rewind
    ASSERT_EQ(sendAvc(remote, kBroadcast, {0x00, 0x20, 0xC3, 0x3F}), 0);  // fastest forward
    receiver.frames.clear();
    receiveUntilStopped(sim, receiver);
    // Paused frames still on their way, then every tenth frame.
    ASSERT_GE(receiver.frames.size(), 5u);
    // The last five frames have to be 0, 10, 20, 30 and 40. The step after frame 40 leads to
    // position 50, the end of the tape, where the transport stops. Everything before them must
    // still be the paused frame 2.
    std::vector<Bytes> tail(receiver.frames.end() - 5, receiver.frames.end());
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_TRUE(tail[i] == palTape().frame(i * 10)) << i;
    for (std::size_t i = 0; i + 5 < receiver.frames.size(); ++i)
        EXPECT_TRUE(receiver.frames[i] == palTape().frame(2)) << i;
    EXPECT_EQ(sim.state().position, 50);
    raw1394_destroy_handle(remote);
}

TEST(VirtualBus, RealtimePacingStillDeliversWholeFrames)
{
    Options options = tapeOptions(ntscTape());
    // Sets the simulator to real-time pacing, so that the packets come at the speed of the bus
    // clock and not as fast as the receivers take them.
    options.realtime = true;
    CamSim sim(options);
    Receiver receiver;
    ASSERT_TRUE(receiver.ok);
    ASSERT_EQ(sim.command("play"), "ok");
    ASSERT_TRUE(receiver.receive(3));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(receiver.frames[i] == ntscTape().frame(i));
    EXPECT_EQ(receiver.dbcGaps, 0);
}

// Where packets were lost: the packets received before each one whose cycle
// does not follow its predecessor's (a DV stream has a packet in every bus
// cycle, and the cycle counts to 8000 a second).
std::vector<long> cycleGaps(const Receiver &receiver)
{
    std::vector<long> gaps;
    // An index is also the number of packets received before it. For the cycles 7998, 7999, 0, 3
    // the step from 7999 to 0 is regular, and 3 after 0 is a gap, so the result is {3}. A loss of
    // exactly 8000 packets, or a multiple, would not show.
    for (std::size_t i = 1; i < receiver.cycles.size(); ++i)
        if (receiver.cycles[i] != (receiver.cycles[i - 1] + 1) % 8000)
            gaps.push_back(long(i));
    return gaps;
}

// How many of the reference's packets up to and including the one in `cycle`
// carried data, counting back from its last packet; -1 if it has none in
// that cycle.
long dataPacketsUpTo(const Receiver &reference, unsigned cycle)
{
    // Cycle numbers repeat every second, so the same one can occur more than once. Searching from
    // the end finds its latest occurrence, which is the right one as long as the packet in
    // question lies within the stream's last second. Data packets are then counted by their length
    // of 488.
    std::size_t end = reference.cycles.size();
    while (end > 0 && reference.cycles[end - 1] != cycle)
        --end;
    if (end == 0)
        return -1;
    return long(std::count(reference.lengths.begin(), reference.lengths.begin() + long(end), 488u));
}

std::string readLog(const std::string &path)
{
    // A file that cannot be opened yields an empty string, so a search for an expected line then
    // fails.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct OverrunCase {
    const char *what;
    bool realtime;
};

// Two receivers of one stream: one keeps up, the other, with a ring of 100
// packets (12.5 ms of stream), takes nothing for half a second, 40 times its
// ring. In real time it loses what comes while its ring is full, as with the
// kernel, and receives again once it takes packets; without real time the
// stream waits for it and nothing is lost. The receiver that keeps up is the
// reference for what was sent.
// Several camcorders on one bus. Camcorder k has GUID ...D5000k; the local
// node keeps its own.
constexpr std::uint64_t kGuid1 = 0x0A4F570000D50001ULL;
constexpr std::uint64_t kGuid2 = 0x0A4F570000D50002ULL;
constexpr std::uint64_t kLocalGuid = 0x0A4F570000000101ULL;
// The first output plug control register of a node. It holds the online bit, the broadcast bit,
// the count of point-to-point connections, the channel and the payload, and it is changed by
// compare-swap locks.
constexpr nodeaddr_t kOutputPlug = CSR_REGISTER_BASE + 0x904;

// The GUID in the bus information block of a node's configuration ROM
// (quadlets 3 and 4); nothing when the node does not answer.
std::optional<std::uint64_t> romGuid(raw1394handle_t h, nodeid_t node)
{
    quadlet_t guid[2] = {0, 0};
    // Quadlet 3 starts 12 bytes into the ROM. The two quadlets arrive in bus byte order, which is
    // big-endian, with the upper half first: 0x0A4F5700 and 0x00D50001 make 0x0A4F570000D50001.
    if (raw1394_read(h, node, CSR_REGISTER_BASE + CSR_CONFIG_ROM + 12, 8, guid) != 0)
        return std::nullopt;
    return std::uint64_t(ntohl(guid[0])) << 32 | ntohl(guid[1]);
}

// A handle that notes every bus reset (the generation, node count and local
// ID it then reports) and every FCP response ("FFC1: 09 20 C3 75").
class BusWatch {
public:
    BusWatch()
    {
        handle = openPort();
        if (!handle)
            return;
        // As with Receiver, the callbacks find the object through this pointer, so it is set
        // before they can run and the object must not move.
        raw1394_set_userdata(handle, this);
        raw1394_set_bus_reset_handler(handle, &BusWatch::onReset);
        raw1394_set_fcp_handler(handle, &BusWatch::onFcp);
        ok = raw1394_start_fcp_listen(handle) == 0;
    }
    ~BusWatch()
    {
        if (handle)
            raw1394_destroy_handle(handle);
    }

    // Iterates until that many resets (or responses) came; false when the
    // bus fails or stays silent for long (a safety net, not a measurement).
    bool awaitResets(std::size_t count)
    {
        // Like Receiver::receive(), this counts the total since construction. A test that wants to
        // count responses afresh clears fcp first.
        return await([&] { return generations.size() >= count; });
    }
    bool awaitFcp(std::size_t count)
    {
        return await([&] { return fcp.size() >= count; });
    }

    raw1394handle_t handle = nullptr;
    bool ok = false;
    std::vector<unsigned> generations;
    std::vector<int> nodeCounts;
    std::vector<nodeid_t> localIds;
    std::vector<std::string> fcp;

private:
    template <typename Done> bool await(Done done)
    {
        while (!done()) {
            // raw1394_loop_iterate waits without a limit, so poll goes first with a limit of 20 s.
            // An event that never comes then fails the test instead of hanging it.
            pollfd p {raw1394_get_fd(handle), POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0)
                return false;
            if (raw1394_loop_iterate(handle) < 0 && errno != EINTR)
                return false;
        }
        return true;
    }
    static int onReset(raw1394handle_t h, unsigned int generation)
    {
        // The node count and the local ID are read inside the callback, so they describe the bus
        // as it is after this very reset. The three lists grow together, and one index means the
        // same reset in each.
        auto *self = static_cast<BusWatch *>(raw1394_get_userdata(h));
        self->generations.push_back(generation);
        self->nodeCounts.push_back(raw1394_get_nodecount(h));
        self->localIds.push_back(raw1394_get_local_id(h));
        return 0;
    }
    static int onFcp(
        raw1394handle_t h, nodeid_t node, int response, size_t length, unsigned char *data)
    {
        auto *self = static_cast<BusWatch *>(raw1394_get_userdata(h));
        // Eight bytes are enough for both formats: "FFC1:" takes six with its terminator and " 09"
        // takes four.
        char text[8];
        std::snprintf(text, sizeof text, "%04X:", node);
        std::string line = text;
        if (!response)
            line += " (command)";
        for (size_t i = 0; i < length; ++i) {
            std::snprintf(text, sizeof text, " %02X", data[i]);
            line += text;
        }
        self->fcp.push_back(line);
        return 0;
    }
};

// Camcorder 1 with the PAL tape, camcorder 2 with the NTSC one and `items`.
Options twoCamcorders(const std::string &items = "")
{
    Options options = tapeOptions(palTape());
    // The items are appended to the tape item as they are, so a caller's text has to begin with a
    // comma, as in ",absent".
    options.camcorders = {"tape=" + ntscTape().path + items};
    return options;
}

using Lines = std::vector<std::string>;

TEST(VirtualBus, TwoCamcordersAnswerEachAtItsOwnNode)
{
    CamSim sim(twoCamcorders());
    BusWatch bus;
    ASSERT_TRUE(bus.ok);
    EXPECT_EQ(raw1394_get_nodecount(bus.handle), 3);
    EXPECT_EQ(raw1394_get_local_id(bus.handle), 0xFFC2);
    // Camcorders take the lowest node numbers in their own order and the local node comes last.
    // Reading the GUID shows who really sits at each number.
    const std::pair<nodeid_t, std::uint64_t> roms[] = {
        {0xFFC0, kGuid1}, {0xFFC1, kGuid2}, {0xFFC2, kLocalGuid}};
    for (auto [node, guid] : roms)
        EXPECT_EQ(romGuid(bus.handle, node), guid) << "node " << std::hex << node;
    EXPECT_EQ(romGuid(bus.handle, 0xFFC3), std::nullopt);

    // PLAY to node 1 starts camcorder 2 alone; both broadcast on 63.
    Receiver receiver;
    ASSERT_TRUE(receiver.ok);
    ASSERT_EQ(sendAvc(bus.handle, 0xFFC1, {0x00, 0x20, 0xC3, 0x75}), 0);
    ASSERT_TRUE(bus.awaitFcp(1));
    EXPECT_EQ(bus.fcp, Lines {"FFC1: 09 20 C3 75"});
    ASSERT_TRUE(receiver.receive(3));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(receiver.frames[i] == ntscTape().frame(i)) << "frame " << i;
    EXPECT_EQ(receiver.badHeaders, 0);

    State state = sim.state();
    ASSERT_EQ(state.camcorderCount, 2);
    EXPECT_EQ(state.nodeCount, 3);
    EXPECT_EQ(state.localNode, 2);
    // The fields of State itself describe camcorder 1, and camcorder(n) gives the others or null
    // for a number that does not exist. The pointer is asked for again after each new state.
    const State *second = state.camcorder(2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(state.camcorder(3), nullptr);
    EXPECT_EQ(state.node, 0);
    EXPECT_EQ(state.transport, "stopped");
    EXPECT_EQ(state.framesSent, 0);
    EXPECT_TRUE(state.avcFrames.empty());
    EXPECT_EQ(second->node, 1);
    EXPECT_EQ(second->system, "NTSC");
    EXPECT_EQ(second->transport, "playing");
    EXPECT_GE(second->framesSent, 3);
    EXPECT_EQ(second->avcFrames, Lines {"00 20 C3 75"});

    // A broadcast reaches both, and each answers as its own node with its
    // own transport state.
    bus.fcp.clear();
    // A status inquiry for the transport state, which changes nothing. The answers start with 0C
    // for stable and then show the state as the command that leads to it: C4 60 for stopped and C3
    // 75 for playing.
    ASSERT_EQ(sendAvc(bus.handle, kBroadcast, {0x01, 0x20, 0xD0, 0x7F}), 0);
    ASSERT_TRUE(bus.awaitFcp(2));
    // Two camcorders answer one broadcast and the test does not rely on who is first, so the lines
    // are sorted before they are compared.
    std::sort(bus.fcp.begin(), bus.fcp.end());
    EXPECT_EQ(bus.fcp, (Lines {"FFC0: 0C 20 C4 60", "FFC1: 0C 20 C3 75"}));
    state = sim.state();
    EXPECT_EQ(state.avcFrames, Lines {"01 20 D0 7F"});
    ASSERT_NE(state.camcorder(2), nullptr);
    EXPECT_EQ(state.camcorder(2)->avcFrames, (Lines {"00 20 C3 75", "01 20 D0 7F"}));

    // The fixture's commands address one camcorder.
    EXPECT_EQ(sim.command("stop", 2), "ok");
    state = sim.state();
    EXPECT_EQ(state.transport, "stopped");
    ASSERT_NE(state.camcorder(2), nullptr);
    EXPECT_EQ(state.camcorder(2)->transport, "stopped");
}

TEST(VirtualBus, CamcordersLeavingAndJoiningRenumberTheBus)
{
    TempDir dir;
    const std::string log2 = dir.file("cam2.log");
    CamSim sim(twoCamcorders(",log=" + log2));
    BusWatch bus;
    ASSERT_TRUE(bus.ok);
    const unsigned generation = raw1394_get_generation(bus.handle);

    // Camcorder 1 gets a connection it must not have when it comes back.
    quadlet_t old = 0;
    // The new value comes before the compare value in this call. The request asks for one
    // point-to-point connection on channel 5, and the register then reads 8105007A, because the
    // online bit and the payload of the old value are kept.
    ASSERT_EQ(raw1394_lock(bus.handle, 0xFFC0, kOutputPlug, RAW1394_EXTCODE_COMPARE_SWAP,
                  htonl(0x01050000), htonl(0xC03F007A), &old),
        0);
    EXPECT_EQ(sim.state().raw["opcr"], "8105007A");
    // Camcorder 2 stands paused at frame 2 (nobody receives, so it stays there).
    for (const char *command : {"pause", "next", "next"})
        ASSERT_EQ(sim.command(command, 2), "ok") << command;

    // Camcorder 1 leaves: camcorder 2 becomes node 0, the local node 1.
    ASSERT_EQ(sim.command("unplug"), "ok");
    ASSERT_TRUE(bus.awaitResets(1));
    EXPECT_EQ(bus.nodeCounts.back(), 2);
    EXPECT_EQ(bus.localIds.back(), 0xFFC1);
    EXPECT_EQ(romGuid(bus.handle, 0xFFC0), kGuid2);
    EXPECT_EQ(romGuid(bus.handle, 0xFFC1), kLocalGuid);
    EXPECT_EQ(romGuid(bus.handle, 0xFFC2), std::nullopt);
    ASSERT_EQ(sendAvc(bus.handle, 0xFFC0, {0x01, 0x20, 0xD0, 0x7F}), 0);
    ASSERT_TRUE(bus.awaitFcp(1));
    EXPECT_EQ(bus.fcp, Lines {"FFC0: 0C 20 C3 7D"}) << "camcorder 2 answers, paused";
    State state = sim.state();
    EXPECT_TRUE(state.unplugged);
    EXPECT_EQ(state.node, -1);
    EXPECT_TRUE(state.avcFrames.empty());
    ASSERT_NE(state.camcorder(2), nullptr);
    EXPECT_EQ(state.camcorder(2)->node, 0);
    EXPECT_EQ(state.camcorder(2)->avcFrames, Lines {"01 20 D0 7F"});

    // Each command has to be refused with its own message and must change nothing. They cover a
    // camcorder that is off the bus, one already on it, a number that does not exist and text that
    // cannot be parsed.
    const std::pair<const char *, const char *> refused[] = {
        {"unplug", "error: camcorder 1 is already off the bus"},
        {"play", "error: unplugged"},
        {"replug 2", "error: camcorder 2 is already on the bus"},
        {"play 3", "error: no camcorder 3"},
        {"play two", "error: bad camcorder number two"},
        {"play 2 now", "error: unknown command play 2 now"},
    };
    for (auto [command, answer] : refused)
        EXPECT_EQ(sim.command(command), answer) << command;

    // Camcorder 2 leaves paused: it stops where its tape is.
    ASSERT_EQ(sim.command("unplug", 2), "ok");
    ASSERT_TRUE(bus.awaitResets(2));
    EXPECT_EQ(bus.nodeCounts.back(), 1);
    EXPECT_EQ(bus.localIds.back(), 0xFFC0);
    EXPECT_EQ(romGuid(bus.handle, 0xFFC0), kLocalGuid);

    // Both come back in their own order of numbers, with their plugs as at
    // the start and their transports stopped.
    ASSERT_EQ(sim.command("replug", 2), "ok");
    ASSERT_TRUE(bus.awaitResets(3));
    EXPECT_EQ(romGuid(bus.handle, 0xFFC0), kGuid2);
    ASSERT_EQ(sim.command("replug"), "ok");
    ASSERT_TRUE(bus.awaitResets(4));
    EXPECT_EQ(romGuid(bus.handle, 0xFFC0), kGuid1);
    EXPECT_EQ(romGuid(bus.handle, 0xFFC1), kGuid2);
    EXPECT_EQ(romGuid(bus.handle, 0xFFC2), kLocalGuid);
    EXPECT_EQ(bus.generations,
        (std::vector<unsigned> {generation + 1, generation + 2, generation + 3, generation + 4}));
    EXPECT_EQ(bus.nodeCounts, (std::vector<int> {2, 1, 2, 3}));
    EXPECT_EQ(bus.localIds, (std::vector<nodeid_t> {0xFFC1, 0xFFC0, 0xFFC1, 0xFFC2}));
    state = sim.state();
    EXPECT_FALSE(state.unplugged);
    EXPECT_EQ(state.node, 0);
    // The register is back at its initial broadcast value, without the connection made at the
    // beginning. The tape position of camcorder 2, in contrast, survives its absence.
    EXPECT_EQ(state.raw["opcr"], "C03F007A");
    ASSERT_NE(state.camcorder(2), nullptr);
    EXPECT_EQ(state.camcorder(2)->node, 1);
    EXPECT_EQ(state.camcorder(2)->transport, "stopped");
    EXPECT_EQ(state.camcorder(2)->position, 2);

    sim.stop();
    const std::string log = readLog(log2);
    EXPECT_NE(log.find("tape " + ntscTape().path + " NTSC 30 frames\n"), std::string::npos) << log;
    EXPECT_NE(log.find("avc 01 20 D0 7F -> 0C 20 C3 7D\n"), std::string::npos) << log;
    EXPECT_NE(log.find("transport stopped position 2 (unplugged)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("plugged in at position 2\n"), std::string::npos) << log;
}

// Used by two tests: the camcorder that leaves or is absent, and the options that arrange it.
// Camcorder 1 is set up through fields of Options, camcorder 2 through its item text.
struct ReplugCase {
    const char *what;
    int camcorder;
    Options options;
};

TEST(VirtualBus, ACamcorderWithAReplugTimeComesBackByItself)
{
    Options first = twoCamcorders();
    first.replugAfterMs = 20;
    const ReplugCase cases[] = {
        {"camcorder 1, --replug-after", 1, first},
        {"camcorder 2, replug-after=", 2, twoCamcorders(",replug-after=20")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CamSim sim(c.options);
        BusWatch bus;
        ASSERT_TRUE(bus.ok);
        ASSERT_EQ(sim.command("unplug", c.camcorder), "ok");
        // Two resets are awaited, one for leaving and one for coming back after 20 ms, while only
        // the first was commanded. The node counts 2 and then 3 tell them apart.
        ASSERT_TRUE(bus.awaitResets(2));
        EXPECT_EQ(bus.nodeCounts, (std::vector<int> {2, 3}));
        State state = sim.state();
        const State *camcorder = state.camcorder(c.camcorder);
        ASSERT_NE(camcorder, nullptr);
        EXPECT_FALSE(camcorder->unplugged);
        EXPECT_EQ(camcorder->node, c.camcorder - 1);
        // The GUIDs of the camcorders differ in their last digits by the camcorder number, so the
        // expected one is computed from it: number 2 gives ...D50002 at node 0xFFC1.
        EXPECT_EQ(romGuid(bus.handle, nodeid_t(0xFFC0 + c.camcorder - 1)),
            0x0A4F570000D50000ULL + unsigned(c.camcorder));
    }
}

TEST(VirtualBus, AbsentCamcordersJoinWhenPluggedIn)
{
    Options first = twoCamcorders();
    first.absent = true;
    const ReplugCase cases[] = {
        {"camcorder 1, --absent", 1, first},
        {"camcorder 2, absent", 2, twoCamcorders(",absent")},
        {"camcorder 2, unplugged after no frames", 2, twoCamcorders(",unplug-after=0")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CamSim sim(c.options);
        BusWatch bus;
        ASSERT_TRUE(bus.ok);
        EXPECT_EQ(raw1394_get_nodecount(bus.handle), 2);
        EXPECT_EQ(raw1394_get_local_id(bus.handle), 0xFFC1);
        // The camcorder that is present takes node 0, whichever it is. With camcorder 1 absent
        // that is camcorder 2.
        EXPECT_EQ(romGuid(bus.handle, 0xFFC0), c.camcorder == 1 ? kGuid2 : kGuid1);
        EXPECT_EQ(sim.command("play", c.camcorder), "error: unplugged");
        ASSERT_EQ(sim.command("replug", c.camcorder), "ok");
        ASSERT_TRUE(bus.awaitResets(1));
        EXPECT_EQ(bus.nodeCounts, std::vector<int> {3});
        EXPECT_EQ(romGuid(bus.handle, 0xFFC0), kGuid1);
        EXPECT_EQ(romGuid(bus.handle, 0xFFC1), kGuid2);
    }
}

TEST(VirtualBus, ANoBroadcastCamcorderStreamsOnlyOnTheConnectionMadeToIt)
{
    CamSim sim(twoCamcorders(",no-broadcast"));
    BusWatch bus;
    ASSERT_TRUE(bus.ok);
    Receiver on63(256, 63);
    Receiver on5(256, 5);
    ASSERT_TRUE(on63.ok && on5.ok);
    ASSERT_EQ(sim.command("play", 2), "ok");
    State state = sim.state();
    ASSERT_NE(state.camcorder(2), nullptr);
    EXPECT_EQ(state.camcorder(2)->raw.at("output_channel"), "-1");
    // Compared with the usual C03F007A the broadcast bit is missing while the channel field still
    // says 63. No connection exists, so the output channel is -1 although the camcorder plays.
    EXPECT_EQ(state.camcorder(2)->raw.at("opcr"), "803F007A");

    // A point-to-point connection on channel 5, as a program makes it.
    quadlet_t old = 0;
    // Replaces 803F007A with one point-to-point connection on channel 5. The old value is checked
    // afterwards, because a lock whose compare misses still returns 0.
    ASSERT_EQ(raw1394_lock(bus.handle, 0xFFC1, kOutputPlug, RAW1394_EXTCODE_COMPARE_SWAP,
                  htonl(0x8105007A), htonl(0x803F007A), &old),
        0);
    EXPECT_EQ(ntohl(old), 0x803F007Au);
    ASSERT_TRUE(on5.receive(3));
    // The tape's first frame comes first: nothing was streamed before.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(on5.frames[i] == ntscTape().frame(i)) << "frame " << i;
    state = sim.state();
    ASSERT_NE(state.camcorder(2), nullptr);
    EXPECT_EQ(state.camcorder(2)->raw.at("output_channel"), "5");
    EXPECT_EQ(state.framesSent, 0) << "camcorder 1 stays stopped";
    pollfd p {raw1394_get_fd(on63.handle), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "nothing on channel 63";
}

TEST(VirtualBus, OnlyTheRecordingCamcorderWritesWhatIsTransmitted)
{
    TempDir dir;
    const std::string record1 = dir.file("one.dv");
    const std::string record2 = dir.file("two.dv");
    Options options = twoCamcorders(",record=" + record2);
    options.record = record1;
    CamSim sim(options);
    ASSERT_EQ(sim.command("record", 2), "ok");
    constexpr std::size_t kFrames = 3;
    {
        // The inner block ends the transmission before the results are checked. Both camcorders
        // hear these packets, but only the second one was told to record.
        Transmitter transmitter;
        ASSERT_TRUE(transmitter.ok);
        std::vector<Bytes> packets = packFrames(palTape(), kFrames);
        EXPECT_TRUE(transmitter.write(packets));
        EXPECT_EQ(raw1394_iso_xmit_sync(transmitter.handle), 0);
    }
    ASSERT_TRUE(sim.waitFor([](const State &s) {
        // The lookup can yield null, so the pointer is tested before it is used.
        const State *second = s.camcorder(2);
        return second && second->framesRecorded == long(kFrames);
    }));
    ASSERT_EQ(sim.command("stop", 2), "ok");
    EXPECT_TRUE(readFile(record2) ==
        Bytes(palTape().bytes.begin(), palTape().bytes.begin() + long(kFrames * 144000)));
    // The file of camcorder 1 exists, because it was named in the options, but it has to stay
    // empty.
    EXPECT_EQ(std::filesystem::file_size(record1), 0u);
    State state = sim.state();
    EXPECT_EQ(state.framesRecorded, 0);
    EXPECT_GT(state.packetsReceived, 0) << "camcorder 1 heard the stream too";
}

TEST(VirtualBus, AReceiverThatLeavesItsRingFullLosesPacketsInRealTime)
{
    const OverrunCase cases[] = {
        {"real time: the slow receiver overruns its ring", true},
        {"paced by the receivers: the stream waits for it", false},
    };
    constexpr unsigned kSlowRing = 100;
    const Tape &tape = palTape();
    {
        // A ring without room for a packet cannot be made.
        CamSim sim(tapeOptions(tape));
        raw1394handle_t h = openPort();
        ASSERT_NE(h, nullptr);
        errno = 0;
        EXPECT_EQ(
            raw1394_iso_recv_init(
                h,
                [](raw1394handle_t, unsigned char *, unsigned int, unsigned char, unsigned char,
                    unsigned char, unsigned int, unsigned int) { return RAW1394_ISO_OK; },
                0, 488, 63, RAW1394_DMA_PACKET_PER_BUFFER, 16),
            -1);
        EXPECT_EQ(errno, EINVAL);
        raw1394_destroy_handle(h);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Options options = tapeOptions(tape);
        options.realtime = c.realtime;
        options.log = dir.file("camsim.log");
        CamSim sim(options);
        // The steady receiver's ring holds a quarter of the tape: packets it
        // has taken must no longer count, or it would overrun as well.
        Receiver steady(256, 63, 4000);
        Receiver slow(10, 63, kSlowRing);
        ASSERT_TRUE(steady.ok && slow.ok);
        const std::vector<Receiver *> both = {&steady, &slow};
        ASSERT_EQ(sim.command("play"), "ok");
        // Lets the stream run for a while, so that the slow receiver starts its pause from a
        // normal state with 500 packets taken.
        while (slow.packets < 500)
            ASSERT_GT(iterateReady(both, 20000), 0) << "the stream stopped";
        // Only the steady program takes packets for a while.
        auto onlySteady = [&](std::chrono::milliseconds span) {
            const auto end = std::chrono::steady_clock::now() + span;
            for (auto now = std::chrono::steady_clock::now(); now < end;
                 now = std::chrono::steady_clock::now()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
                // The remaining time is rounded down to whole milliseconds. Adding 1 keeps a rest
                // of less than that from becoming a time-out of 0, which would turn the loop into
                // busy waiting.
                if (iterateReady({&steady}, int(left.count()) + 1) < 0)
                    return false;
            }
            return true;
        };
        // The slow program lets about 80 packets gather and takes one batch
        // of 10: the double reads them all and keeps the rest in its inbox,
        // where they still take room in the ring. Then it takes nothing for
        // half a second.
        ASSERT_TRUE(onlySteady(std::chrono::milliseconds(10)));
        ASSERT_EQ(raw1394_loop_iterate(slow.handle), 0);
        ASSERT_TRUE(onlySteady(std::chrono::milliseconds(500)));
        // Marks where the slow receiver stopped: its packets from this index on were taken after
        // the pause.
        const long atResume = slow.packets;
        receiveUntilStopped(sim, both);
        // The state is taken twice. This one gives the packets sent; the one after the shutdown
        // also includes overruns that ended only because the receiver left.
        const State played = sim.state();
        raw1394_iso_shutdown(steady.handle);
        raw1394_iso_shutdown(slow.handle);
        ASSERT_TRUE(sim.waitFor([](const State &s) { return s.receivers == 0; }));
        const State state = sim.state();

        // Everything reached the steady receiver: the whole tape, in order.
        EXPECT_EQ(steady.packets, played.packetsSent);
        EXPECT_EQ(steady.dbcGaps, 0);
        EXPECT_TRUE(cycleGaps(steady).empty());
        ASSERT_EQ(steady.frames.size(), tape.frames());
        for (std::size_t i = 0; i < tape.frames(); ++i)
            EXPECT_TRUE(steady.frames[i] == tape.frame(i)) << "frame " << i;

        // The steady receiver got the whole stream, so the difference is exactly what the slow one
        // lost. The simulator's counter and the sums in its log have to give the same number.
        const long lost = steady.packets - slow.packets;
        EXPECT_EQ(state.overruns, lost) << "overruns counts the packets lost";
        // The log names each receiver with the ring it asked for.
        const std::string log = readLog(options.log);
        std::smatch match;
        const std::regex ringOfSlow(
            "client (\\d+) receives channel 63 into a ring of 100 packets of 488 bytes\n");
        ASSERT_TRUE(std::regex_search(log, match, ringOfSlow)) << log;
        const std::string slowClient = match[1];
        EXPECT_NE(log.find("into a ring of 4000 packets of 488 bytes\n"), std::string::npos) << log;
        if (!c.realtime) {
            EXPECT_EQ(lost, 0);
            EXPECT_EQ(slow.dbcGaps, 0);
            EXPECT_TRUE(slow.frames == steady.frames);
            EXPECT_EQ(log.find("overruns its ring"), std::string::npos) << log;
            continue;
        }

        EXPECT_GT(lost, long(kSlowRing));
        // The data block counter (CIP header byte 3) counts data packets
        // modulo 256: up to the last data packet the slow receiver got, its
        // jumps add up to the data packets the steady one got and it did
        // not.
        auto lastData = std::find(slow.lengths.rbegin(), slow.lengths.rend(), 488u);
        ASSERT_NE(lastData, slow.lengths.rend());
        const long upTo =
            dataPacketsUpTo(steady, slow.cycles[std::size_t(slow.lengths.rend() - lastData - 1)]);
        ASSERT_GE(upTo, slow.dataPacketsTotal);
        // The counter hides multiples of 256, so both sides are compared modulo 256. If 300 data
        // packets are missing in one run, the receiver notes 44 of them, and 300 % 256 is 44 as
        // well.
        EXPECT_EQ(long(slow.lostDataPackets.size()) % 256, (upTo - slow.dataPacketsTotal) % 256);
        // What waited when it stopped taking packets, in the simulator, the
        // socket and the double alike, was at most its ring; then packets
        // were lost, and after them it receives again.
        const std::vector<long> gaps = cycleGaps(slow);
        // The gaps are in ascending order, which lower_bound needs. The first one at or after
        // atResume is the first loss after the pause began.
        auto firstGap = std::lower_bound(gaps.begin(), gaps.end(), atResume);
        ASSERT_NE(firstGap, gaps.end()) << "nothing lost while it took nothing";
        EXPECT_LE(*firstGap - atResume, long(kSlowRing));
        // More packets than the ring can hold came after the first loss, so they cannot all have
        // been waiting since the pause.
        EXPECT_GT(slow.packets - *firstGap, long(kSlowRing)) << "it receives again";

        // One line when an overrun starts, one when it ends with the packets
        // lost; only the slow receiver overruns.
        const std::regex started(
            "client (\\d+) overruns its ring of (\\d+) packets, losing packets");
        // An overrun ends in one of three ways: the client takes packets again, stops receiving or
        // disconnects. Each of them reports its losses, so the sum over these lines must equal the
        // total.
        const std::regex ended(
            "client (\\d+) (receives again|stops receiving|disconnects), (\\d+) packets lost");
        int starts = 0, ends = 0, resumed = 0;
        long lostInLog = 0;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_match(line, match, started)) {
                ++starts;
                EXPECT_EQ(match[1], slowClient) << line;
                EXPECT_EQ(match[2], "100") << line;
            } else if (std::regex_match(line, match, ended)) {
                ++ends;
                EXPECT_EQ(match[1], slowClient) << line;
                // Adds 1 for a line that says the receiver went on and 0 for one that says it
                // left.
                resumed += match[2] == "receives again";
                lostInLog += std::stol(match[3]);
            }
        }
        EXPECT_GE(starts, 1) << log;
        EXPECT_EQ(ends, starts) << log;
        EXPECT_GE(resumed, 1) << log;
        EXPECT_EQ(lostInLog, lost) << log;
    }
}

TEST(VirtualBus, SimulatorNeverOutlivesItsTest)
{
    // Stopped by the fixture: reaped, gone.
    pid_t pid;
    {
        CamSim sim(tapeOptions(palTape()));
        pid = sim.pid();
        // Signal 0 is not delivered and only tests whether the process exists. ESRCH after the
        // block means that the process was also waited for, as a zombie would still be found.
        ASSERT_EQ(kill(pid, 0), 0);
    }
    errno = 0;
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);

    // The test process dies without cleaning up: dvcamsim sees its standard
    // input close and ends (we adopt it as subreaper to see it end).
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pidPipe[2];
    ASSERT_EQ(pipe(pidPipe), 0);
    pid_t child = fork();
    if (child == 0) {
        // The object is allocated and never deleted, and _exit runs no destructors. So nothing
        // stops the simulator in an orderly way, and only its standard input closes.
        auto *sim = new CamSim(tapeOptions(palTape()));
        pid_t simPid = sim->pid();
        [[maybe_unused]] ssize_t n = write(pidPipe[1], &simPid, sizeof simPid);
        _exit(0);
    }
    // With this copy of the write end closed, the read below returns at once with too few bytes if
    // the child dies before it has written, and does not wait for ever.
    close(pidPipe[1]);
    pid_t orphan = -1;
    ASSERT_EQ(read(pidPipe[0], &orphan, sizeof orphan), ssize_t(sizeof orphan));
    close(pidPipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Waiting for a grandchild works only because this process adopted it as subreaper. The order
    // is fixed: the child has to be gone before its orphan passes to us.
    ASSERT_EQ(waitpid(orphan, &status, 0), orphan);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Forgotten but with its input still open: the idle time-out ends it.
    setenv("VELMORA_DVCAMSIM_TIMEOUT", "1", 1);
    CamSim idle(tapeOptions(palTape()));
    unsetenv("VELMORA_DVCAMSIM_TIMEOUT");
    status = idle.waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(VirtualBus, BadSimulatorInputIsRefusedClearly)
{
    TempDir dir;
    std::string shortTape = dir.file("short.dv");
    // One whole frame and 1000 bytes more make 145000 bytes, which is no multiple of the frame
    // size. The file begins like a proper tape, so it is its length that gives it away.
    Bytes half(palTape().bytes.begin(), palTape().bytes.begin() + 144000 + 1000);
    std::ofstream(shortTape, std::ios::binary)
        .write(reinterpret_cast<const char *>(half.data()), long(half.size()));
    std::string empty = dir.file("empty.dv");
    std::ofstream(empty, std::ios::binary).flush();
    struct Case {
        std::string tape;
        std::vector<std::string> extra;
        std::string message;
    } cases[] = {
        {dir.file("missing.dv"), {}, "cannot open tape"},
        {empty, {}, "holds no DV frame"},
        {shortTape, {}, "is not a raw PAL DV file"},
        {palTape().path, {"--drop-every", "0"}, "bad value for --drop-every"},
        {palTape().path, {"--drop-rate", "2"}, "bad value for --drop-rate"},
        {palTape().path, {"--drop-every", "3", "--drop-rate", "0.1"}, "exclude each other"},
        {palTape().path, {"--frobnicate"}, "unknown option --frobnicate"},
        {palTape().path, {"--record", dir.file("no/such/dir/out.dv")}, "cannot open record file"},
        {palTape().path, {"--log", dir.file("no/such/dir/log")}, "cannot open log"},
        {palTape().path, {"--socket"}, "--socket needs a value"},
        {palTape().path, {"--replug-after", "soon"}, "bad value for --replug-after: soon"},
        {palTape().path, {"--camcorder"}, "--camcorder needs a value"},
        {palTape().path, {"--camcorder", "record=" + dir.file("out.dv")},
            "--camcorder 'record=" + dir.file("out.dv") + "': tape=FILE is required"},
        {palTape().path, {"--camcorder", "tape=" + ntscTape().path + ",loud"},
            "unknown item 'loud'"},
        {palTape().path, {"--camcorder", "tape="}, "tape needs a value"},
        {palTape().path, {"--camcorder", "tape=" + ntscTape().path + ",absent=1"},
            "absent takes no value"},
        {palTape().path, {"--camcorder", "tape=" + ntscTape().path + ",unplug-after=ten"},
            "bad number for unplug-after: ten"},
        {palTape().path, {"--camcorder", "tape=" + ntscTape().path + ",replug-after=-5"},
            "bad number for replug-after: -5"},
        {palTape().path, {"--camcorder", "tape=" + dir.file("missing2.dv")}, "cannot open tape"},
        {palTape().path, {"--camcorder", "tape=" + shortTape}, "is not a raw PAL DV file"},
        {palTape().path,
            {"--camcorder", "tape=" + ntscTape().path + ",log=" + dir.file("no/such/dir/log")},
            "cannot open log"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        Options options;
        options.tape = c.tape;
        options.extraArguments = c.extra;
        // The fixture's constructor throws when the simulator does not start, and the text of the
        // exception holds the simulator's own message. Reaching the line after the constructor is
        // therefore a failure.
        try {
            CamSim sim(options);
            ADD_FAILURE() << "dvcamsim started";
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(std::filesystem::file_size(shortTape), half.size()) << "the tape is only read";
}

struct ReadCase {
    const char *what;
    nodeid_t node;
    nodeaddr_t address;
    std::size_t length;
    int result;
    int error;
    raw1394_errcode_t errcode;
    Bytes expected;  // the first bytes read
};

TEST(VirtualBus, ReadsReachTheConfigurationRomsAndRegisters)
{
    constexpr nodeaddr_t csr = CSR_REGISTER_BASE;
    const ReadCase cases[] = {
        {"ROM header: bus info block of 4 quadlets", kCamcorder, csr + CSR_CONFIG_ROM, 4, 0, 0,
            0x00020000, {0x04}},
        {"bus information block as a block read: name, options, GUID", kCamcorder,
            csr + CSR_CONFIG_ROM + 4, 16, 0, 0, 0x00020000,
            {'1', '3', '9', '4', 0x20, 0xFF, 0x80, 0x00, 0x0A, 0x4F, 0x57, 0x00, 0x00, 0xD5, 0x00,
                0x01}},
        {"a bare node number reaches the same node", 0x0000, csr + CSR_CONFIG_ROM + 4, 4, 0, 0,
            0x00020000, {'1', '3', '9', '4'}},
        {"oMPR: S100, broadcast base 63, one plug", kCamcorder, csr + 0x900, 4, 0, 0, 0x00020000,
            {0x3F, 0x00, 0x00, 0x01}},
        {"oPCR[0]: online, broadcast on 63, 122 quadlets", kCamcorder, csr + 0x904, 4, 0, 0,
            0x00020000, {0xC0, 0x3F, 0x00, 0x7A}},
        {"iPCR[0]: online, broadcast in on 63", kCamcorder, csr + 0x984, 4, 0, 0, 0x00020000,
            {0xC0, 0x3F, 0x00, 0x00}},
        {"resource manager: every channel but 31", 0xFFC1, csr + CSR_CHANNELS_AVAILABLE_HI, 4, 0, 0,
            0x00020000, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"resource manager: all bandwidth", 0xFFC1, csr + CSR_BANDWIDTH_AVAILABLE, 4, 0, 0,
            0x00020000, {0x00, 0x00, 0x13, 0x33}},
        {"nothing there", kCamcorder, csr + 0xA00, 4, -1, EINVAL, 0x00020007, {}},
        {"the local node has no plugs", 0xFFC1, csr + 0x980, 4, -1, EINVAL, 0x00020007, {}},
        {"not whole quadlets", kCamcorder, csr + CSR_CONFIG_ROM, 3, -1, EINVAL, 0x00020006, {}},
        {"no such node", 0xFFC5, csr + CSR_CONFIG_ROM, 4, -1, EIO, -1, {}},
    };
    CamSim sim(tapeOptions(palTape()));
    raw1394handle_t h = openPort();
    ASSERT_NE(h, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer is rounded up to whole quadlets with one to spare, so a length of 3 gets two.
        // The fill pattern cannot be mistaken for one of the expected values.
        std::vector<quadlet_t> buffer((c.length + 3) / 4 + 1, 0xDEADBEEF);
        errno = 0;
        ASSERT_EQ(raw1394_read(h, c.node, c.address, c.length, buffer.data()), c.result);
        EXPECT_EQ(raw1394_get_errcode(h), c.errcode);
        // For a read that must fail, errno and the error code are the result, and the buffer is
        // not looked at.
        if (c.result < 0) {
            EXPECT_EQ(errno, c.error);
            continue;
        }
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(buffer.data());
        EXPECT_EQ(Bytes(bytes, bytes + c.expected.size()), c.expected);
    }

    // The whole ROM parses as IEEE 1212 lays it out: the CRC of each block
    // covers the quadlets its header counts.
    auto quadlet = [&](nodeaddr_t offset) {
        quadlet_t q = 0;
        EXPECT_EQ(raw1394_read(h, kCamcorder, csr + CSR_CONFIG_ROM + offset, 4, &q), 0);
        return ntohl(q);
    };
    // Computes the CRC four bits at a time, highest first, with the polynomial x^16 + x^12 + x^5 +
    // 1. From crc 0 a nibble of 1 gives sum 1 and the new value 0x1000 ^ 0x20 ^ 1 = 0x1021. Bits
    // above the sixteenth are not cleared in between, because they never enter the sum, and the
    // mask at the end removes them.
    auto crcOf = [&](nodeaddr_t offset, unsigned count) {
        std::uint32_t crc = 0;
        for (unsigned i = 0; i < count; ++i) {
            std::uint32_t data = quadlet(offset + 4 * i);
            for (int shift = 28; shift >= 0; shift -= 4) {
                std::uint32_t sum = ((crc >> 12) ^ (data >> shift)) & 0xF;
                crc = (crc << 4) ^ (sum << 12) ^ (sum << 5) ^ sum;
            }
        }
        return crc & 0xFFFF;
    };
    std::uint32_t header = quadlet(0);
    // The header's lower half is the CRC itself and bits 16 to 23 tell how many quadlets it
    // covers, beginning with the one after the header at offset 4.
    EXPECT_EQ(header & 0xFFFF, crcOf(4, header >> 16 & 0xFF));
    // The root directory follows the header quadlet and the four quadlets of the bus information
    // block: 5 * 4 = 20 bytes. Its own header has the length in the upper half and the CRC in the
    // lower.
    const nodeaddr_t root = 20;
    std::uint32_t rootHeader = quadlet(root);
    EXPECT_EQ(rootHeader & 0xFFFF, crcOf(root + 4, rootHeader >> 16));
    raw1394_destroy_handle(h);
}

TEST(VirtualBus, LocksOnThePlugRegistersChangeWhatTheCamcorderTransmits)
{
    constexpr nodeaddr_t opcr = CSR_REGISTER_BASE + 0x904;
    CamSim sim(tapeOptions(palTape()));
    raw1394handle_t h = openPort();
    ASSERT_NE(h, nullptr);
    // Takes the compare value before the new one, the reverse of raw1394_lock, and deals in host
    // byte order on both sides. The result is that of the transaction; whether the swap took place
    // is seen from old, which then equals the compare value.
    auto lock = [&](nodeaddr_t address, unsigned extcode, std::uint32_t compare, std::uint32_t swap,
                    std::uint32_t &old) {
        quadlet_t result = 0;
        int r = raw1394_lock(h, kCamcorder, address, extcode, htonl(swap), htonl(compare), &result);
        old = ntohl(result);
        return r;
    };
    std::uint32_t old = 0;
    // A compare that misses changes nothing and shows the value.
    ASSERT_EQ(lock(opcr, RAW1394_EXTCODE_COMPARE_SWAP, 0x12345678, 0, old), 0);
    EXPECT_EQ(old, 0xC03F007Au);
    // A point-to-point connection on channel 5 instead of the broadcast on
    // 63; the online bit and the payload are the device's and stay.
    ASSERT_EQ(lock(opcr, RAW1394_EXTCODE_COMPARE_SWAP, 0xC03F007A, 0x01050000, old), 0);
    EXPECT_EQ(old, 0xC03F007Au);
    EXPECT_EQ(sim.state().raw.at("opcr"), "8105007A");
    EXPECT_EQ(sim.state().raw.at("output_channel"), "5");
    // Only compare-swap, and not on the ROM.
    errno = 0;
    EXPECT_EQ(lock(opcr, RAW1394_EXTCODE_FETCH_ADD, 0, 1, old), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(raw1394_get_errcode(h), 0x00020006);
    EXPECT_EQ(
        lock(CSR_REGISTER_BASE + CSR_CONFIG_ROM, RAW1394_EXTCODE_COMPARE_SWAP, 0, 0, old), -1);
    EXPECT_EQ(raw1394_get_errcode(h), 0x00020006);

    // The tape now plays on channel 5 only.
    Receiver on5(256, 5);
    Receiver on63(256, 63);
    ASSERT_TRUE(on5.ok && on63.ok);
    ASSERT_TRUE(sim.waitFor([](const State &s) { return s.receivers == 1; }));
    ASSERT_EQ(sim.command("play"), "ok");
    ASSERT_TRUE(on5.receive(3));
    EXPECT_EQ(on5.frames[0], palTape().frame(0));
    EXPECT_EQ(on5.badHeaders, 0);
    pollfd p {raw1394_get_fd(on63.handle), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 200), 0) << "nothing on channel 63";

    // Without any connection nothing is transmitted at all.
    ASSERT_EQ(lock(opcr, RAW1394_EXTCODE_COMPARE_SWAP, 0x8105007A, 0x0005007A, old), 0);
    EXPECT_EQ(sim.state().raw.at("output_channel"), "-1");
    raw1394_destroy_handle(h);
}

TEST(VirtualBus, ChannelsAndBandwidthAreAllocatedAtTheResourceManager)
{
    CamSim sim(tapeOptions(palTape()));
    raw1394handle_t h = openPort();
    raw1394handle_t other = openPort();
    ASSERT_TRUE(h && other);
    EXPECT_EQ(raw1394_channel_modify(h, 5, RAW1394_MODIFY_ALLOC), 0);
    EXPECT_EQ(raw1394_channel_modify(other, 5, RAW1394_MODIFY_ALLOC), -1) << "taken, bus-wide";
    EXPECT_EQ(raw1394_channel_modify(h, 31, RAW1394_MODIFY_ALLOC), -1) << "the broadcast channel";
    EXPECT_EQ(raw1394_channel_modify(h, 40, RAW1394_MODIFY_FREE), -1) << "was not allocated";
    // The allocation belongs to the bus and not to the handle that made it, so another handle can
    // free the channel and then allocate it.
    EXPECT_EQ(raw1394_channel_modify(other, 5, RAW1394_MODIFY_FREE), 0);
    EXPECT_EQ(raw1394_channel_modify(other, 5, RAW1394_MODIFY_ALLOC), 0);
    EXPECT_EQ(raw1394_channel_modify(h, 64, RAW1394_MODIFY_ALLOC), -1);
    EXPECT_EQ(raw1394_bandwidth_modify(h, 5000, RAW1394_MODIFY_ALLOC), -1) << "more than there is";
    EXPECT_EQ(raw1394_bandwidth_modify(h, 100, RAW1394_MODIFY_ALLOC), 0);
    quadlet_t available = 0;
    ASSERT_EQ(raw1394_read(h, raw1394_get_irm_id(h), CSR_REGISTER_BASE + CSR_BANDWIDTH_AVAILABLE, 4,
                  &available),
        0);
    // All the bandwidth there is comes to 0x1333, which is 4915 units, so 100 allocated leave
    // 4815. The refused request for 5000 must not have taken anything.
    EXPECT_EQ(ntohl(available), 4815u);

    // Address range mappings are kept per handle; nothing else happens.
    EXPECT_EQ(
        raw1394_arm_register(h, 0xFFFFF0000900ULL, 0x100, nullptr, 1, RAW1394_ARM_READ, 0, 0), 0);
    errno = 0;
    // The first range runs from 0x900 up to 0x9FF and thus contains 0x980. An overlap is refused,
    // and a range can be removed only by its start address, which is why the next call fails too.
    EXPECT_EQ(
        raw1394_arm_register(h, 0xFFFFF0000980ULL, 4, nullptr, 2, RAW1394_ARM_READ, 0, 0), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(raw1394_arm_unregister(h, 0xFFFFF0000980ULL), -1);
    EXPECT_EQ(raw1394_arm_unregister(h, 0xFFFFF0000900ULL), 0);
    quadlet_t packet[4] = {};
    errno = 0;
    EXPECT_EQ(raw1394_start_async_send(h, 16, 16, 0, packet, 0), -1);
    EXPECT_EQ(errno, ENOSYS);
    raw1394_destroy_handle(h);
    raw1394_destroy_handle(other);
}

// A bare connection to dvcamsim that speaks its protocol directly.
class RawConnection {
public:
    explicit RawConnection(const std::string &path)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // On failure the descriptor is closed and set to -1, which tests see through fd() and
        // which the destructor skips.
        if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
            close(fd_);
            fd_ = -1;
        }
        // A simulator that stops reading fails the send instead of hanging the test.
        timeval limit {20, 0};
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    ~RawConnection()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int fd() const { return fd_; }
    Bytes message(std::uint32_t type, const std::string &payload) const
    {
        // A message is a header with type and payload length, followed by the payload. Both are
        // copied as they lie in memory, in the byte order of the machine, since the two ends run
        // on the same host.
        vbus::MessageHeader header {type, std::uint32_t(payload.size())};
        Bytes bytes(sizeof header + payload.size());
        std::memcpy(bytes.data(), &header, sizeof header);
        std::memcpy(bytes.data() + sizeof header, payload.data(), payload.size());
        return bytes;
    }
    bool send(const Bytes &bytes) const { return vbus::writeAll(fd_, bytes.data(), bytes.size()); }
    // The next message of `type`, waiting at most `limitMs` for each part.
    bool receive(std::uint32_t type, Bytes &payload, int limitMs = 20000) const
    {
        vbus::MessageHeader header {};
        // Messages of other types are read completely and dropped, as the next header starts only
        // after their payload. The time limit starts again with each message. On success payload
        // holds the wanted message; on failure its contents mean nothing.
        do {
            pollfd p {fd_, POLLIN, 0};
            if (poll(&p, 1, limitMs) <= 0 || !vbus::readAll(fd_, &header, sizeof header))
                return false;
            payload.resize(header.length);
            if (!vbus::readAll(fd_, payload.data(), payload.size()))
                return false;
        } while (header.type != type);
        return true;
    }

private:
    int fd_ = -1;
};

long residentKilobytes(pid_t pid)
{
    // VmRSS is the resident memory in kB. The name with its colon has six characters, and
    // std::stol skips the blanks that follow. A process that is gone has no such file, which gives
    // -1.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

TEST(VirtualBus, SimulatorTakesMessagesOfTheLargestSize)
{
    CamSim sim(tapeOptions(palTape()));
    RawConnection connection(sim.socketPath());
    ASSERT_GE(connection.fd(), 0);
    // A control command of 1 MiB: not a command, but a whole message that
    // must be read and answered.
    std::string command(vbus::kMaxPayload, 'x');
    ASSERT_TRUE(connection.send(connection.message(vbus::kControl, command)));
    Bytes reply;
    ASSERT_TRUE(connection.receive(vbus::kControlReply, reply)) << "no answer: the message stuck";
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 22), "error: unknown command");
    // And the connection goes on working.
    ASSERT_TRUE(connection.send(connection.message(vbus::kControl, "play")));
    ASSERT_TRUE(connection.receive(vbus::kControlReply, reply));
    EXPECT_EQ(std::string(reply.begin(), reply.end()), "ok");
}

TEST(VirtualBus, AClientThatNeverReadsItsRepliesIsNotReadFromUntilItDoes)
{
    CamSim sim(tapeOptions(palTape()));
    RawConnection flood(sim.socketPath());
    ASSERT_GE(flood.fd(), 0);
    // Measured before the flood, so that the growth below can be put down to the requests and to
    // replies that no one has read.
    const long residentBefore = residentKilobytes(sim.pid());
    // State requests without reading a reply, for as long as dvcamsim takes
    // them (each reply is a hundred times the request).
    ASSERT_EQ(fcntl(flood.fd(), F_SETFL, O_NONBLOCK), 0);
    const Bytes request = flood.message(vbus::kState, "");
    Bytes burst;
    // Many requests in one buffer keep the number of system calls low, so that the simulator is
    // under pressure for the whole two seconds.
    for (int i = 0; i < 4096; ++i)
        burst.insert(burst.end(), request.begin(), request.end());
    long sent = 0;  // bytes
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        // The socket does not block here, so a full one makes send fail, and the loop sleeps for a
        // moment and tries again. MSG_NOSIGNAL turns a closed connection into an error instead of
        // a SIGPIPE that would end the test process.
        ssize_t n = ::send(flood.fd(), burst.data(), burst.size(), MSG_NOSIGNAL);
        if (n > 0)
            sent += n;
        else
            usleep(1000);
    }
    // Another client is still served at once.
    auto start = std::chrono::steady_clock::now();
    State state = sim.state();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(state.transport, "stopped");
    const long residentAfter = residentKilobytes(sim.pid());
    // The bound is 128 MiB. A simulator that went on reading requests and piling up replies would
    // keep growing for as long as the flood lasts.
    EXPECT_LT(residentAfter - residentBefore, 128 * 1024) << "kB grown";

    // Everything sent is answered once the client reads.
    ASSERT_EQ(fcntl(flood.fd(), F_SETFL, 0), 0);
    // Finish the last request cut in the middle.
    const long partial = sent % long(request.size());
    if (partial) {
        ASSERT_TRUE(flood.send(Bytes(request.begin() + partial, request.end())));
    }
    // Rounds up, so that the request completed just above is included. If a request had 8 bytes
    // and 20 had been sent, 4 would be left over and (20 + 7) / 8 = 3 replies would be due.
    const long requests = (sent + long(request.size()) - 1) / long(request.size());
    Bytes reply;
    for (long i = 0; i < requests; ++i)
        ASSERT_TRUE(flood.receive(vbus::kStateReply, reply)) << "reply " << i << " of " << requests;
}

}  // namespace
