// The frames of the leader and the trailer, checked the way a deck's owner
// would: the cycle written several times over into a raw DV file and read
// back by FFmpeg's own tools (ffprobe for the streams, ffmpeg for the
// decoded picture and sound), against BT.601 values and tone levels taken
// from their definitions.
#include "dvout/master/LeaderFrames.h"

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <numbers>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::Quoted;
using testsupport::RunCommand;
using testsupport::ScratchDir;

struct Case {
    const char *name;
    bool pal;
    int rate;
};

// Every system with every rate the list may have.
const Case kCases[] = {
    {"pal48", true, 48000},
    {"pal44", true, 44100},
    {"pal32", true, 32000},
    {"ntsc48", false, 48000},
    {"ntsc44", false, 44100},
    {"ntsc32", false, 32000},
};

// The cycle written `repeats` times in a row into a raw DV file.
struct Written {
    ScratchDir dir;
    testsupport::fs::path dv = dir / "cycle.dv";
    size_t cycle = 0;
};

void writeRepeated(Written &w, const leader::Frames &made, int repeats)
{
    std::vector<unsigned char> bytes;
    for (int r = 0; r < repeats; ++r) {
        for (const auto &frame : made.frames) {
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
    }
    w.cycle = made.frames.size();
    testsupport::WriteBytes(w.dv, bytes);
}

// The streams as ffprobe lists them: one map of key=value per stream.
std::vector<std::map<std::string, std::string>> probe(const testsupport::fs::path &file)
{
    const testsupport::RunResult r =
        RunCommand("ffprobe -v error -show_entries "
                   "stream=codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels "
                   "-of compact=p=0 " +
            Quoted(file));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::map<std::string, std::string>> streams;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> fields;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '|')) {
            const size_t equals = part.find('=');
            if (equals != std::string::npos) {
                fields[part.substr(0, equals)] = part.substr(equals + 1);
            }
        }
        streams.push_back(fields);
    }
    return streams;
}

// The first decoded picture in the system's own sampling (no conversion):
// the luma plane, then the two chroma planes.
struct Picture {
    int width = 720, height = 0, chromaWidth = 0, chromaHeight = 0;
    std::vector<unsigned char> bytes;
    int y(int x, int line) const { return bytes.at(static_cast<size_t>(line * width + x)); }
    int chroma(int plane, int x, int line) const
    {
        return bytes.at(static_cast<size_t>(
            width * height + plane * chromaWidth * chromaHeight + line * chromaWidth + x));
    }
};

Picture decodePicture(const testsupport::fs::path &file, bool pal)
{
    Picture p;
    p.height = pal ? 576 : 480;
    p.chromaWidth = pal ? 360 : 180;
    p.chromaHeight = pal ? 288 : 480;
    const testsupport::RunResult r = RunCommand("ffmpeg -nostdin -v error -i " + Quoted(file) +
        " -frames:v 1 -f rawvideo -pix_fmt " + (pal ? "yuv420p" : "yuv411p") + " -");
    EXPECT_EQ(r.status, 0) << r.err;
    p.bytes.assign(r.out.begin(), r.out.end());
    return p;
}

// The decoded sound, both channels, 16-bit.
struct Sound {
    std::vector<int> left, right;
};

Sound decodeSound(const testsupport::fs::path &file)
{
    const std::vector<unsigned char> bytes = testsupport::FfmpegAudio(file);
    Sound s;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        s.left.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
        s.right.push_back(static_cast<int16_t>(bytes[i + 2] | bytes[i + 3] << 8));
    }
    return s;
}

long samplesPerCycle(bool pal, int rate, size_t frames)
{
    // The nominal count of the rate, or the counts of the patterns.
    if (pal) {
        return static_cast<long>(frames) * rate / 25;
    }
    if (rate == 44100) {
        return static_cast<long>(frames) * 1470;
    }
    return static_cast<long>(frames) * rate * 1001 / 30000;
}

// Every frame whole, of the system's size, with the system flag of the
// system, in a cycle as long as the tone needs (black: the pattern of
// sample counts). Cycle lengths: 1 kHz has 40 periods in a 625/50 frame at
// every rate; in 525/60 1001 periods take 30 frames at 48 and 32 kHz, and
// 100 periods take 3 frames of 1470 samples at 44.1 kHz.
TEST(LeaderFrames, WholeFramesOfTheSystemInTheShortestCycle)
{
    struct Expect {
        int bars, black;
    };
    const Expect cycles[] = {{1, 1}, {1, 1}, {1, 1}, {30, 5}, {3, 1}, {30, 15}};
    for (size_t c = 0; c < std::size(kCases); ++c) {
        const Case &k = kCases[c];
        for (const leader::Picture picture : {leader::Picture::Bars, leader::Picture::Black}) {
            SCOPED_TRACE(
                std::string(k.name) + (picture == leader::Picture::Bars ? " bars" : " black"));
            const leader::Frames made = leader::make(picture, k.pal, k.rate);
            ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
            EXPECT_EQ(made.frames.size(),
                static_cast<size_t>(
                    picture == leader::Picture::Bars ? cycles[c].bars : cycles[c].black));
            for (const auto &frame : made.frames) {
                ASSERT_EQ(frame.size(), k.pal ? 144000u : 120000u);
                EXPECT_EQ((frame[3] & 0x80) != 0, k.pal) << "DSF in byte 3 of the header block";
            }
        }
    }
}

// A rate the DV format does not carry is taken as 48 kHz.
TEST(LeaderFrames, AnyOtherRateIsTakenAs48k)
{
    for (const bool pal : {true, false}) {
        const leader::Frames odd = leader::make(leader::Picture::Bars, pal, 22050);
        const leader::Frames usual = leader::make(leader::Picture::Bars, pal, 48000);
        ASSERT_TRUE(odd.error.isEmpty()) << odd.error.toStdString();
        EXPECT_EQ(odd.frames, usual.frames) << (pal ? "625/50" : "525/60");
    }
}

// FFmpeg sees DV video of the system and 16-bit stereo at the asked rate.
TEST(LeaderFrames, FfprobeSeesTheSystemAndTheRate)
{
    for (const Case &k : kCases) {
        SCOPED_TRACE(k.name);
        Written w;
        writeRepeated(w, leader::make(leader::Picture::Bars, k.pal, k.rate), 2);
        const auto streams = probe(w.dv);
        ASSERT_EQ(streams.size(), 2u);
        const auto &video = streams[0].at("codec_type") == "video" ? streams[0] : streams[1];
        const auto &audio = streams[0].at("codec_type") == "video" ? streams[1] : streams[0];
        EXPECT_EQ(video.at("codec_name"), "dvvideo");
        EXPECT_EQ(video.at("width"), "720");
        EXPECT_EQ(video.at("height"), k.pal ? "576" : "480");
        EXPECT_EQ(video.at("r_frame_rate"), k.pal ? "25/1" : "30000/1001");
        EXPECT_EQ(audio.at("codec_type"), "audio");
        EXPECT_EQ(audio.at("codec_name"), "pcm_s16le");
        EXPECT_EQ(audio.at("sample_rate"), std::to_string(k.rate));
        EXPECT_EQ(audio.at("channels"), "2");
    }
}

// The audio source and source control packs lie where and as FFmpeg's DV
// muxer lays them, in the first frame of a clip it wrote, for the systems
// and rates it takes (it refuses 525/60 at 44.1 and 32 kHz). An audio block
// sits at 6 + 16 b in its DIF sequence, its pack at byte 3.
TEST(LeaderFrames, AudioPacksAreAsFFmpegsMuxerLaysThem)
{
    for (const Case &k : kCases) {
        if (!k.pal && k.rate != 48000) {
            continue;
        }
        SCOPED_TRACE(k.name);
        // The first frame of FFmpeg's clip.
        std::vector<unsigned char> theirs(k.pal ? 144000 : 120000);
        std::ifstream clip(testsupport::DvFixture(k.name, 1), std::ios::binary);
        clip.read(
            reinterpret_cast<char *>(theirs.data()), static_cast<std::streamsize>(theirs.size()));
        ASSERT_EQ(clip.gcount(), static_cast<std::streamsize>(theirs.size()));
        const leader::Frames ours = leader::make(leader::Picture::Bars, k.pal, k.rate);
        ASSERT_FALSE(ours.frames.empty()) << ours.error.toStdString();
        const int sequences = k.pal ? 12 : 10;
        int compared = 0;
        for (int seq = 0; seq < sequences; ++seq) {
            for (int block = 0; block < 9; ++block) {
                const size_t at = static_cast<size_t>(seq * 12000 + (6 + 16 * block) * 80 + 3);
                const std::vector<unsigned char> a(theirs.begin() + at, theirs.begin() + at + 5);
                const std::vector<unsigned char> b(
                    ours.frames[0].begin() + at, ours.frames[0].begin() + at + 5);
                if (a[0] == 0x50 || a[0] == 0x51 || b[0] == 0x50 || b[0] == 0x51) {
                    EXPECT_EQ(a, b) << "sequence " << seq << " audio block " << block;
                    ++compared;
                }
            }
        }
        EXPECT_EQ(compared, 2 * sequences);
    }
}

// Black: luma 16 on average and chroma 128 everywhere within a code (the
// picture is the same at every rate, so it is decoded once a system); the
// sound all zero and as long as the frames' counts say.
TEST(LeaderFrames, BlackIsBlackAndSilent)
{
    for (const Case &k : kCases) {
        SCOPED_TRACE(k.name);
        Written w;
        const int repeats = 3;
        writeRepeated(w, leader::make(leader::Picture::Black, k.pal, k.rate), repeats);
        if (k.rate == 48000) {
            const Picture p = decodePicture(w.dv, k.pal);
            const size_t lumaSize = static_cast<size_t>(p.width * p.height);
            ASSERT_EQ(p.bytes.size(), lumaSize + 2 * p.chromaWidth * p.chromaHeight);
            const auto chroma = p.bytes.begin() + static_cast<long>(lumaSize);
            const double luma = std::accumulate(p.bytes.begin(), chroma, 0.0);
            EXPECT_NEAR(luma / static_cast<double>(lumaSize), 16.0, 1.0);
            const auto [least, most] = std::minmax_element(chroma, p.bytes.end());
            EXPECT_GE(*least, 127);
            EXPECT_LE(*most, 129);
        }
        const Sound s = decodeSound(w.dv);
        EXPECT_EQ(
            static_cast<long>(s.left.size()), repeats * samplesPerCycle(k.pal, k.rate, w.cycle));
        EXPECT_EQ(std::count(s.left.begin(), s.left.end(), 0), static_cast<long>(s.left.size()));
        EXPECT_EQ(std::count(s.right.begin(), s.right.end(), 0), static_cast<long>(s.right.size()));
    }
}

// Bars: at the middle of each of the eight stripes, on lines near the top,
// middle and bottom, the colour of the BT.601 75 % bars (white at 100 % in
// 625/50), within a few codes.
TEST(LeaderFrames, BarsHaveTheirColoursAtTheirMiddles)
{
    struct Ycc {
        int y, cb, cr;
    };
    // White (100 % / 75 %), yellow, cyan, green, magenta, red, blue, black.
    const Ycc pal[] = {{235, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
        {84, 184, 198}, {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
    const Ycc ntsc[] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
        {84, 184, 198}, {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
    for (const bool isPal : {true, false}) {
        SCOPED_TRACE(isPal ? "625/50" : "525/60");
        Written w;
        writeRepeated(w, leader::make(leader::Picture::Bars, isPal, 48000), 1);
        const Picture p = decodePicture(w.dv, isPal);
        ASSERT_EQ(p.bytes.size(),
            static_cast<size_t>(p.width * p.height + 2 * p.chromaWidth * p.chromaHeight));
        const int tolerance = 3;
        for (int bar = 0; bar < 8; ++bar) {
            const Ycc want = isPal ? pal[bar] : ntsc[bar];
            const int x = 45 + 90 * bar;
            const int cx = x * p.chromaWidth / p.width;
            for (const int line : {20, p.height / 2, p.height - 20}) {
                SCOPED_TRACE("bar " + std::to_string(bar) + " line " + std::to_string(line));
                const int cline = line * p.chromaHeight / p.height;
                EXPECT_NEAR(p.y(x, line), want.y, tolerance);
                EXPECT_NEAR(p.chroma(0, cx, cline), want.cb, tolerance);
                EXPECT_NEAR(p.chroma(1, cx, cline), want.cr, tolerance);
            }
        }
    }
}

// The tone: both channels alike, every sample of at least three repeats of
// the cycle within two codes of one 1 kHz sine continued across the joins,
// at -18 dBFS (625/50) or -20 dBFS (525/60) by its RMS (a full-scale sine
// is 0 dBFS). The sine is fitted to the whole decoded sound by least
// squares at exactly 1 kHz, so a wrong frequency, a jump at a join or a
// frame whose samples are out of place all leave large residues.
TEST(LeaderFrames, ToneIsOneSine1kHzAtItsLevelAcrossTheRepeats)
{
    for (const Case &k : kCases) {
        SCOPED_TRACE(k.name);
        Written w;
        const leader::Frames made = leader::make(leader::Picture::Bars, k.pal, k.rate);
        ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
        const int repeats = std::max<int>(3, static_cast<int>(12 / made.frames.size()) + 1);
        writeRepeated(w, made, repeats);
        const Sound s = decodeSound(w.dv);
        const long expected = repeats * samplesPerCycle(k.pal, k.rate, w.cycle);
        ASSERT_EQ(static_cast<long>(s.left.size()), expected);
        ASSERT_EQ(s.left, s.right);

        double sinSum = 0, cosSum = 0, squares = 0;
        const double step = 2 * std::numbers::pi * 1000.0 / k.rate;
        for (size_t n = 0; n < s.left.size(); ++n) {
            sinSum += s.left[n] * std::sin(step * static_cast<double>(n));
            cosSum += s.left[n] * std::cos(step * static_cast<double>(n));
            squares += static_cast<double>(s.left[n]) * s.left[n];
        }
        const double count = static_cast<double>(s.left.size());
        const double a = 2 * sinSum / count;
        const double b = 2 * cosSum / count;
        const double rms = std::sqrt(squares / count);
        const double level = 20 * std::log10(rms * std::numbers::sqrt2 / 32767.0);
        EXPECT_NEAR(level, k.pal ? -18.0 : -20.0, 0.5);
        int worst = 0;
        size_t worstAt = 0;
        for (size_t n = 0; n < s.left.size(); ++n) {
            const double ideal = a * std::sin(step * static_cast<double>(n)) +
                b * std::cos(step * static_cast<double>(n));
            const int off = static_cast<int>(std::lround(std::fabs(s.left[n] - ideal)));
            if (off > worst) {
                worst = off;
                worstAt = n;
            }
        }
        EXPECT_LE(worst, 2) << "at sample " << worstAt << " of " << s.left.size();
    }
}

}  // namespace
