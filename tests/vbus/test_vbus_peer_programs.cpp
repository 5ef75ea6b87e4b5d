// Programs that capture DV from a real FireWire camcorder, none of them ours,
// capture from dvcamsim through the libraw1394 double: FFmpeg's iec61883
// input device and GStreamer's dv1394src. What they write must be a run of
// the tape's frames, byte for byte (FFmpeg's frame hashes decide), and they
// must end by themselves.
#include "vbus/dvcamsim/camsim_fixture.h"
#include "vbus/dvcamsim/peer_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using velmora::camsim::CamSim;
using velmora::camsim::Options;
using velmora::camsim::State;
using namespace vbus_peers;

// Time limits for the peers: far beyond what a run takes, only so that a
// hang fails the test instead of stalling the suite.
constexpr double kPeerLimitSeconds = 90;
constexpr int kStartLimitMs = 30000;

struct TapeCase {
    const char *system;
    const char *path;
    std::size_t frameSize;
};

const TapeCase kTapes[] = {
    {"PAL", VBUS_PEER_PAL_TAPE, 144000},
    {"NTSC", VBUS_PEER_NTSC_TAPE, 120000},
};

std::string readText(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PeerPrograms : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vbuspeers.XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string file(const std::string &name) const { return dir_ + "/" + name; }

    std::map<std::string, std::string> busEnv(
        const CamSim &sim, std::map<std::string, std::string> extra = {}) const
    {
        return busEnvironment(sim.socketPath(), VBUS_LIBDIR, VBUS_SANITIZER_PRELOAD, extra);
    }

    // The frames captured in `out` are a contiguous run of the tape's, at
    // least `minimum` of them.
    void expectRunOfTape(const TapeCase &tape, const std::string &out, std::size_t minimum)
    {
        ASSERT_TRUE(std::filesystem::exists(out));
        EXPECT_EQ(std::filesystem::file_size(out) % tape.frameSize, 0u) << "whole frames only";
        std::vector<std::string> tapeHashes = frameHashes(tape.path, file("tape.log"));
        std::vector<std::string> captured = frameHashes(out, file("out.log"));
        ASSERT_FALSE(tapeHashes.empty());
        EXPECT_EQ(captured.size(), std::filesystem::file_size(out) / tape.frameSize);
        EXPECT_GE(captured.size(), minimum);
        EXPECT_GE(findRun(tapeHashes, captured), 0)
            << captured.size() << " frames captured are not a run of the tape's "
            << tapeHashes.size();
    }

    std::string dir_;
};

TEST_F(PeerPrograms, FfmpegHasTheIec61883Input)
{
    Result r = run({"ffmpeg", "-hide_banner", "-devices"}, plainEnvironment(), 60, file("devices"));
    ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
    EXPECT_NE(r.output.find("iec61883"), std::string::npos)
        << "this FFmpeg was built without libiec61883:\n"
        << r.output;
}

// FFmpeg captures the tape as played: the camcorder starts once FFmpeg
// receives, and FFmpeg ends on its own when the stream stops at the end of
// the tape. Without a broadcast connection FFmpeg must first connect to the
// camcorder's output plug (through libiec61883's CMP).
TEST_F(PeerPrograms, FfmpegIec61883CapturesTheTapeByteIdentical)
{
    struct Case {
        const TapeCase &tape;
        bool broadcast;
    } cases[] = {{kTapes[0], true}, {kTapes[1], true}, {kTapes[0], false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tape.system) + (c.broadcast ? "" : ", connected through CMP"));
        const std::size_t minimum = c.tape.frameSize == 144000 ? 75 : 89;
        // FFmpeg also ends when the stream pauses for 200 ms, which a loaded
        // machine may cause: a run cut short that way is tried again, twice
        // at most.
        for (int attempt = 1;; ++attempt) {
            Options options;
            options.tape = c.tape.path;
            options.log = file("camsim.log");
            std::filesystem::remove(options.log);
            if (!c.broadcast)
                options.extraArguments = {"--no-broadcast"};
            CamSim sim(options);
            const std::string out = file("ffmpeg.dv");
            Process ffmpeg({"ffmpeg", "-nostdin", "-hide_banner", "-y", "-f", "iec61883", "-i",
                               "auto", "-map", "0:v", "-c", "copy", "-f", "rawvideo", out},
                busEnv(sim), file("ffmpeg.log"));
            ASSERT_TRUE(ffmpeg.started());
            bool receiving =
                sim.waitFor([](const State &s) { return s.receivers > 0; }, kStartLimitMs);
            if (!receiving) {
                Result r = ffmpeg.wait(0);
                FAIL() << "FFmpeg never started receiving:\n" << r.output;
            }
            ASSERT_EQ(sim.command("play"), "ok");
            Result r = ffmpeg.wait(kPeerLimitSeconds);
            ASSERT_FALSE(r.timedOut) << r.output;
            EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.output;
            State state = sim.state();
            const std::size_t captured = std::filesystem::exists(out)
                ? std::filesystem::file_size(out) / c.tape.frameSize
                : 0;
            if (captured < minimum && attempt < 3) {
                std::fprintf(stderr, "attempt %d: %zu frames before FFmpeg ended, again\n", attempt,
                    captured);
                continue;
            }
            // Normally every frame but the last, which no following frame start
            // closes; at least three seconds, in one run.
            expectRunOfTape(c.tape, out, minimum);
            EXPECT_NE(r.output.find("No more input data available"), std::string::npos)
                << "the end of the stream ends FFmpeg:\n"
                << r.output;
            std::string log = readText(options.log);
            if (!c.broadcast) {
                EXPECT_NE(
                    log.find("lock camcorder oPCR[0] 803F007A -> 8100007A"), std::string::npos)
                    << "a point-to-point connection on channel 0:\n"
                    << log;
                EXPECT_EQ(state.raw.at("output_channel"), "-1") << "and it was broken again";
            }
            break;
        }
    }
}

// dv1394src finds the camcorder by its ROM and AV/C subunits, connects,
// starts the tape itself through AV/C and stops it again after the frames
// it was asked for.
// gst-launch reached the end of the stream and ended. dv1394src of
// GStreamer 1.22 hands out its URI without copying it: the URI query made
// when the stream starts frees it, and the element frees it again when the
// pipeline is freed, so the process may abort after the capture has ended
// (always under the address sanitizer, which the double brings along in a
// sanitizer build). That fault is the element's, not the bus's: it is let
// through only there, after everything else has been done.
bool endedAtEndOfStream(const Result &r)
{
    if (r.timedOut || r.output.find("Got EOS from element") == std::string::npos)
        return false;
    if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
        return true;
    const auto freeing = r.output.find("Freeing pipeline");
    if (freeing == std::string::npos)
        return false;
    const std::string after = r.output.substr(freeing);
    const bool doubleFree = after.find("attempting double-free") != std::string::npos ||
        after.find("free(): double free detected") != std::string::npos;
    if (doubleFree)
        std::printf("dv1394src freed its URI twice while the pipeline was freed\n");
    return doubleFree;
}

TEST_F(PeerPrograms, GstreamerDv1394srcCapturesTheTapeByteIdentical)
{
    // Only the two plugins the pipeline needs, in a registry of the test's own.
    const std::string plugins = file("plugins");
    std::filesystem::create_directory(plugins);
    for (const char *plugin : {"libgstcoreelements.so", "libgst1394.so"}) {
        std::filesystem::path from = std::filesystem::path(VBUS_GST_PLUGIN_DIR) / plugin;
        ASSERT_TRUE(std::filesystem::exists(from)) << from << " is missing";
        std::filesystem::create_symlink(from, std::filesystem::path(plugins) / plugin);
    }
    const std::map<std::string, std::string> gstEnv {
        {"GST_REGISTRY_1_0", file("registry.bin")},
        {"GST_PLUGIN_SYSTEM_PATH_1_0", plugins},
        {"GST_PLUGIN_PATH_1_0", ""},
    };
    const long kFrames = 75;
    for (const auto &tape : kTapes) {
        SCOPED_TRACE(tape.system);
        Options options;
        options.tape = tape.path;
        options.log = file("camsim.log");
        std::filesystem::remove(options.log);
        CamSim sim(options);
        const std::string out = file("gst.dv");
        Result r =
            run({"gst-launch-1.0", "dv1394src", "port=0", "num-buffers=" + std::to_string(kFrames),
                    "!", "filesink", "location=" + out},
                busEnv(sim, gstEnv), kPeerLimitSeconds, file("gst.log"));
        ASSERT_FALSE(r.timedOut) << r.output;
        EXPECT_TRUE(endedAtEndOfStream(r)) << r.status << r.output;
        expectRunOfTape(tape, out, std::size_t(kFrames));
        EXPECT_EQ(std::filesystem::file_size(out), std::size_t(kFrames) * tape.frameSize);
        State state = sim.state();
        // Asked whether the tape plays, started it, and stopped it at the end.
        ASSERT_FALSE(state.avcFrames.empty());
        EXPECT_EQ(state.avcFrames.front(), "01 FF 31 07 FF FF FF FF") << "subunit info first";
        auto sent = [&](const std::string &frame) {
            return std::find(state.avcFrames.begin(), state.avcFrames.end(), frame) !=
                state.avcFrames.end();
        };
        EXPECT_TRUE(sent("01 20 D0 7F")) << "transport state";
        EXPECT_TRUE(sent("00 20 C3 75")) << "play";
        EXPECT_TRUE(sent("00 20 C4 60")) << "stop";
        EXPECT_EQ(state.transport, "stopped");
        EXPECT_NE(readText(options.log).find("avc 00 20 C3 75 -> 09 20 C3 75"), std::string::npos);
    }
}

}  // namespace
