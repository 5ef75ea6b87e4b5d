// A worn tape, a deck's pace and absolute track numbers, without a bus: the
// truth of the worn damage (deterministic per seed, frame and pass; passes
// differ; stuck frames stay damaged, in the same or in moving blocks), its
// bytes in a frame laid out by hand, the wind by the clock, and the track
// numbers read back by hand from the subcode's ID parts.
#include "tests/vbus/dif_layout.h"
#include "vbus/dvcamsim/Camcorder.h"
#include "vbus/dvcamsim/Simulator.h"
#include "vbus/dvcamsim/TrackNumber.h"
#include "vbus/dvcamsim/WornTape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace dvcamsim;
using Bytes = std::vector<std::uint8_t>;

// Enough frames for the shares measured below to settle near their rates, with every draw fixed by
// the seeds, so the results do not vary between runs.
constexpr long kFrames = 2000;

// Where blocks are, from the layout of a DIF sequence: 150 blocks of 80
// bytes; audio block a at 6 + 16a, video block v after the audio block of
// its group of 15.
std::size_t videoAt(int s, int v)
{
    // The integer division adds one block for each audio block passed on the way. Video 14 is
    // block 21, audio 1 is block 22 and video 15 is block 23.
    return 12000 * std::size_t(s) + 80 * std::size_t(7 + v + v / 15);
}

std::size_t audioAt(int s, int a)
{
    return 12000 * std::size_t(s) + 80 * std::size_t(6 + 16 * a);
}

// The damage must depend on nothing but its inputs: asking twice, or asking a second tape built
// from the same options, gives the same answer. Otherwise a test could not work out afterwards
// what a simulated tape had done.
TEST(WornTape, TheDamageIsAFunctionOfSeedFramePassAndSystem)
{
    const WornTape worn({7, 0.3, 0.1});
    const WornTape same({7, 0.3, 0.1});
    const WornTape otherSeed({8, 0.3, 0.1});
    long differentSeed = 0, differentSystem = 0;
    for (long f = 0; f < kFrames; ++f) {
        for (int pass = 1; pass <= 3; ++pass) {
            const WornDamage d = worn.damage(f, pass, true);
            EXPECT_EQ(d, worn.damage(f, pass, true)) << "asked again, frame " << f;
            EXPECT_EQ(d, same.damage(f, pass, true)) << "another tape of the seed, frame " << f;
            // Differences are counted, not demanded frame by frame, because two seeds may well
            // agree on a frame, for example when both leave it undamaged.
            differentSeed += d != otherSeed.damage(f, pass, true);
            differentSystem += d != worn.damage(f, pass, false);
            for (const auto &hit : worn.damage(f, pass, false).video)
                EXPECT_LT(hit.sequence, 10) << "an NTSC frame has 10 sequences";
            // One bit stands for each sequence, so a 60 Hz frame with its 10 sequences may use
            // bits 0 to 9 only.
            EXPECT_LT(worn.damage(f, pass, false).droppedSequences, 1u << 10);
        }
    }
    EXPECT_GT(differentSeed, kFrames / 10);
    EXPECT_GT(differentSystem, 0);
    EXPECT_FALSE(worn.damage(5, 0, true).any()) << "passes count from 1";
    EXPECT_FALSE(WornTape().damage(5, 1, true).any()) << "a tape that is not worn";
    EXPECT_FALSE(WornTape({7, 0.0, 0.0}).damage(5, 1, true).any());
}

// Of the frames that are not stuck a share RATE is damaged on each pass, a
// different set each time; stuck frames (a share STUCK) are damaged on every
// pass, half in the same blocks, half in blocks that move on every pass.
TEST(WornTape, PassesDifferAndStuckFramesStayDamaged)
{
    const WornTape worn({42, 0.2, 0.1});
    long stuck = 0, same = 0, moving = 0;
    // Indexed by the pass number, which starts at 1; entry 0 stays empty.
    std::vector<std::set<long>> damagedOn(4);
    for (long f = 0; f < kFrames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const WornDamage first = worn.damage(f, 1, true);
        if (!worn.stuck(f)) {
            for (int pass = 1; pass <= 3; ++pass) {
                const WornDamage d = worn.damage(f, pass, true);
                EXPECT_TRUE(d.kind == WornDamage::Kind::None || d.kind == WornDamage::Kind::Pass);
                if (d.any())
                    damagedOn[std::size_t(pass)].insert(f);
            }
            continue;
        }
        ++stuck;
        if (first.kind == WornDamage::Kind::StuckSame) {
            ++same;
            // The whole damage is compared, kind and blocks alike, so a stuck frame of this kind
            // gains nothing from being read again.
            for (int pass = 2; pass <= 10; ++pass)
                EXPECT_EQ(worn.damage(f, pass, true), first) << "pass " << pass;
        } else {
            ASSERT_EQ(first.kind, WornDamage::Kind::StuckMoving);
            ++moving;
            // The first run of video blocks moves: no two passes put it at the same place.
            std::set<std::pair<int, int>> places;
            for (int pass = 1; pass <= 10; ++pass) {
                const WornDamage d = worn.damage(f, pass, true);
                ASSERT_EQ(d.kind, WornDamage::Kind::StuckMoving);
                ASSERT_FALSE(d.video.empty());
                places.insert({d.video.front().sequence, d.video.front().firstBlock});
                // Looks the same block up through staAt, so the list of hits and the lookup by
                // block have to agree.
                EXPECT_NE(d.staAt(d.video.front().sequence, d.video.front().firstBlock), 0);
            }
            EXPECT_EQ(places.size(), 10u);
        }
    }
    // Shares of 2000 draws: generous bounds around 10 % and 20 % of 1800.
    EXPECT_GT(stuck, 140);
    // 200 of the 2000 frames are expected to be stuck, with a standard deviation of about 13, so
    // 140 to 260 leaves more than four deviations on either side.
    EXPECT_LT(stuck, 260);
    EXPECT_GT(same, stuck / 4);
    EXPECT_GT(moving, stuck / 4);
    for (int pass = 1; pass <= 3; ++pass) {
        // About 1800 frames are not stuck, and a fifth of them is 360. The bounds lie 90 to either
        // side, more than five standard deviations of about 17.
        EXPECT_GT(damagedOn[std::size_t(pass)].size(), 270u) << "pass " << pass;
        EXPECT_LT(damagedOn[std::size_t(pass)].size(), 450u) << "pass " << pass;
    }
    EXPECT_NE(damagedOn[1], damagedOn[2]);
    EXPECT_NE(damagedOn[2], damagedOn[3]);
    std::vector<long> both;
    // set_intersection needs sorted ranges, which std::set provides.
    std::set_intersection(damagedOn[1].begin(), damagedOn[1].end(), damagedOn[2].begin(),
        damagedOn[2].end(), std::back_inserter(both));
    // Two independent passes share about 0.2 × 0.2 × 1800 = 72 frames, well under half of 360. If
    // the second pass reused the draw of the first, they would share nearly all of them.
    EXPECT_LT(both.size(), damagedOn[1].size() / 2) << "a pass's damage is drawn anew";
}

// Every kind of hit turns up, within the frame's blocks and sequences.
TEST(WornTape, HitsStayInsideTheFrame)
{
    const WornTape worn({3, 0.5, 0.0});
    long video = 0, audio = 0, dropped = 0;
    // The error values a hit may carry. They have to fit in four bits, since they are written into
    // the upper half of a byte.
    const std::set<int> errorSta = {2, 4, 6, 7, 10, 12, 14, 15};
    for (long f = 0; f < kFrames; ++f) {
        const WornDamage d = worn.damage(f, 1, true);
        for (const auto &hit : d.video) {
            ++video;
            EXPECT_TRUE(hit.sequence >= 0 && hit.sequence < 12);
            // A run of damaged video blocks covers at most 12 blocks and stays within the 135 of
            // its sequence, so it does not run on into the next.
            EXPECT_TRUE(hit.firstBlock >= 0 && hit.firstBlock <= hit.lastBlock &&
                hit.lastBlock < 135 && hit.lastBlock - hit.firstBlock < 12);
            EXPECT_TRUE(errorSta.count(hit.sta)) << hit.sta;
        }
        for (const auto &hit : d.audio) {
            ++audio;
            EXPECT_TRUE(hit.sequence >= 0 && hit.sequence < 12);
            EXPECT_TRUE(
                hit.firstBlock >= 0 && hit.firstBlock <= hit.lastBlock && hit.lastBlock < 9);
        }
        dropped += d.droppedSequences != 0;
        EXPECT_LT(d.droppedSequences, 1u << 12);
    }
    // Without these counts the checks above would pass on a tape that produced no hits at all.
    EXPECT_GT(video, 0);
    EXPECT_GT(audio, 0);
    EXPECT_GT(dropped, 0);
}

// The bytes of a worn frame: a frame laid out by hand (16-bit audio: no
// AAUX source pack), damaged, read back block by block against the truth.
TEST(WornTape, AppliedDamageIsWhatTheTruthSays)
{
    // With a rate of 1 each frame is damaged on its first pass, which the assertion in the loop
    // relies on.
    const WornTape worn({11, 1.0, 0.0});
    int framesChecked = 0;
    for (long f = 0; f < 40; ++f) {
        const WornDamage d = worn.damage(f, 1, true);
        ASSERT_TRUE(d.any());
        Bytes frame(144000);
        // A pattern that changes from byte to byte and from block to block: 80 bytes on, the value
        // is 48 higher (80 × 7 = 560, modulo 256), so damage written into the wrong block would
        // show. The IDs are laid over it afterwards.
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = std::uint8_t(i * 7 + 3);
        layDifBlockIds(frame.data(), true);
        // Copied before the damage goes in, since apply changes the frame in place and the
        // expected bytes are built from the undamaged ones.
        const Bytes clean = frame;
        const FrameDamage result = WornTape::apply(d, frame.data(), frame.size());
        // Dropped sequences are only handed on in the result. The frame keeps their bytes, as the
        // expected frame below makes no change for them.
        EXPECT_EQ(result.droppedSequences, d.droppedSequences);
        EXPECT_FALSE(result.changes.empty());
        Bytes expected = clean;
        for (int s = 0; s < 12; ++s) {
            // The error value goes into the upper half of the byte behind the three ID bytes, and
            // the lower half is kept: value 7 over 0x35 gives 0x75.
            for (int v = 0; v < 135; ++v)
                if (int sta = d.staAt(s, v))
                    expected[videoAt(s, v) + 3] =
                        std::uint8_t(sta << 4 | (clean[videoAt(s, v) + 3] & 0x0F));
            // The first 8 bytes of an audio block, its ID and the AAUX pack, stay as they are. The
            // 72 sample bytes become 0x80 0x00 pairs, the 16-bit code for a sample in error.
            for (int a = 0; a < 9; ++a)
                if (d.audioErrorAt(s, a))
                    for (std::size_t i = 8; i < 80; ++i)
                        expected[audioAt(s, a) + i] = i % 2 == 0 ? 0x80 : 0x00;
        }
        // Finds the first differing byte, so a failure prints one offset and not two whole frames.
        // The expected frame has the same size, as the three-argument form requires.
        auto [at, _] = std::mismatch(frame.begin(), frame.end(), expected.begin());
        EXPECT_TRUE(at == frame.end())
            << "frame " << f << ": first difference at byte " << (at - frame.begin());
        ++framesChecked;
    }
    EXPECT_EQ(framesChecked, 40);
}

// The limits are tried from both sides: the largest 64-bit seed is accepted and the next number
// refused. "nan" needs a case of its own because it compares false with both ends of a range. A
// trailing separator counts as an empty stuck share, not as one left out.
TEST(WornTape, OptionsAreReadOrRefusedWithTheReason)
{
    struct Case {
        const char *text;
        char separator;
        bool ok;
        WornOptions options;
        const char *reason;
    } cases[] = {
        {"7,0.1", ',', true, {7, 0.1, 0.0}, ""},
        {"7,0.1,0.02", ',', true, {7, 0.1, 0.02}, ""},
        {"0/1/1", '/', true, {0, 1.0, 1.0}, ""},
        {"18446744073709551615,0,0", ',', true, {18446744073709551615ULL, 0.0, 0.0}, ""},
        {"7", ',', false, {}, "needs SEED,RATE[,STUCK]"},
        {"7,0.1,0.02,1", ',', false, {}, "needs SEED,RATE[,STUCK]"},
        {"7,0.1,", ',', false, {}, "the stuck share is a share from 0 to 1"},
        {"-1,0.1", ',', false, {}, "the seed is a number from 0, not '-1'"},
        {"x,0.1", ',', false, {}, "the seed is a number from 0, not 'x'"},
        {"18446744073709551616,0.1", ',', false, {}, "the seed is a number from 0"},
        {"7,1.5", ',', false, {}, "the rate is a share from 0 to 1 (e.g. 0.1), not '1.5'"},
        {"7,-0.1", ',', false, {}, "the rate is a share from 0 to 1"},
        {"7,nan", ',', false, {}, "the rate is a share from 0 to 1"},
        {"7/0.1", ',', false, {}, "needs SEED,RATE[,STUCK]"},
        {"7,0.1", '/', false, {}, "needs SEED/RATE[/STUCK]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Filled with values no case uses, so that a refused text which had already stored its
        // seed or rate would be noticed.
        WornOptions options {99, 0.5, 0.5};
        std::string error;
        EXPECT_EQ(parseWornOptions(c.text, c.separator, options, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(options, c.options);
        } else {
            EXPECT_EQ(options, (WornOptions {99, 0.5, 0.5})) << "left as it was";
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
}

// Inside a --camcorder list the comma separates the entries, so the worn options use slashes
// there. With "worn=7,0.1" the value ends at the comma and only "7" is left, which the error
// message shows.
TEST(WornTape, CommandLinesTakeItForEachCamcorder)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: accepted
    } cases[] = {
        {{"--worn", "7,0.1,0.02", "--deck", "--abst"}, ""},
        {{"--camcorder", "tape=/b.dv,worn=7/0.1/0.02,deck,abst"}, ""},
        {{"--camcorder", "tape=/b.dv,wind-speed=2.5"}, ""},
        {{"--worn", "7"}, "bad value for --worn: needs SEED,RATE[,STUCK]"},
        {{"--worn"}, "--worn needs a value"},
        {{"--wind-speed", "0"}, "bad value for --wind-speed"},
        {{"--wind-speed", "fast"}, "bad value for --wind-speed"},
        {{"--camcorder", "tape=/b.dv,worn=7,0.1"}, "worn=7: needs SEED/RATE[/STUCK], e.g. 7/0.1"},
        {{"--camcorder", "tape=/b.dv,worn=7/2"}, "worn=7/2: the rate is a share from 0 to 1"},
        {{"--camcorder", "tape=/b.dv,deck=1"}, "deck takes no value"},
        {{"--camcorder", "tape=/b.dv,wind-speed=5000"}, "bad wind-speed"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> words = {"dvcamsim", "--socket", "/tmp/s", "--tape", "/a.dv"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        // The pointers lead into the strings of words, so words must not be changed or destroyed
        // while argv is in use.
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        Options options;
        std::string error;
        const bool ok = parseOptions(int(argv.size()), argv.data(), options, error);
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(ok, c.error.empty()) << error;
        if (!c.error.empty()) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    Options options;
    std::string error;
    std::vector<std::string> words = {"dvcamsim", "--socket", "/tmp/s", "--tape", "/a.dv", "--worn",
        "5,0.25,0.5", "--deck", "--camcorder", "tape=/b.dv,worn=6/0.5,wind-speed=3,abst"};
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    ASSERT_TRUE(parseOptions(int(argv.size()), argv.data(), options, error)) << error;
    EXPECT_TRUE(options.worn);
    EXPECT_EQ(options.wornOptions, (WornOptions {5, 0.25, 0.5}));
    // --deck gives the first camcorder the deck's wind speed, while the second takes the 3 from
    // its own list.
    EXPECT_EQ(options.windSpeed, kDeckWindSpeed);
    EXPECT_FALSE(options.trackNumbers);
    ASSERT_EQ(options.others.size(), 1u);
    EXPECT_TRUE(options.others[0].worn);
    // The stuck share left out becomes 0 and is not taken over from the 0.5 of the first
    // camcorder. In the same way, abst in the second list leaves the first without track numbers.
    EXPECT_EQ(options.others[0].wornOptions, (WornOptions {6, 0.5, 0.0}));
    EXPECT_EQ(options.others[0].windSpeed, 3.0);
    EXPECT_TRUE(options.others[0].trackNumbers);
}

// ---------------------------------------------------------------- a deck's pace

std::uint8_t command(Camcorder &camcorder, std::uint8_t opcode, std::uint8_t operand)
{
    const std::uint8_t frame[4] = {0x00, 0x20, opcode, operand};
    return camcorder.command(frame, 4)[0];
}

// The transport state as the AV/C status answer gives it: mode and state.
std::pair<int, int> transportState(Camcorder &camcorder)
{
    // A status inquiry (0x01), unlike the control command above; bytes 2 and 3 of the answer hold
    // the opcode and operand of the present state.
    const std::uint8_t frame[4] = {0x01, 0x20, 0xD0, 0x7F};
    const auto answer = camcorder.command(frame, 4);
    return {answer[2], answer[3]};
}

// At 20 times play speed a 25 frames a second tape moves 500 frames a
// second (times chosen to be exact in binary: 0.125 s is 62.5 frames).
TEST(DeckPace, WindsMoveByTheClockAndStopOrPlayWhereTheTapeIs)
{
    // Whole frames are moved and the fraction is carried to the next call. Forward, 62.5 moves 62,
    // then 0.5 + 31.25 = 31.75 moves 31, to 93. Backward, 15.625 moves 15, from 93 to 78, then
    // 0.625 + 15.625 = 16.25 moves 16, to 62. Rounding the position itself would give 77 after the
    // first of these.
    struct Step {
        const char *what;
        std::uint8_t opcode, operand;  // 0: no command, time passes
        double seconds;
        Transport transport;
        long position;
    } steps[] = {
        {"wind forward", 0xC4, 0x75, 0, Transport::Winding, 0},
        {"0.125 s", 0, 0, 0.125, Transport::Winding, 62},
        {"0.0625 s, with the half frame left over", 0, 0, 0.0625, Transport::Winding, 93},
        {"stop", 0xC4, 0x60, 0, Transport::Stopped, 93},
        {"stopped: time passes", 0, 0, 1.0, Transport::Stopped, 93},
        {"rewind", 0xC4, 0x65, 0, Transport::Rewinding, 93},
        {"0.03125 s", 0, 0, 0.03125, Transport::Rewinding, 78},
        {"0.03125 s, with 0.625 frames left over", 0, 0, 0.03125, Transport::Rewinding, 62},
        {"play", 0xC3, 0x75, 0, Transport::Playing, 62},
        {"playing: time does not move it", 0, 0, 1.0, Transport::Playing, 62},
        {"wind forward", 0xC4, 0x75, 0, Transport::Winding, 62},
        {"past the end", 0, 0, 1.0, Transport::Stopped, 200},
        {"wind forward at the end", 0xC4, 0x75, 0, Transport::Stopped, 200},
        {"rewind", 0xC4, 0x65, 0, Transport::Rewinding, 200},
        {"0.25 s", 0, 0, 0.25, Transport::Rewinding, 75},
        {"past the beginning", 0, 0, 0.5, Transport::Stopped, 0},
        {"rewind at the beginning", 0xC4, 0x65, 0, Transport::Stopped, 0},
        {"shuttle forward", 0xC3, 0x3F, 0, Transport::FastForward, 0},
        {"0.125 s", 0, 0, 0.125, Transport::FastForward, 62},
        {"shuttle back: what was left over is gone", 0xC3, 0x4F, 0, Transport::FastReverse, 62},
        {"0.0625 s", 0, 0, 0.0625, Transport::FastReverse, 31},
        {"past the beginning", 0, 0, 1.0, Transport::Stopped, 0},
    };
    Camcorder camcorder(200, false, true);
    camcorder.setWindSpeed(kDeckWindSpeed);
    std::vector<std::string> changes;
    camcorder.onTransportChange = [&](const std::string &text) { changes.push_back(text); };
    // The steps share one camcorder, so each expected position rests on the steps before it.
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.opcode)
            EXPECT_EQ(command(camcorder, s.opcode, s.operand), kAvcAccepted);
        else
            camcorder.elapse(s.seconds);
        EXPECT_EQ(camcorder.transport(), s.transport);
        EXPECT_EQ(camcorder.position(), s.position);
    }
    // Searched for by text, since the place of a report in the list depends on how many came
    // before it.
    EXPECT_NE(std::find(changes.begin(), changes.end(), "stopped position 200 (end of tape)"),
        changes.end());
    EXPECT_NE(std::find(changes.begin(), changes.end(), "rewinding position 200"), changes.end());
}

TEST(DeckPace, TheTransportStateTellsAWindAndTheShuttleShowsTheFrameUnderTheHead)
{
    Camcorder camcorder(100, false, false);  // 525/60: 29.97 frames a second
    camcorder.setWindSpeed(10.0);
    EXPECT_EQ(command(camcorder, 0xC4, 0x75), kAvcAccepted);
    EXPECT_EQ(transportState(camcorder), std::make_pair(0xC4, 0x75));
    EXPECT_FALSE(camcorder.streaming()) << "nothing is shown while winding";
    EXPECT_EQ(camcorder.nextFrame(), -1);
    // 29.97 × 10 × 0.2 = 59.94, of which 59 whole frames are moved.
    camcorder.elapse(0.2);  // 59.9 frames
    EXPECT_EQ(camcorder.position(), 59);
    EXPECT_EQ(command(camcorder, 0xC4, 0x65), kAvcAccepted);
    EXPECT_EQ(transportState(camcorder), std::make_pair(0xC4, 0x65));
    EXPECT_EQ(command(camcorder, 0xC3, 0x3F), kAvcAccepted);
    EXPECT_EQ(camcorder.nextFrame(), 59);
    EXPECT_EQ(camcorder.nextFrame(), 59) << "the clock moves the shuttle, not the stream";
    camcorder.elapse(0.1);
    // 0.1 s is 29.97 frames, so the tape moves 29, from 59 to 88. Had the 0.94 frames left over
    // from the wind been kept, it would be 30 and frame 89.
    EXPECT_EQ(camcorder.nextFrame(), 88);
    camcorder.elapse(1.0);
    EXPECT_EQ(camcorder.transport(), Transport::Stopped);
    // A wind to the end stops behind the last frame, at the frame count; the shuttle stops one
    // earlier, on a frame that can be shown.
    EXPECT_EQ(camcorder.position(), 99) << "the shuttle stops on the last frame";
}

TEST(DeckPace, WithoutItWindsJumpAsBefore)
{
    // No wind speed is set, so a wind reaches its end within the command itself and the transport
    // is already stopped when the answer comes.
    Camcorder camcorder(200, false);
    EXPECT_EQ(command(camcorder, 0xC4, 0x75), kAvcAccepted);
    EXPECT_EQ(camcorder.transport(), Transport::Stopped);
    EXPECT_EQ(camcorder.position(), 200);
    camcorder.elapse(1.0);
    EXPECT_EQ(command(camcorder, 0xC4, 0x65), kAvcAccepted);
    EXPECT_EQ(camcorder.position(), 0);
}

// ---------------------------------------------------------------- absolute track numbers

// The track number one copy holds, read by hand: three sync blocks, low
// byte first, each byte's high nibble in ID0's low nibble and its low
// nibble in ID1's high nibble; the lowest bit is the blank flag. Also
// checks the sync block numbers (0-11 over the two blocks).
long readTrack(const Bytes &frame, int s, int block, int copy, int *blankFlag)
{
    long value = 0;
    for (int k = 0; k < 3; ++k) {
        // The subcode blocks are blocks 1 and 2 of a sequence. Behind the 3 ID bytes each holds
        // six sync blocks of 8 bytes, the first three for copy 0 and the others for copy 1.
        const std::uint8_t *id =
            frame.data() + 12000 * s + 80 * (1 + block) + 3 + 8 * (3 * copy + k);
        // A wrong sync block number gives -1 and leaves blankFlag untouched, so the caller sees
        // its own starting value.
        if ((id[1] & 0x0F) != 6 * block + 3 * copy + k)
            return -1;
        // Track 684 with the flag set is 684 × 2 + 1 = 0x559. The first sync block holds 0x59,
        // with 5 in ID0 and 9 in ID1, the second 0x05 and the third 0.
        value |= long((id[0] & 0x0F) << 4 | id[1] >> 4) << (8 * k);
    }
    *blankFlag = int(value & 1);
    return value >> 1;
}

TEST(TrackNumbers, EachSequenceCarriesItsTrackInBothCopiesOfBothBlocks)
{
    struct Case {
        bool pal;
        // The number of the frame's first track: 12 tracks a frame in the 50 Hz system and 10 in
        // the 60 Hz one, so 12 × 57 is frame 57. 0x7FFF00 lies near the top of the 23 bits that
        // remain beside the flag, and its last track, 0x7FFF0B, still fits.
        std::uint32_t firstTrack;
    } cases[] = {{true, 0}, {true, 12 * 57}, {false, 10 * 3}, {true, 0x7FFF00}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.firstTrack);
        Bytes frame(c.pal ? 144000 : 120000, 0x5A);
        layDifBlockIds(frame.data(), c.pal);
        // As FFmpeg writes the ID parts: the half flag, ones, 0-5 in each block.
        for (int s = 0; s < (c.pal ? 12 : 10); ++s)
            for (int b = 0; b < 2; ++b)
                for (int k = 0; k < 6; ++k) {
                    std::uint8_t *id = frame.data() + 12000 * s + 80 * (1 + b) + 3 + 8 * k;
                    id[0] = s < (c.pal ? 6 : 5) ? 0x8F : 0x0F;
                    // Both blocks start out numbered 0 to 5, so the stamp has to renumber the
                    // second one to 6 to 11 for readTrack to accept it.
                    id[1] = std::uint8_t(0xF0 | k);
                }
        const Bytes before = frame;
        stampTrackNumbers(frame.data(), frame.size(), c.firstTrack);
        for (int s = 0; s < (c.pal ? 12 : 10); ++s) {
            for (int b = 0; b < 2; ++b)
                for (int copy = 0; copy < 2; ++copy) {
                    // Starts at a value the flag cannot have, so a read that gave up early fails
                    // the flag check as well.
                    int blankFlag = -1;
                    EXPECT_EQ(readTrack(frame, s, b, copy, &blankFlag), long(c.firstTrack) + s)
                        << "sequence " << s << " block " << b << " copy " << copy;
                    EXPECT_EQ(blankFlag, 1);
                }
        }
        // Only the ID parts changed, and of ID0 only its low nibble.
        for (std::size_t i = 0; i < frame.size(); ++i) {
            const std::size_t inSequence = i % 12000;
            // True for the two ID bytes of each sync block: bytes 80 to 239 of a sequence are the
            // subcode blocks, offsets 3 to 50 in a block are its six sync blocks, and the first
            // two of each 8 bytes are ID0 and ID1.
            const bool subcodeId = inSequence >= 80 && inSequence < 240 && (inSequence % 80) >= 3 &&
                (inSequence % 80) < 51 && (inSequence % 80 - 3) % 8 < 2;
            if (!subcodeId) {
                ASSERT_EQ(frame[i], before[i]) << "byte " << i;
            } else if ((inSequence % 80 - 3) % 8 == 0) {
                // The upper half of ID0 holds the half flag and must survive the stamp. ID1 may
                // change entirely, as it takes part of the track number and the new sync block
                // number.
                ASSERT_EQ(frame[i] & 0xF0, before[i] & 0xF0) << "byte " << i;
            }
        }
    }
}

}  // namespace
