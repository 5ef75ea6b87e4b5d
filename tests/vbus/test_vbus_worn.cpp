// A worn tape played over the bus (dvcamsim --worn --deck --abst): a
// receiver written with the real libraw1394 API, through the double, gets
// each play of a frame damaged as WornTape's truth says for that pass, the
// tape winding by the clock, and every frame carrying the absolute track
// numbers of its place on the tape, read back by hand from the subcode.
#include "tests/support/support.h"
#include "tests/vbus/dif_receiver.h"
#include "vbus/dvcamsim/WornTape.h"
#include "vbus/dvcamsim/camsim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using vbustest::Bytes;
using vbustest::ReceivedFrame;
using vbustest::Receiver;
using velmora::camsim::CamSim;
using velmora::camsim::Options;
using velmora::camsim::State;

constexpr std::size_t kSequence = 12000;

std::size_t videoAt(int s, int v)
{
    return kSequence * std::size_t(s) + 80 * std::size_t(7 + v + v / 15);
}

std::size_t audioAt(int s, int a)
{
    return kSequence * std::size_t(s) + 80 * std::size_t(6 + 16 * a);
}

// The place of sync block k (0-5) of subcode block b (0-1) of sequence s:
// its ID0, ID1, parity byte and pack.
std::size_t syncBlockAt(int s, int b, int k)
{
    return kSequence * std::size_t(s) + 80 * std::size_t(1 + b) + 3 + 8 * std::size_t(k);
}

// The absolute track number of sequence s, read by hand: in each subcode
// block two copies of three sync blocks carry its 24-bit value (track << 1
// | blank flag), low byte first, each byte's high nibble in the low nibble
// of ID0 and its low nibble in the high nibble of ID1, whose low nibble
// numbers the sync block 0-11. -1 when the four copies disagree or a sync
// block number is wrong.
long trackOf(const Bytes &frame, int s)
{
    long track = -2;
    for (int b = 0; b < 2; ++b)
        for (int copy = 0; copy < 2; ++copy) {
            long value = 0;
            for (int i = 0; i < 3; ++i) {
                const int k = 3 * copy + i;
                const std::uint8_t *id = frame.data() + syncBlockAt(s, b, k);
                if ((id[1] & 0x0F) != 6 * b + k)
                    return -1;
                value |= long((id[0] & 0x0F) << 4 | id[1] >> 4) << (8 * i);
            }
            if ((value & 1) != 1 || (track != -2 && track != value >> 1))
                return -1;
            track = value >> 1;
        }
    return track;
}

// What a received frame must hold: the tape frame `f` with the damage the
// worn tape's truth gives (16-bit audio: FFmpeg's tapes), zeros in the
// sequences that never came, and the subcode ID parts as received once
// their track numbers and what they keep of the tape were checked.
void expectFrame(const ReceivedFrame &got, const Bytes &tape, long f, long tracksPerFrame,
    const dvcamsim::WornDamage &truth)
{
    const int sequences = int(tracksPerFrame);
    const std::size_t size = kSequence * std::size_t(sequences);
    ASSERT_EQ(got.bytes.size(), size);
    const Bytes clean(tape.begin() + long(size) * f, tape.begin() + long(size) * (f + 1));
    Bytes expected = clean;
    std::uint32_t arrived = 0;
    for (int s = 0; s < sequences; ++s) {
        if (truth.droppedSequences >> s & 1) {
            std::fill(expected.begin() + long(kSequence) * s,
                expected.begin() + long(kSequence) * (s + 1), 0);
            continue;
        }
        arrived |= 1u << s;
        for (int v = 0; v < 135; ++v)
            if (const int sta = truth.staAt(s, v))
                expected[videoAt(s, v) + 3] =
                    std::uint8_t(sta << 4 | (clean[videoAt(s, v) + 3] & 0x0F));
        for (int a = 0; a < 9; ++a)
            if (truth.audioErrorAt(s, a))
                for (std::size_t i = 8; i < 80; ++i)
                    expected[audioAt(s, a) + i] = i % 2 == 0 ? 0x80 : 0x00;
        EXPECT_EQ(trackOf(got.bytes, s), tracksPerFrame * f + s) << "sequence " << s;
        for (int b = 0; b < 2; ++b)
            for (int k = 0; k < 6; ++k) {
                const std::size_t id = syncBlockAt(s, b, k);
                EXPECT_EQ(got.bytes[id] & 0xF0, clean[id] & 0xF0) << "the half flag and tag bits";
                expected[id] = got.bytes[id];
                expected[id + 1] = got.bytes[id + 1];
            }
    }
    EXPECT_EQ(got.sequences, arrived);
    auto [a, b] = std::mismatch(got.bytes.begin(), got.bytes.end(), expected.begin());
    EXPECT_TRUE(a == got.bytes.end()) << "first difference at byte " << (a - got.bytes.begin());
}

// The tape frame a received frame came from, by the track number of its
// first sequence that arrived; -1 without one.
long frameOf(const ReceivedFrame &got, long tracksPerFrame)
{
    for (int s = 0; s < int(tracksPerFrame); ++s)
        if (got.sequences >> s & 1) {
            const long track = trackOf(got.bytes, s);
            return track < 0 ? -1 : (track - s) / tracksPerFrame;
        }
    return -1;
}

std::vector<std::string> wornLog(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("worn frame ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// Plays a 100-frame tape three times over: to the end; from where a
// rewind was stopped; and from the beginning again. The test keeps its own
// count of the plays of each frame, and every frame received must hold the
// truth of its pass.
TEST(VirtualBusWorn, EachPlayOfAFrameIsItsNextPassAndTheTapeWindsByTheClock)
{
    const Bytes tape = testsupport::ReadBytes(VBUS_DAMAGE_TAPE);
    constexpr long kFrames = 100;
    ASSERT_EQ(tape.size(), std::size_t(kFrames) * 144000);
    const dvcamsim::WornTape worn({7, 0.3, 0.1});

    testsupport::ScratchDir dir;
    Options options;
    options.tape = VBUS_DAMAGE_TAPE;
    options.worn = "7,0.3,0.1";
    options.abst = true;
    options.windSpeed = 1;  // 25 frames a second: the whole tape in 4 s
    options.log = dir / "camsim.log";
    CamSim sim(options);
    Receiver receiver;
    ASSERT_TRUE(receiver.ok);

    std::vector<int> plays(kFrames, 0);
    long wornFrames = 0;
    std::map<long, std::set<int>> damagedPasses;  // frame -> passes that were damaged
    std::set<std::pair<long, int>> damagedPlays;
    // Plays from `from` to the end and checks every frame received.
    auto playFrom = [&](long from) {
        receiver.frames.clear();
        ASSERT_EQ(sim.command("play"), "ok");
        receiver.receiveUntilStopped(sim);
        ASSERT_EQ(receiver.badPackets, 0);
        ASSERT_EQ(receiver.frames.size(), std::size_t(kFrames - from));
        for (std::size_t i = 0; i < receiver.frames.size(); ++i) {
            const long f = from + long(i);
            SCOPED_TRACE("frame " + std::to_string(f));
            ASSERT_EQ(frameOf(receiver.frames[i], 12), f) << "the track number tells the place";
            const int pass = ++plays[std::size_t(f)];
            const dvcamsim::WornDamage truth = worn.damage(f, pass, true);
            expectFrame(receiver.frames[i], tape, f, 12, truth);
            if (truth.any()) {
                ++wornFrames;
                damagedPasses[f].insert(pass);
                damagedPlays.insert({f, pass});
            }
        }
    };

    playFrom(0);
    ASSERT_EQ(sim.state().position, kFrames);

    // Rewind, watched: the position steps back by the clock; stopped once
    // it is past frame 50, the tape stays where it got to.
    ASSERT_EQ(sim.command("rewind"), "ok");
    std::vector<long> rewinding;
    State state;
    for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the rewind never got to frame 50";
        state = sim.state();
        if (state.transport != "rewinding")
            break;
        rewinding.push_back(state.position);
        if (state.position <= 50) {
            ASSERT_EQ(sim.command("stop"), "ok");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(rewinding.empty()) << "seen rewinding";
    EXPECT_TRUE(std::is_sorted(rewinding.rbegin(), rewinding.rend())) << "only backwards";
    const std::set<long> steps(rewinding.begin(), rewinding.end());
    EXPECT_GE(steps.size(), 2u) << "moves by steps, not at once";
    state = sim.state();
    EXPECT_EQ(state.transport, "stopped");
    const long stoppedAt = state.position;
    EXPECT_LE(stoppedAt, 50);
    EXPECT_LE(stoppedAt, rewinding.back());
    EXPECT_EQ(state.framesSent, kFrames) << "nothing is shown while winding";

    // Play goes on from there: those frames' second pass.
    playFrom(stoppedAt);

    // A rewind left alone reaches the beginning; then the whole tape again.
    ASSERT_EQ(sim.command("rewind"), "ok");
    ASSERT_TRUE(sim.waitFor([](const State &s) { return s.transport == "stopped"; }));
    EXPECT_EQ(sim.state().position, 0);
    playFrom(0);

    // The truth's promises, seen on the bus: some frame damaged differently
    // on two passes, and every stuck frame damaged on every pass.
    long differing = 0, stuck = 0;
    for (long f = 0; f < kFrames; ++f) {
        differing += worn.damage(f, 1, true) != worn.damage(f, 2, true);
        if (worn.stuck(f)) {
            ++stuck;
            EXPECT_EQ(damagedPasses[f].size(), std::size_t(plays[std::size_t(f)])) << "frame " << f;
        }
    }
    EXPECT_GT(differing, 10);
    EXPECT_GT(stuck, 0);
    state = sim.state();
    EXPECT_EQ(state.framesWorn, wornFrames);
    EXPECT_EQ(state.framesSent, 2 * kFrames + (kFrames - stoppedAt));

    sim.stop();
    const std::vector<std::string> log = wornLog(options.log);
    ASSERT_EQ(long(log.size()), wornFrames);
    std::set<std::pair<long, int>> logged;
    for (const auto &line : log) {
        long frame = -1;
        int pass = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "worn frame %ld pass %d:", &frame, &pass), 2) << line;
        logged.insert({frame, pass});
    }
    EXPECT_EQ(logged, damagedPlays);
}

// Track numbers on tapes of either system, each frame otherwise as the
// tape holds it; the tape file stays as it was.
TEST(VirtualBusWorn, FramesCarryTheTrackNumbersOfTheirPlace)
{
    struct Case {
        const char *tape;
        long tracksPerFrame;
    } cases[] = {{VBUS_DAMAGE_TAPE, 12}, {VBUS_NTSC_TAPE, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tape);
        const Bytes tape = testsupport::ReadBytes(c.tape);
        const std::size_t frameSize = kSequence * std::size_t(c.tracksPerFrame);
        Options options;
        options.tape = c.tape;
        options.abst = true;
        CamSim sim(options);
        Receiver receiver;
        ASSERT_TRUE(receiver.ok);
        ASSERT_EQ(sim.command("play"), "ok");
        receiver.receiveUntilStopped(sim);
        ASSERT_EQ(receiver.frames.size(), tape.size() / frameSize);
        for (std::size_t f = 0; f < receiver.frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            expectFrame(receiver.frames[f], tape, long(f), c.tracksPerFrame, {});
        }
        EXPECT_EQ(sim.state().framesWorn, 0);
        EXPECT_TRUE(testsupport::ReadBytes(c.tape) == tape);
    }
}

TEST(VirtualBusWorn, BadWornOrWindOptionsAreRefusedWithTheReason)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--worn", "7,2"},
            "bad value for --worn: the rate is a share from 0 to 1 (e.g. 0.1), not '2'"},
        {{"--worn", "seven,0.1"}, "bad value for --worn: the seed is a number from 0, not 'seven'"},
        {{"--wind-speed", "0.5"},
            "bad value for --wind-speed (a multiple of play speed, 1 to 1000): 0.5"},
        {{"--camcorder", std::string("tape=") + VBUS_NTSC_TAPE + ",worn=1/0.1/x"},
            "worn=1/0.1/x: the stuck share is a share from 0 to 1 (e.g. 0.02), not 'x'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        Options options;
        options.tape = VBUS_DAMAGE_TAPE;
        options.extraArguments = c.arguments;
        try {
            CamSim sim(options);
            ADD_FAILURE() << "dvcamsim started";
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
