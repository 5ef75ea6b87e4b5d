// A take of a worn tape, retaken and written back: every frame of the
// result is compared with the tape as the worn-tape model says it must come
// out of three passes (the take and two retakes), byte for byte as FFmpeg
// reads the files.
#include "capture/dv/DVieee1394Handler.h"
#include "capture/dv/Frame.h"
#include "capture/health/frame_health.h"
#include "capture/merge/merge.h"
#include "capture/retake/TakeRetake.h"
#include "capture/riff/aviseries.h"
#include "tests/support/support.h"
#include "vbus/dvcamsim/TrackNumber.h"
#include "vbus/dvcamsim/WornTape.h"
#include "vbus/dvcamsim/camsim_fixture.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

using namespace velmora::retake;
using velmora::camsim::CamSim;

namespace {

constexpr int kFrameSize = 144000;
constexpr long kTakeFrames = 220;

struct SimTransport : RetakeTransport {
    explicit SimTransport(const CamSim &sim) : sim(sim) { }
    void send(Command command) override
    {
        static const std::map<Command, const char *> names {
            {Command::FastReverse, "frew"}, {Command::Play, "play"}, {Command::Stop, "stop"}};
        EXPECT_EQ(sim.command(names.at(command)), "ok");
    }
    const CamSim &sim;
};

// A deck playing a worn tape (`worn` as --worn) and stamping track
// numbers, and a receiver on channel 63.
struct WornDeck {
    WornDeck(const char *tape, const char *worn) : sim(optionsFor(tape, worn))
    {
        receiver.setReceiveTimeout(2000);
    }
    static velmora::camsim::Options optionsFor(const char *tape, const char *worn)
    {
        velmora::camsim::Options options;
        options.tape = tape;
        options.worn = worn;
        options.deck = true;
        options.abst = true;
        return options;
    }
    CamSim sim;
    DVieee1394Handler receiver {nullptr, nullptr, 0, 63};
};

// Whether tape frame `frame` comes out of passes 1 to 3 with a block (or a
// whole DIF sequence) damaged in every one of them.
bool damagedInEveryPass(const dvcamsim::WornTape &worn, long frame)
{
    const int sequences = 12;
    for (int s = 0; s < sequences; ++s) {
        bool sequenceLostAlways = true;
        for (int pass = 1; pass <= 3; ++pass) {
            sequenceLostAlways =
                sequenceLostAlways && (worn.damage(frame, pass, true).droppedSequences >> s & 1);
        }
        if (sequenceLostAlways) {
            return true;
        }
        const auto blockAlways = [&](auto damagedIn) {
            for (int pass = 1; pass <= 3; ++pass) {
                const dvcamsim::WornDamage d = worn.damage(frame, pass, true);
                if (!(d.droppedSequences >> s & 1) && !damagedIn(d)) {
                    return false;
                }
            }
            return true;
        };
        for (int b = 0; b < 135; ++b) {
            if (blockAlways([&](const dvcamsim::WornDamage &d) { return d.staAt(s, b) != 0; })) {
                return true;
            }
        }
        for (int b = 0; b < 9; ++b) {
            if (blockAlways([&](const dvcamsim::WornDamage &d) { return d.audioErrorAt(s, b); })) {
                return true;
            }
        }
    }
    return false;
}

std::string md5Of(const std::vector<unsigned char> &bytes)
{
    return QCryptographicHash::hash(
        QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// One capture from the tape's start (its first frames: the receiver may
// begin a frame or two late) to tape frame `last` into `file` (type 2),
// written as the capture writes frames. The stream's frames before, left
// from a pass before, are passed over.
constexpr long kFirstCompared = 5;
void captureFromTapeStart(
    const CamSim &sim, DVieee1394Handler &receiver, const std::string &file, long last)
{
    AVIFileSeries series(AVIFileSeries::Type::Type2, 0, [&](int) { return file; });
    auto frame = std::make_unique<Frame>();
    ASSERT_EQ(sim.command("play"), "ok");
    ASSERT_TRUE(receiver.syncFrame());
    bool started = false;
    for (int seen = 0; seen < 5000; ++seen) {
        ASSERT_TRUE(receiver.nextFrame(frame->data));
        frame->byte_count = kFrameSize;
        markLostSequences(frame->data, kFrameSize, receiver.lastReceipt().sequencesWhole);
        const FrameHealth health = analyseFrame(frame->data, kFrameSize);
        const long at = health.absoluteTrack ? static_cast<long>(*health.absoluteTrack / 12) : -1;
        started = started || (at >= 0 && at <= kFirstCompared);
        if (started) {
            ASSERT_TRUE(series.Write(*frame).Ok());
        }
        if (started && at >= last) {
            break;
        }
    }
    ASSERT_TRUE(started) << "the tape's start never came";
    ASSERT_TRUE(series.Finish().Ok());
}

// MD5 by tape frame of each frame in `file`.
std::map<long, std::string> md5ByTapeFrame(const std::string &file)
{
    std::map<long, std::string> out;
    const std::vector<std::string> hashes = testsupport::FrameMd5s(file);
    velmora::merge::OpenedPass opened = velmora::merge::openPassFile(file);
    EXPECT_TRUE(opened.ok()) << opened.error;
    if (!opened.ok() || opened.pass->count() != hashes.size()) {
        ADD_FAILURE() << file << ": FFmpeg and the file's index disagree";
        return out;
    }
    std::vector<unsigned char> bytes(kFrameSize);
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        const int size = opened.pass->read(i, bytes.data());
        const FrameHealth health = analyseFrame(bytes.data(), size);
        if (health.absoluteTrack) {
            out[static_cast<long>(*health.absoluteTrack / 12)] = hashes[i];
        }
    }
    return out;
}

struct Scenario {
    const char *name;
    const char *worn;  // --worn
    bool stuck;        // some frames are damaged in a block on every pass
    const char *tape = RETAKE_TAPE;
    long timeCodeReset = -1;  // the tape frame where the time code starts again
};

class TakeRetakeBus : public ::testing::TestWithParam<Scenario> { };

}  // namespace

// The take is written as the capture writes it (split into files of 80
// frames, so that stretches and passes cross files). After the retakes, a frame that some
// combination of the three passes has whole equals the tape's frame byte
// for byte; the others are exactly the frames the model damages in a block
// on every pass, and the rewritten files and reports say so.
TEST_P(TakeRetakeBus, TheMergedTakeIsTheTapeWhereverSomePassHadEachBlock)
{
    const Scenario scenario = GetParam();
    WornDeck deck(scenario.tape, scenario.worn);
    const CamSim &sim = deck.sim;
    DVieee1394Handler &receiver = deck.receiver;
    ASSERT_NE(receiver.handle, nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // The take.
    std::vector<std::string> files;
    AVIFileSeries series(AVIFileSeries::Type::Type2, 80 * kFrameSize - 1, [&](int index) {
        files.push_back(dir.filePath(QString("take%1.avi").arg(index)).toStdString());
        return files.back();
    });
    std::vector<long> tapeFrameOf;
    auto frame = std::make_unique<Frame>();
    ASSERT_EQ(sim.command("play"), "ok");
    ASSERT_TRUE(receiver.syncFrame());
    while (static_cast<long>(tapeFrameOf.size()) < kTakeFrames) {
        ASSERT_TRUE(receiver.nextFrame(frame->data));
        frame->byte_count = kFrameSize;
        // As the capture writes it: lost DIF sequences marked.
        markLostSequences(frame->data, kFrameSize, receiver.lastReceipt().sequencesWhole);
        const FrameHealth health = analyseFrame(frame->data, kFrameSize);
        ASSERT_TRUE(health.absoluteTrack.has_value());
        tapeFrameOf.push_back(static_cast<long>(*health.absoluteTrack / 12));
        ASSERT_TRUE(series.Write(*frame).Ok());
    }
    ASSERT_TRUE(series.Finish().Ok());
    ASSERT_GE(files.size(), 3u);

    const TakeIndex take = indexTake(files);
    ASSERT_TRUE(take.ok()) << take.error;
    ASSERT_EQ(static_cast<long>(take.damaged.size()), kTakeFrames);
    ASSERT_GT(take.damagedFrames(), 3);
    if (scenario.timeCodeReset >= 0) {
        // The case: a stretch across the reset.
        const std::vector<Stretch> stretches = damagedStretches(take.damaged, take.places, 50);
        ASSERT_TRUE(std::any_of(stretches.begin(), stretches.end(), [&](const Stretch &stretch) {
            return stretch.first.by == Place::By::Track &&
                stretch.first.frame < scenario.timeCodeReset &&
                stretch.last.frame >= scenario.timeCodeReset;
        })) << "no damaged stretch across the reset: choose another seed";
    }

    SimTransport transport(sim);
    RetakeOptions retakeOptions;
    retakeOptions.program = "test";
    int progressCalls = 0;
    const RetakeOutcome outcome =
        retakeTake(take, receiver, transport, retakeOptions, [&](const RetakeProgress &p) {
            EXPECT_LE(p.pass, 2);
            EXPECT_LE(p.stretch, p.stretches);
            ++progressCalls;
            return true;
        });
    ASSERT_TRUE(outcome.ok()) << outcome.failure;
    EXPECT_GT(outcome.stretches, 0);
    EXPECT_GT(progressCalls, 0);
    EXPECT_TRUE(outcome.passFailures.empty()) << outcome.passFailures.front();
    EXPECT_FALSE(outcome.rewritten.empty());

    // The truth: what each frame must be.
    dvcamsim::WornOptions worn;
    std::string error;
    ASSERT_TRUE(dvcamsim::parseWornOptions(scenario.worn, ',', worn, error)) << error;
    const dvcamsim::WornTape model(worn);
    const std::vector<std::vector<unsigned char>> tape = testsupport::DvFrames(scenario.tape);
    // The result as FFmpeg reads it, and where each frame lies on the tape.
    std::vector<std::string> hashes;
    std::vector<long> resultFrames;
    for (const std::string &file : files) {
        const std::vector<std::string> h = testsupport::FrameMd5s(file);
        hashes.insert(hashes.end(), h.begin(), h.end());
        velmora::merge::OpenedPass opened = velmora::merge::openPassFile(file);
        ASSERT_TRUE(opened.ok()) << opened.error;
        std::vector<unsigned char> bytes(kFrameSize);
        for (std::size_t i = 0; i < opened.pass->count(); ++i) {
            ASSERT_EQ(opened.pass->read(i, bytes.data()), kFrameSize);
            const FrameHealth health = analyseFrame(bytes.data(), kFrameSize);
            resultFrames.push_back(health.absoluteTrack ? *health.absoluteTrack / 12 : -1);
        }
    }
    ASSERT_EQ(hashes.size(), resultFrames.size());
    // Every frame of the take is there once, in tape order; frames the take
    // lost on the bus may have come back from a retake.
    EXPECT_TRUE(std::is_sorted(resultFrames.begin(), resultFrames.end()));
    EXPECT_EQ(std::adjacent_find(resultFrames.begin(), resultFrames.end()), resultFrames.end());
    for (const long f : tapeFrameOf) {
        EXPECT_TRUE(std::binary_search(resultFrames.begin(), resultFrames.end(), f)) << f;
    }
    std::map<long, bool> takeDamaged;
    for (std::size_t i = 0; i < tapeFrameOf.size(); ++i) {
        takeDamaged[tapeFrameOf[i]] = take.damaged[i];
    }
    long expectDamaged = 0;
    for (std::size_t i = 0; i < resultFrames.size(); ++i) {
        const long f = resultFrames[i];
        ASSERT_TRUE(f >= 0 && f < static_cast<long>(tape.size())) << f;
        const auto inTake = takeDamaged.find(f);
        const bool damagedAlways =
            (inTake == takeDamaged.end() || inTake->second) && damagedInEveryPass(model, f);
        expectDamaged += damagedAlways ? 1 : 0;
        std::vector<unsigned char> bytes = tape[static_cast<std::size_t>(f)];
        dvcamsim::stampTrackNumbers(bytes.data(), bytes.size(), static_cast<uint32_t>(f * 12));
        if (damagedAlways) {
            EXPECT_NE(hashes[i], md5Of(bytes)) << "tape frame " << f;
        } else {
            EXPECT_EQ(hashes[i], md5Of(bytes)) << "tape frame " << f;
        }
    }
    EXPECT_EQ(outcome.damagedBefore, take.damagedFrames());
    EXPECT_EQ(outcome.damagedAfter, expectDamaged);
    EXPECT_EQ(expectDamaged > 0, scenario.stuck)
        << expectDamaged << " frames damaged on every pass";

    // The passes are gone; the reports name the passes and count the damage left.
    for (const auto &entry : std::filesystem::directory_iterator(dir.path().toStdString())) {
        EXPECT_EQ(entry.path().string().find(".retake-"), std::string::npos) << entry.path();
        EXPECT_EQ(entry.path().string().find(".merging-"), std::string::npos) << entry.path();
    }
    long reported = 0;
    for (const std::string &file : outcome.rewritten) {
        const std::vector<unsigned char> report = testsupport::ReadBytes(file + ".dvrescue.xml");
        const std::string text(report.begin(), report.end());
        EXPECT_NE(text.find("pass 2 is retake 1 of stretch"), std::string::npos) << file;
        EXPECT_NE(text.find("<!-- from pass"), std::string::npos) << file;
        for (std::size_t at = text.find("<dseq "); at != std::string::npos;
             at = text.find("<dseq ", at + 1)) {
            ++reported;
        }
    }
    EXPECT_EQ(reported > 0, expectDamaged > 0);
}

INSTANTIATE_TEST_SUITE_P(WornTapes, TakeRetakeBus,
    ::testing::Values(
        // Damage that comes and goes: three passes hold every frame whole.
        Scenario {"Passing", "11,0.04", false},
        // Frames damaged on every pass, in the same blocks or in moving ones.
        Scenario {"Stuck", "5,0.03,0.03", true},
        // The time code starts again inside a damaged stretch.
        Scenario {"TimeCodeReset", "2,0.04", false, RESET_TAPE, 100}),
    [](const auto &info) { return std::string(info.param.name); });

// Killed in the middle of a retake, the program leaves the take as it was:
// its file keeps every byte, and FFmpeg reads it whole. (The pass being
// captured stays beside it, under a name of its own.)
TEST(TakeRetakeKilled, TheTakeIsUnchangedAndReadable)
{
    WornDeck deck(RETAKE_TAPE, "11,0.04");
    const CamSim &sim = deck.sim;
    DVieee1394Handler &receiver = deck.receiver;
    ASSERT_NE(receiver.handle, nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("take.avi").toStdString();
    {
        AVIFileSeries series(AVIFileSeries::Type::Type1, 0, [&](int) { return file; });
        auto frame = std::make_unique<Frame>();
        ASSERT_EQ(sim.command("play"), "ok");
        ASSERT_TRUE(receiver.syncFrame());
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(receiver.nextFrame(frame->data));
            frame->byte_count = kFrameSize;
            ASSERT_TRUE(series.Write(*frame).Ok());
        }
        ASSERT_TRUE(series.Finish().Ok());
    }
    const std::vector<unsigned char> before = testsupport::ReadBytes(file);
    const TakeIndex take = indexTake({file});
    ASSERT_TRUE(take.ok()) << take.error;
    ASSERT_GT(take.damagedFrames(), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SimTransport transport(sim);
        RetakeOptions retakeOptions;
        retakeOptions.program = "test";
        retakeTake(take, receiver, transport, retakeOptions, {});
        ::_exit(0);
    }
    // Killed once the first pass is being written.
    bool passStarted = false;
    for (int waited = 0; waited < 3000 && !passStarted; ++waited) {
        for (const auto &entry : std::filesystem::directory_iterator(dir.path().toStdString())) {
            passStarted = passStarted ||
                (entry.path().string().find(".retake-") != std::string::npos &&
                    entry.file_size() > 0);
        }
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(passStarted) << "no pass was begun";
    EXPECT_TRUE(WIFSIGNALED(status));

    EXPECT_TRUE(testsupport::ReadBytes(file) == before) << "the take changed";
    EXPECT_EQ(testsupport::FrameMd5s(file).size(), 200u);
}

// vmdv2avi --merge on three captures of the tape (the take and two more
// from the tape's start, on a camcorder of its own that has played nothing
// yet) gives, frame for frame, what the retakes give: the same passes over
// each frame, merged the same way.
TEST(TakeRetakeAgainstTheTool, Vmdv2aviMergingThreeCapturesGivesWhatTheRetakesGive)
{
    constexpr const char *kWorn = "5,0.03,0.03";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto path = [&](const char *name) { return dir.filePath(name).toStdString(); };
    constexpr long kLast = 219;

    // The program's way: a take, then its retakes.
    {
        WornDeck deck(RETAKE_TAPE, kWorn);
        const CamSim &sim = deck.sim;
        DVieee1394Handler &receiver = deck.receiver;
        ASSERT_NE(receiver.handle, nullptr);
        captureFromTapeStart(sim, receiver, path("take.avi"), kLast);
        const TakeIndex take = indexTake({path("take.avi")});
        ASSERT_TRUE(take.ok()) << take.error;
        SimTransport transport(sim);
        RetakeOptions retakeOptions;
        retakeOptions.program = "test";
        const RetakeOutcome outcome = retakeTake(take, receiver, transport, retakeOptions, {});
        ASSERT_TRUE(outcome.ok()) << outcome.failure;
        ASSERT_GT(outcome.passes, 0);
    }
    // The tool's: three whole captures, rewound in between.
    {
        WornDeck deck(RETAKE_TAPE, kWorn);
        const CamSim &sim = deck.sim;
        DVieee1394Handler &receiver = deck.receiver;
        ASSERT_NE(receiver.handle, nullptr);
        for (const char *name : {"pass1.avi", "pass2.avi", "pass3.avi"}) {
            captureFromTapeStart(sim, receiver, path(name), kLast);
            ASSERT_EQ(sim.command("stop"), "ok");
            ASSERT_EQ(sim.command("rewind"), "ok");
            ASSERT_TRUE(sim.waitFor([](const velmora::camsim::State &state) {
                return state.transport == "stopped" && state.position == 0;
            }));
        }
    }
    const testsupport::RunResult merged =
        testsupport::RunCommand(std::string(VMDV2AVI) + " --merge " + path("merged.avi") + " " +
            path("pass1.avi") + " " + path("pass2.avi") + " " + path("pass3.avi"));
    ASSERT_EQ(merged.status, 0) << merged.err;

    const std::map<long, std::string> program = md5ByTapeFrame(path("take.avi"));
    const std::map<long, std::string> tool = md5ByTapeFrame(path("merged.avi"));
    ASSERT_GE(program.size(), static_cast<std::size_t>(kLast + 1 - kFirstCompared));
    for (const auto &[frame, hash] : program) {
        if (frame < kFirstCompared) {
            continue;
        }
        const auto other = tool.find(frame);
        ASSERT_NE(other, tool.end()) << "tape frame " << frame;
        EXPECT_EQ(other->second, hash) << "tape frame " << frame;
    }
}
