// vmdv2avi --merge end to end: three passes of the shared clip (a type-1
// AVI file, a type-2 AVI file and a raw DV stream, made by vmdv2avi's
// conversion), each with damage written by hand from the format's
// definition and each missing other frames, merge into the clean clip as
// FFmpeg's framemd5 sees it. Frames damaged in every pass are listed and
// reported; bad input and a failed write leave nothing behind.
#include "tests/capture/health/report_reader.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace testsupport;

namespace {

constexpr int kFrameSize = 144000;
constexpr int kSequenceSize = 12000;
constexpr int kBlockSize = 80;

std::string tool()
{
    return Quoted(Vmdv2avi());
}

// Block position of video block v (0-134) and audio block a (0-8) in a DIF
// sequence: header, 2 subcode, 3 VAUX, then nine groups of one audio and 15
// video blocks.
size_t videoBlockAt(int s, int v)
{
    return static_cast<size_t>(s * kSequenceSize + (6 + (v / 15) * 16 + 1 + v % 15) * kBlockSize);
}
size_t audioBlockAt(int s, int a)
{
    return static_cast<size_t>(s * kSequenceSize + (6 + a * 16) * kBlockSize);
}

// The absolute track number `first` + s in the ID parts of both subcode
// blocks of every sequence s (three parts, each in two of the six sync
// blocks: bit 0 the blank flag, then 23 bits of track number).
void stampTrack(std::vector<unsigned char> &frame, uint32_t first)
{
    for (int s = 0; s < 12; ++s) {
        const uint32_t number = first + static_cast<uint32_t>(s);
        const unsigned parts[3] = {
            (number & 0x7F) << 1 | 1, (number >> 7) & 0xFF, (number >> 15) & 0xFF};
        for (int b = 0; b < 2; ++b) {
            for (int k = 0; k < 6; ++k) {
                unsigned char *id =
                    frame.data() + s * kSequenceSize + (1 + b) * kBlockSize + 3 + 8 * k;
                const unsigned part = parts[k % 3];
                id[0] = static_cast<unsigned char>((id[0] & 0xF0) | part >> 4);
                id[1] = static_cast<unsigned char>((part & 0x0F) << 4 | (id[1] & 0x0F));
            }
        }
    }
}

// STA in the upper half of a video block's byte 3.
void sta(std::vector<unsigned char> &frame, int s, int v, int value)
{
    unsigned char &b = frame[videoBlockAt(s, v) + 3];
    b = static_cast<unsigned char>(value << 4 | (b & 0x0F));
}

// Every 16-bit sample of an audio block the error code 0x8000.
void audioError(std::vector<unsigned char> &frame, int s, int a)
{
    unsigned char *data = frame.data() + audioBlockAt(s, a) + 8;
    for (int i = 0; i < 72; ++i) {
        data[i] = i % 2 == 0 ? 0x80 : 0x00;
    }
}

// The clip's frames with their track numbers: tape frames 1000 on.
std::vector<std::vector<unsigned char>> cleanTape()
{
    std::vector<std::vector<unsigned char>> frames = DvFrames(DvFixture("pal48"));
    for (size_t i = 0; i < frames.size(); ++i) {
        stampTrack(frames[i], 12u * (1000u + static_cast<uint32_t>(i)));
    }
    return frames;
}

std::vector<unsigned char> join(
    const std::vector<std::vector<unsigned char>> &frames, const std::set<int> &leftOut = {})
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (leftOut.count(static_cast<int>(i)) == 0) {
            bytes.insert(bytes.end(), frames[i].begin(), frames[i].end());
        }
    }
    return bytes;
}

std::set<int> interval(int first, int end)
{
    std::set<int> s;
    for (int i = first; i < end; ++i) {
        s.insert(i);
    }
    return s;
}

std::set<int> operator+(std::set<int> a, const std::set<int> &b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// 1 or 2 by the first stream header's type ("iavs" or "vids"), 0 when neither.
int aviType(const fs::path &file)
{
    const std::vector<unsigned char> bytes = ReadBytes(file);
    const std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 4096));
    const size_t strh = head.find("strh");
    if (strh == std::string::npos || strh + 12 > head.size()) {
        return 0;
    }
    const std::string type = head.substr(strh + 8, 4);
    return type == "iavs" ? 1 : type == "vids" ? 2 : 0;
}

std::set<std::string> listing(const fs::path &dir)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string lineWith(const std::string &text, const std::string &start)
{
    const size_t at = text.find("\n" + start);
    if (at == std::string::npos) {
        return std::string();
    }
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// Three passes of the clip in `dir`: pass1.avi (type 1), pass2.avi
// (type 2), pass3.dv (raw).
//   pass 1: every frame; STA 10 in video block 3/12 of frames 5-9, the
//           error code in audio block 2/4 of frame 30;
//   pass 2: from frame 4, frames 20-24 missing; STA 7 in 4/20 of frames 5-9;
//   pass 3: frames 0-44; STA 10 in 3/12 of frames 5-9 as pass 1.
// Frames 5-9 are whole only by combining passes 1 and 2.
struct Passes {
    fs::path type1, type2, raw;
    std::vector<std::vector<unsigned char>> clean;
};

Passes makePasses(const ScratchDir &dir)
{
    Passes p;
    p.clean = cleanTape();
    auto one = p.clean;
    auto two = p.clean;
    auto three = p.clean;
    for (int f = 5; f <= 9; ++f) {
        sta(one[f], 3, 12, 10);
        sta(two[f], 4, 20, 7);
        sta(three[f], 3, 12, 10);
    }
    audioError(one[30], 2, 4);
    WriteBytes(dir / "one.dv", join(one));
    WriteBytes(dir / "two.dv", join(two, interval(0, 4) + interval(20, 25)));
    p.raw = dir / "pass3.dv";
    WriteBytes(p.raw, join(three, interval(45, 50)));
    p.type1 = dir / "pass1.avi";
    p.type2 = dir / "pass2.avi";
    EXPECT_EQ(
        RunCommand(tool() + " --type 1 " + Quoted(dir / "one.dv") + " " + Quoted(p.type1)).status,
        0);
    EXPECT_EQ(
        RunCommand(tool() + " --type 2 " + Quoted(dir / "two.dv") + " " + Quoted(p.type2)).status,
        0);
    fs::remove(dir / "one.dv");
    fs::remove(dir / "two.dv");
    return p;
}

}  // namespace

TEST(Vmdv2aviMerge, ThreePassesOfEveryKindGiveTheCleanClip)
{
    ScratchDir dir;
    const Passes p = makePasses(dir);
    const fs::path clean = dir / "clean.dv";
    WriteBytes(clean, join(p.clean));
    const std::vector<std::string> cleanHashes = VideoFrameHashes(clean);
    ASSERT_EQ(cleanHashes.size(), 50u);
    const std::vector<unsigned char> passBytes[] = {
        ReadBytes(p.type1), ReadBytes(p.type2), ReadBytes(p.raw)};

    struct Case {
        const char *what;
        std::vector<fs::path> passes;
        const char *options;
        int type;
    };
    const Case cases[] = {
        {"type-1 AVI first", {p.type1, p.type2, p.raw}, "", 1},
        {"type-2 AVI first", {p.type2, p.raw, p.type1}, "", 2},
        {"raw DV first", {p.raw, p.type1, p.type2}, "", 2},
        {"raw DV first, type asked for", {p.raw, p.type2, p.type1}, "--type 1 ", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir / "merged.avi";
        std::string command = tool() + " " + c.options + "--merge " + Quoted(out);
        for (const fs::path &pass : c.passes) {
            command += " " + Quoted(pass);
        }
        const std::set<std::string> before = listing(dir.Path());
        const RunResult r = RunCommand(command);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(VideoFrameHashes(out), cleanHashes);
        EXPECT_EQ(aviType(out), c.type);
        // The output and its report, nothing else (no temporary file).
        std::set<std::string> expected = before;
        expected.insert("merged.avi");
        expected.insert("merged.avi.dvrescue.xml");
        EXPECT_EQ(listing(dir.Path()), expected);

        EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            out.string() + ": merged 3 passes, type " + std::to_string(c.type) +
                ": 136 frames in, 50 frames out");
        EXPECT_EQ(lineWith(r.out, "  whole in some pass:"), "  whole in some pass: 45");
        EXPECT_EQ(lineWith(r.out, "  made whole"), "  made whole from several passes: 5");
        EXPECT_EQ(lineWith(r.out, "  still damaged:"), "  still damaged: 0");
        // Pass 2 lacks 0-3 and 20-24, pass 3 lacks 45-49.
        EXPECT_EQ(lineWith(r.out, "  in only some passes:"), "  in only some passes: 14");
        EXPECT_EQ(lineWith(r.out, "  lined up"), "  lined up by track number, line-up problems: 0");
        EXPECT_NE(r.out.find("\n" + out.string() + ".dvrescue.xml: DVRescue report of 50 frames\n"),
            std::string::npos);

        const reportxml::Document doc = reportxml::parseFile(out.string() + ".dvrescue.xml");
        ASSERT_TRUE(doc.ok) << doc.error;
        const reportxml::Element *media = doc.root.first("media");
        ASSERT_NE(media, nullptr);
        const auto groups = media->all("frames");
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0]->number("count"), 50);
        EXPECT_TRUE(reportxml::framesOf(doc.root).empty());

        // The passes are as they were.
        EXPECT_EQ(FirstDifference(ReadBytes(p.type1), passBytes[0]), -1);
        EXPECT_EQ(FirstDifference(ReadBytes(p.type2), passBytes[1]), -1);
        EXPECT_EQ(FirstDifference(ReadBytes(p.raw), passBytes[2]), -1);
        fs::remove(out);
        fs::remove(out.string() + ".dvrescue.xml");
    }
}

// Frames 10-21 damaged in video block 1/1 of both passes: the first ten
// are listed with their time codes and track numbers, then a count; the
// report has each of them.
TEST(Vmdv2aviMerge, ListsAndReportsTheFramesStillDamaged)
{
    ScratchDir dir;
    auto one = cleanTape();
    auto two = one;
    for (int f = 10; f <= 21; ++f) {
        sta(one[f], 1, 1, 10);
        sta(two[f], 1, 1, 12);
        sta(two[f], 7, 100, 12);  // pass 2 is the more damaged: pass 1's block stays
    }
    WriteBytes(dir / "a.dv", join(one));
    WriteBytes(dir / "b.dv", join(two));
    const fs::path out = dir / "m.avi";
    const RunResult r = RunCommand(tool() + " --merge " + Quoted(out) + " " + Quoted(dir / "a.dv") +
        " " + Quoted(dir / "b.dv"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lineWith(r.out, "  still damaged:"), "  still damaged: 12");
    EXPECT_EQ(lineWith(r.out, "  made whole"), "  made whole from several passes: 0");
    std::string expected = "  frames still damaged (video and audio blocks as sequence/block):\n";
    for (int f = 10; f < 20; ++f) {
        // The clip starts at 10:20:30:04.
        const int frames = 4 + f;
        char line[128];
        std::snprintf(line, sizeof line,
            "    tape frame %d (10:20:%02d:%02d) track %d: video 1/1\n", 1000 + f, 30 + frames / 25,
            frames % 25, 12 * (1000 + f));
        expected += line;
    }
    expected += "    and 2 more\n";
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;

    // The damaged frames are pass 1's copies: STA 10 in 1/1 only.
    const fs::path expectedFile = dir / "expected.dv";
    WriteBytes(expectedFile, join(one));
    EXPECT_EQ(VideoFrameHashes(out), VideoFrameHashes(expectedFile));

    const reportxml::Document doc = reportxml::parseFile(out.string() + ".dvrescue.xml");
    ASSERT_TRUE(doc.ok) << doc.error;
    const auto frames = reportxml::framesOf(doc.root);
    ASSERT_EQ(frames.size(), 12u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i]->number("n"), static_cast<long long>(10 + i));
        EXPECT_EQ(frames[i]->number("abst"), 12 * (1010 + static_cast<long long>(i)));
        const auto sequences = frames[i]->all("dseq");
        ASSERT_EQ(sequences.size(), 1u);
        EXPECT_EQ(sequences[0]->attr("n"), "1");
    }
}

TEST(Vmdv2aviMerge, BadInputIsRefusedAndNothingIsWritten)
{
    ScratchDir dir;
    const Passes p = makePasses(dir);
    const fs::path ntsc = dir / "ntsc.dv";
    WriteBytes(ntsc, ReadBytes(DvFixture("ntsc48")));
    const fs::path text = dir / "notes.txt";
    WriteBytes(text, std::vector<unsigned char>(200000, 'x'));
    fs::create_hard_link(p.raw, dir / "other-name.dv");
    const fs::path reportNamed = dir / "out.avi.dvrescue.xml";
    fs::copy_file(p.raw, reportNamed);
    const fs::path missing = dir / "missing.dv";

    struct Case {
        const char *what;
        std::string arguments;
        int status;
        std::string error;
    };
    const std::string out = Quoted(dir / "out.avi");
    const std::string d = dir.Path().string();
    const Case cases[] = {
        {"one pass", "--merge " + out + " " + Quoted(p.raw), 2,
            "vmdv2avi: --merge takes OUTPUT.avi and at least two passes\n"},
        {"a missing pass", "--merge " + out + " " + Quoted(p.raw) + " " + Quoted(missing), 1,
            "vmdv2avi: " + d + "/missing.dv: cannot open: No such file or directory\n"},
        {"a pass that is not DV", "--merge " + out + " " + Quoted(p.raw) + " " + Quoted(text), 1,
            "vmdv2avi: " + d + "/notes.txt: not a DV file ("},
        {"passes of different systems",
            "--merge " + out + " " + Quoted(p.type1) + " " + Quoted(ntsc), 1,
            "vmdv2avi: " + d + "/ntsc.dv: 525/60, but " + d +
                "/pass1.avi is 625/50: the passes must be of one system\n"},
        {"the output is a pass",
            "--merge " + Quoted(p.raw) + " " + Quoted(p.type1) + " " + Quoted(p.raw), 1,
            "vmdv2avi: " + d + "/pass3.dv: is a pass, not overwritten\n"},
        {"the output is another name of a pass",
            "--merge " + Quoted(dir / "other-name.dv") + " " + Quoted(p.type1) + " " +
                Quoted(p.raw),
            1, "vmdv2avi: " + d + "/other-name.dv: is a pass, not overwritten\n"},
        {"the report's name is a pass",
            "--merge " + out + " " + Quoted(p.type1) + " " + Quoted(reportNamed), 1,
            "vmdv2avi: " + d + "/out.avi.dvrescue.xml: is a pass, not overwritten\n"},
        {"--split with --merge",
            "--split 1 --merge " + out + " " + Quoted(p.type1) + " " + Quoted(p.raw), 2,
            "vmdv2avi: --merge takes no other option but --type\n"},
    };
    const std::set<std::string> before = listing(dir.Path());
    const std::vector<unsigned char> rawBytes = ReadBytes(p.raw);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = RunCommand(tool() + " " + c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listing(dir.Path()), before);
        EXPECT_EQ(FirstDifference(ReadBytes(p.raw), rawBytes), -1);
    }
}

// A write that fails (a file size limit here) ends the merge with a message
// and leaves neither the output nor any temporary file.
TEST(Vmdv2aviMerge, FailedWriteLeavesNothing)
{
    ScratchDir dir;
    const Passes p = makePasses(dir);
    const std::set<std::string> before = listing(dir.Path());
    const RunResult r = RunCommand("prlimit --fsize=3000000 " + tool() + " --merge " +
        Quoted(dir / "out.avi") + " " + Quoted(p.type1) + " " + Quoted(p.raw));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("(File too large)"), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir.Path()), before);
}

TEST(Vmdv2aviMerge, Usage)
{
    const RunResult help = RunCommand(tool() + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("\n       vmdv2avi [--type 1|2] --merge OUTPUT.avi PASS1 PASS2 ...\n"),
        std::string::npos);
    EXPECT_NE(help.out.find("\n  --merge     "), std::string::npos);
}
