// The conversion tool: splitting and naming, standard input, and input that
// ends early or is not DV (a clear message, exit status 1, and every frame
// read so far in completed files); the tape-health report of --report, read
// back with Qt's XML stream reader, for files with damage made by hand.
#include "tests/capture/health/dv_frame_builder.h"
#include "tests/capture/health/report_reader.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sys/stat.h>

using namespace testsupport;

namespace {

// The result starts the shell command lines below, so the path is quoted here once and the callers
// append options, pipes and redirections as plain text.
std::string tool()
{
    return Quoted(Vmdv2avi());
}

// Gives a longer stream by repeating a clip of whole frames; with times 0 the result is empty.
// Both DV systems are constant in frame size, so copies laid end to end are again a valid run of
// frames.
std::vector<unsigned char> repeat(const std::vector<unsigned char> &bytes, int times)
{
    std::vector<unsigned char> out;
    for (int i = 0; i < times; ++i) {
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// Returns the text before each newline and drops a tail that has none: "a\nb" gives just "a". A
// tool that forgot the final newline therefore shows up as a missing line in the count check of
// the split test.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    return out;
}

// The first vector is taken by value, so the caller's own stays unchanged and the same vector may
// be passed for both parameters.
template <class T> std::vector<T> concat(std::vector<T> a, const std::vector<T> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Replaces from left to right; from must not be empty, because an empty string is found at each
// position and the loop would not end.
std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    // The search goes on behind the inserted text. The quote escaping further down replaces ' by a
    // string that itself contains ', and searching that again would never finish.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Asks ffprobe for the sample rate of the first audio stream. The exit status is not looked at:
// when ffprobe prints nothing, the result is empty and differs from the rate a test expects.
std::string audioRate(const fs::path &file)
{
    const RunResult r = RunCommand(
        "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 " +
        Quoted(file));
    // Keeps the first output line; without a newline find gives npos and substr returns the whole
    // output.
    return r.out.substr(0, r.out.find('\n'));
}

}  // namespace

// --split 1 means more than 10,000,000 frame bytes per file: 70 frames of
// 625/50, 84 of 525/60. Input from standard input.
TEST(Vmdv2avi, SplitsIntoNumberedFilesAndPrintsOneLineEach)
{
    // The frame counts follow from the limit: 69 frames of 144000 bytes are 9,936,000, still below
    // it, and the 70th makes 10,080,000. For 525/60, 83 frames of 120000 bytes are 9,960,000 and
    // the 84th passes the limit. Four copies of the 50-frame clip give 200 = 70 + 70 + 60, and
    // four of the 60-frame clip give 240 = 84 + 84 + 72.
    struct Case {
        const char *stream;
        int type;
        std::vector<int> frames;
    };
    const Case cases[] = {
        {"pal48", 2, {70, 70, 60}}, {"pal48", 1, {70, 70, 60}}, {"ntsc48", 2, {84, 84, 72}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stream) + " type " + std::to_string(c.type));
        // A new directory for each case, so that a file left by the case before cannot satisfy the
        // checks for existing files.
        ScratchDir dir;
        const fs::path input = dir / "in.dv";
        WriteBytes(input, repeat(ReadBytes(DvFixture(c.stream)), 4));
        // A shell pipeline ends with the status of its last command, so the status checked below
        // is the tool's and not that of cat.
        const RunResult r = RunCommand("cat " + Quoted(input) + " | " + tool() +
            " --split 1 --type " + std::to_string(c.type) + " - " + Quoted(dir / "take.avi"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> names = {"take.avi", "take-001.avi", "take-002.avi"};
        const std::vector<std::string> printed = lines(r.out);
        // This has to stop the test on a mismatch, since the loop below indexes printed by the
        // expected names.
        ASSERT_EQ(printed.size(), names.size()) << r.out;
        std::vector<std::string> hashes;
        for (size_t i = 0; i < names.size(); ++i) {
            const fs::path file = dir / names[i];
            // The byte count is compared with the size on disk after the tool has ended, so a
            // number printed before the headers and index were complete would be wrong here.
            const std::string line = (dir / names[i]).string() + ": " +
                std::to_string(c.frames[i]) + " frames, " + std::to_string(fs::file_size(file)) +
                " bytes";
            EXPECT_EQ(printed[i], line);
            hashes = concat(hashes, VideoFrameHashes(file));
        }
        EXPECT_FALSE(fs::exists(dir / "take-003.avi"));
        // The hashes of the three files in a row must equal those of the input, which shows that
        // no frame is lost, doubled or moved where one file ends and the next begins.
        EXPECT_EQ(hashes, VideoFrameHashes(input));
    }
}

// Each type-2 file takes its audio rate from its own first frame.
TEST(Vmdv2avi, EachFileTakesTheAudioRateOfItsFirstFrame)
{
    ScratchDir dir;
    const fs::path input = dir / "mixed.dv";
    // The 48 kHz clip has 50 frames and the first file takes 70, so m.avi goes 20 frames into the
    // 32 kHz clip and m-001.avi begins inside it. The change of rate itself does not start a new
    // file.
    WriteBytes(input, concat(ReadBytes(DvFixture("pal48")), ReadBytes(DvFixture("pal32"))));
    const RunResult r =
        RunCommand(tool() + " --split 1 " + Quoted(input) + " " + Quoted(dir / "m.avi"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(audioRate(dir / "m.avi"), "48000");
    EXPECT_EQ(audioRate(dir / "m-001.avi"), "32000");
}

// Input that ends inside a frame or stops being DV: the message names the
// problem, the status is 1, and the frames before it are in a complete file.
TEST(Vmdv2avi, BadInputEndsWithMessageAndKeepsEarlierFrames)
{
    const std::vector<unsigned char> pal = ReadBytes(DvFixture("pal48"));
    const std::vector<unsigned char> ntsc = ReadBytes(DvFixture("ntsc48"));
    // Cuts at whole frames of 144000 bytes; n must not be larger than the clip's 50 frames, or the
    // end iterator would lie past the data.
    auto firstFrames = [&](int n) {
        return std::vector<unsigned char>(pal.begin(), pal.begin() + 144000 * n);
    };
    auto withBadBlock = [&] {
        std::vector<unsigned char> bytes = firstFrames(4);
        // The offset is frame 3, DIF sequence 5 (12000 bytes each), block 40 (80 bytes each), the
        // same three numbers that the expected message names. Frame 3 is complete in length, so
        // the error must come from its content.
        bytes[3 * 144000 + 5 * 12000 + 80 * 40] = 0x00;  // a video block ID now says "header"
        return bytes;
    };
    struct Case {
        const char *what;
        std::vector<unsigned char> input;
        int framesKept;
        const char *message;
    };
    // The byte positions are the whole frames before the problem: 10 * 144000 = 1440000, 3 *
    // 144000 = 432000 and 2 * 144000 = 288000. The three-byte input comes from a 625/50 clip, yet
    // the message measures it against 120000, the frame size of 525/60. The messages are regular
    // expressions, hence the escaped parentheses.
    const Case cases[] = {
        {"truncated last frame",
            concat(firstFrames(10), std::vector<unsigned char>(pal.begin(), pal.begin() + 50000)),
            10, "at byte 1440000 \\(frame 10\\): truncated last frame: 50000 of 144000 bytes"},
        {"a frame with a wrong block ID", withBadBlock(), 3,
            "at byte 432000 \\(frame 3\\): not a DV stream: block 40 of DIF sequence 5 has the ID 00 .*"},
        {"the video system changes",
            concat(firstFrames(2), std::vector<unsigned char>(ntsc.begin(), ntsc.begin() + 120000)),
            2, "at byte 288000 \\(frame 2\\): the video system changes from 625/50 to 525/60"},
        {"text instead of DV", std::vector<unsigned char>(300000, 'x'), 0,
            "at byte 0 \\(frame 0\\): not a DV stream: .*"},
        {"a few bytes", std::vector<unsigned char>(pal.begin(), pal.begin() + 3), 0,
            "at byte 0 \\(frame 0\\): truncated last frame: 3 of 120000 bytes"},
        {"empty input", {}, 0, "no DV frames"},
    };
    for (const Case &c : cases) {
        for (int type : {1, 2}) {
            SCOPED_TRACE(std::string(c.what) + ", type " + std::to_string(type));
            ScratchDir dir;
            const fs::path input = dir / "in.dv";
            WriteBytes(input, c.input);
            const fs::path avi = dir / "out.avi";
            const RunResult r = RunCommand(tool() + " --type " + std::to_string(type) + " " +
                Quoted(input) + " " + Quoted(avi));
            EXPECT_EQ(r.status, 1);
            const std::string expected = "vmdv2avi: " + input.string() + ": " + c.message + "\n";
            // regex_match needs the whole of standard error to match, so an extra line fails the
            // test. In this grammar a dot does not match a newline, which keeps the messages
            // ending in .* to a single line.
            EXPECT_TRUE(std::regex_match(r.err, std::regex(expected))) << r.err;
            // When the first frame is already bad, the output file must not be created at all, not
            // even as an empty AVI, and no result line is printed.
            if (c.framesKept == 0) {
                EXPECT_FALSE(fs::exists(avi));
                EXPECT_EQ(r.out, "");
                continue;
            }
            EXPECT_EQ(r.out,
                avi.string() + ": " + std::to_string(c.framesKept) + " frames, " +
                    std::to_string(fs::file_size(avi)) + " bytes\n");
            std::vector<std::string> sourceHashes = VideoFrameHashes(DvFixture("pal48"));
            // The clip has 50 hashes; shortening the list to framesKept leaves those of the frames
            // before the problem, for example the first 3 for the wrong block ID.
            sourceHashes.resize(c.framesKept);
            EXPECT_EQ(VideoFrameHashes(avi), sourceHashes);
            // Decodes the file to the end and throws the result away. At this log level ffmpeg
            // prints errors alone, so empty standard error means that it found nothing to complain
            // about in the container or the streams.
            const RunResult check =
                RunCommand("ffmpeg -nostdin -v error -i " + Quoted(avi) + " -f null -");
            EXPECT_EQ(check.err, "");
        }
    }
}

TEST(Vmdv2avi, CommandLineAndOutputErrors)
{
    struct Case {
        std::string args;
        int status;
        // In these patterns [^]* matches any characters, newlines included, and so covers the
        // usage text of several lines that follows the first message.
        const char *errPattern;
    };
    const std::string dv = Quoted(DvFixture("pal48"));
    // Status 2 is for a command line that cannot be used, status 1 for a conversion that failed.
    // The line number in riff.cpp is left open, so that edits there do not break the test.
    // /dev/full can be opened, but writing to it fails with "No space left on device".
    const Case cases[] = {
        {"", 2, "usage: vmdv2avi [^]*"},
        {"--type 3 " + dv + " x.avi", 2, "vmdv2avi: bad value for --type: '3'\n[^]*"},
        {"--split -1 " + dv + " x.avi", 2, "vmdv2avi: bad value for --split: '-1'\n[^]*"},
        {"--frobnicate " + dv + " x.avi", 2, "vmdv2avi: unknown option '--frobnicate'\n[^]*"},
        {dv + " /nonexistent-velmora-dir/x.avi", 1,
            "vmdv2avi: /nonexistent-velmora-dir/x.avi: exception in riff\\.cpp, line [0-9]+: function returned -1 "
            "\\(No such file or directory\\)\n"},
        // A full disk: the write fails, and so does the attempt to complete.
        {dv + " /dev/full", 1,
            "vmdv2avi: /dev/full: exception in riff\\.cpp, line [0-9]+: function returned -1 "
            "\\(No space left on device\\)\nvmdv2avi: /dev/full could not be completed: [^]*"},
        {"/nonexistent-velmora-dir/in.dv x.avi", 1,
            "vmdv2avi: cannot open /nonexistent-velmora-dir/in.dv: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = RunCommand(tool() + " " + c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.errPattern))) << r.err;
    }
    const RunResult help = RunCommand(tool() + " --help");
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 can match at the very start alone, so this is a test
    // that the help begins with the usage line.
    EXPECT_EQ(
        help.out.rfind("usage: vmdv2avi [--type 1|2] [--split N] INPUT.dv OUTPUT.avi\n", 0), 0u);
    EXPECT_NE(help.out.find("\n       vmdv2avi --report INPUT [REPORT.xml]\n"), std::string::npos);
    EXPECT_NE(help.out.find("\n  --report    "), std::string::npos);
}

// An output name that leads to the input (the same name, another name of the
// same file, or a split file's name) is refused: the input stays as it was,
// and the files written before it are complete.
TEST(Vmdv2avi, NeverOverwritesItsInput)
{
    struct Case {
        const char *what;
        const char *inputName;
        const char *arguments;  // {in} stands for the input's path, {dir} for the directory
        const char *refused;
        int framesKept;  // in D/take.avi, 0 when no file is written
    };
    // With standard input the tool is given no input name, so the file behind the redirection has
    // to be recognised. In the last case 100 frames are split after 70: take.avi is finished
    // first, and the refusal comes when the next name, take-001.avi, turns out to be the input.
    const Case cases[] = {
        {"output named like the input", "clip.dv", "{in} {in}", "clip.dv", 0},
        {"output through a symbolic link", "clip.dv", "{in} {dir}/link.dv", "link.dv", 0},
        {"input read from standard input", "clip.dv", "- {in} <{in}", "clip.dv", 0},
        {"a split file's name", "take-001.avi", "--split 1 {in} {dir}/take.avi", "take-001.avi",
            70},
    };
    const std::vector<unsigned char> source =
        repeat(ReadBytes(DvFixture("pal48")), 2);  // 100 frames
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const fs::path input = dir / c.inputName;
        WriteBytes(input, source);
        // The link is made in each case, though just the second one writes through it.
        fs::create_symlink(input, dir / "link.dv");
        const std::string arguments =
            replaceAll(replaceAll(c.arguments, "{in}", Quoted(input)), "{dir}", Quoted(dir.Path()));
        const RunResult r = RunCommand(tool() + " " + arguments);
        EXPECT_EQ(r.status, 1);
        // The message names the output as it was asked for: for the symbolic link that is link.dv,
        // not the clip.dv it leads to.
        EXPECT_EQ(r.err,
            "vmdv2avi: " + (dir / c.refused).string() + ": is the input file, not overwritten\n");
        EXPECT_EQ(FirstDifference(ReadBytes(input), source), -1) << "the input was changed";
        if (c.framesKept > 0) {
            const fs::path first = dir / "take.avi";
            EXPECT_EQ(r.out,
                first.string() + ": " + std::to_string(c.framesKept) + " frames, " +
                    std::to_string(fs::file_size(first)) + " bytes\n");
            // The input still holds its 100 frames after the refusal, checked above, so it can
            // serve as the reference for the 70 frames in the first file.
            std::vector<std::string> hashes = VideoFrameHashes(input);
            hashes.resize(c.framesKept);
            EXPECT_EQ(VideoFrameHashes(first), hashes);
        } else {
            EXPECT_EQ(r.out, "");
        }
    }
}

// A file size limit and a full disk end the conversion with a message and
// exit status 1 (never with SIGXFSZ), and every file written, the one that
// failed included, reads with the frames that fit, in order.
TEST(Vmdv2avi, SizeLimitAndFullDiskLeaveReadableFiles)
{
    const std::vector<unsigned char> pal = ReadBytes(DvFixture("pal48"));
    std::vector<std::string> hashes = VideoFrameHashes(DvFixture("pal48"));
    // Four copies are 200 frames or 28,800,000 bytes, more than the 25 MiB (26,214,400 bytes) of
    // the small disk and far more than the size limit of 3,000,000, so neither run can finish.
    const int copies = 4;
    std::vector<std::string> sourceHashes;
    for (int i = 0; i < copies; ++i) {
        sourceHashes.insert(sourceHashes.end(), hashes.begin(), hashes.end());
    }
    // Tries whether this system lets an ordinary user create a user and mount namespace, which the
    // small tmpfs needs; some kernels and containers forbid it.
    const bool canMount = RunCommand("unshare -Urm true").status == 0;
    struct Case {
        const char *what;
        const char *split;
        const char *run;  // runs COMMAND writing into directory OUT
        const char *reason;
        int files;
    };
    // A limit of 3,000,000 bytes leaves room for at most 20 frames in one file. On the tmpfs two
    // files of 70 frames fit, and the third fails partway. That mount vanishes with its namespace,
    // so the files are copied to OUT.kept before the shell ends, and s carries the tool's status
    // past mkdir and cp.
    const Case cases[] = {
        {"size limit", "0", "prlimit --fsize=3000000 sh -c 'COMMAND'", "File too large", 1},
        {"full disk", "1",
            "unshare -Urm sh -c 'mount -t tmpfs -o size=25m none OUT && COMMAND; s=$?; "
            "mkdir OUT.kept && cp OUT/* OUT.kept/; exit $s'",
            "No space left on device", 3},
    };
    for (const Case &c : cases) {
        for (int type : {1, 2}) {
            SCOPED_TRACE(std::string(c.what) + ", type " + std::to_string(type));
            if (std::string(c.what) == "full disk" && !canMount) {
                // A skip leaves the whole test, not just this round of the loop. The size limit
                // case must stay first in the table so that it has run for both types by then.
                GTEST_SKIP() << "no mount namespace for a small tmpfs here";
            }
            ScratchDir dir;
            const fs::path input = dir / "in.dv";
            WriteBytes(input, repeat(pal, copies));
            const fs::path out = dir / "out";
            fs::create_directories(out);
            const std::string command = tool() + " --type " + std::to_string(type) + " --split " +
                c.split + " " + Quoted(input) + " " + Quoted(out / "cap.avi");
            // The command goes inside the single quotes of sh -c, so each ' in it becomes '\'':
            // close the quotes, add an escaped quote, open them again.
            std::string line = replaceAll(c.run, "COMMAND", replaceAll(command, "'", "'\\''"));
            line = replaceAll(line, "OUT", Quoted(out));
            const RunResult r = RunCommand(line);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(std::string("(") + c.reason + ")"), std::string::npos) << r.err;
            // For the full disk the directory itself is empty again once the namespace is gone,
            // and the copies are what can be checked. The size limit run makes no copies and is
            // read in place.
            const fs::path kept = fs::exists(dir / "out.kept") ? dir / "out.kept" : out;
            std::vector<std::string> read;
            for (int i = 0; i < c.files; ++i) {
                // The fixed "00" before the number is right for fewer than ten further files; the
                // cases here have at most two.
                const std::string name = i == 0 ? "cap.avi" : "cap-00" + std::to_string(i) + ".avi";
                SCOPED_TRACE(name);
                ASSERT_TRUE(fs::exists(kept / name));
                const RunResult check =
                    RunCommand("ffmpeg -nostdin -v error -i " + Quoted(kept / name) + " -f null -");
                EXPECT_EQ(check.err, "");
                read = concat(read, VideoFrameHashes(kept / name));
            }
            EXPECT_FALSE(fs::exists(kept / ("cap-00" + std::to_string(c.files) + ".avi")));
            // The lower bound keeps the comparison below from passing on an empty or nearly empty
            // list, and the upper bound shows that the run really was cut short. What remains must
            // be the beginning of the source, without gaps.
            EXPECT_GT(read.size(), 5u);
            EXPECT_LT(read.size(), sourceHashes.size());
            EXPECT_TRUE(std::equal(read.begin(), read.end(), sourceHashes.begin()));
        }
    }
}

// --recover finds the whole frames of a file of either type by their chunks:
// an intact file comes back byte for byte, a file whose first 64 KiB were
// zeroed (headers and the first frame) gives every later frame, a file cut
// off mid-frame gives the frames before the cut.
TEST(Vmdv2avi, RecoverFindsEveryWholeFrame)
{
    const fs::path source = DvFixture("pal48");
    const std::vector<std::string> sourceHashes = VideoFrameHashes(source);
    const int n = static_cast<int>(sourceHashes.size());
    for (int type : {1, 2}) {
        SCOPED_TRACE("type " + std::to_string(type));
        ScratchDir dir;
        const fs::path intact = dir / "intact.avi";
        ASSERT_EQ(RunCommand(tool() + " --type " + std::to_string(type) + " " + Quoted(source) +
                      " " + Quoted(intact))
                      .status,
            0);
        const std::vector<unsigned char> bytes = ReadBytes(intact);
        // Takes off what follows the frame data. For type 2 this grows by 32 bytes a frame: 8 + 32
        // * 50 = 1608 for this clip. The cut below is made 70000 bytes before this point, less
        // than a frame of 144000, so it falls inside the last frame and spares the 49 before it.
        const size_t lastFrameEnd = type == 1 ? bytes.size() - 376 : bytes.size() - 8 - 32 * n;

        std::vector<unsigned char> zeroed = bytes;
        // 65536 bytes reach into frame 0 but not to its end, so frame 1 is the first whole one and
        // 49 of the 50 frames are expected.
        std::fill(zeroed.begin(), zeroed.begin() + 65536, 0);
        struct Case {
            const char *what;
            std::vector<unsigned char> broken;
            int first;  // first and last source frame expected back
            // This is one past the final frame, as with iterators: the intact file has 0 and n,
            // which gives 50 - 0 = 50 frames.
            int last;
            int cutOff;
        } const cases[] = {
            {"intact", bytes, 0, n, 0},
            {"first 64 KiB zeroed", zeroed, 1, n, 0},
            {"cut mid-frame",
                std::vector<unsigned char>(bytes.begin(), bytes.begin() + lastFrameEnd - 70000), 0,
                n - 1, 1},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const fs::path broken = dir / "broken.avi";
            // The three cases share this name, so the later runs also show that an existing output
            // file is replaced.
            const fs::path out = dir / "out.avi";
            WriteBytes(broken, c.broken);
            const RunResult r =
                RunCommand(tool() + " --recover " + Quoted(broken) + " " + Quoted(out));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const int found = c.last - c.first;
            EXPECT_EQ(r.out,
                broken.string() + ": " + std::to_string(found) + " whole frames found, " +
                    std::to_string(c.cutOff) + " cut off\n" + out.string() + ": " +
                    std::to_string(found) + " frames, " + std::to_string(fs::file_size(out)) +
                    " bytes\n");
            EXPECT_EQ(VideoFrameHashes(out),
                std::vector<std::string>(
                    sourceHashes.begin() + c.first, sourceHashes.begin() + c.last));
            const RunResult check =
                RunCommand("ffmpeg -nostdin -v error -i " + Quoted(out) + " -f null -");
            EXPECT_EQ(check.err, "");
            // No --type is passed to --recover, so equality for both types means that the type is
            // taken from the broken file. Bytes are compared for the intact file alone, as the
            // others come back with fewer frames.
            if (std::string(c.what) == "intact") {
                EXPECT_EQ(FirstDifference(ReadBytes(out), bytes), -1);
            }
        }
    }
}

TEST(Vmdv2avi, RecoverRefusesWhatItCannotUse)
{
    ScratchDir dir;
    const fs::path text = dir / "text.avi";
    // AVI stream chunks have names that begin with two digits, such as 00dc, so a file full of the
    // digit 0 resembles the start of a chunk at each byte without containing one.
    WriteBytes(text, std::vector<unsigned char>(300000, '0'));
    RunResult r = RunCommand(tool() + " --recover " + Quoted(text) + " " + Quoted(dir / "o.avi"));
    EXPECT_EQ(r.status, 1);
    // The count line is printed even when nothing is found; the error on standard error and the
    // status tell that no file was made.
    EXPECT_EQ(r.out, text.string() + ": 0 whole frames found, 0 cut off\n");
    EXPECT_EQ(r.err, "vmdv2avi: " + text.string() + ": no DV frames found\n");
    EXPECT_FALSE(fs::exists(dir / "o.avi"));

    // Combining the two options is an error in the command line, hence status 2 and not 1.
    r = RunCommand(tool() + " --recover --type 1 " + Quoted(text) + " " + Quoted(dir / "o.avi"));
    EXPECT_EQ(r.status, 2);
    r = RunCommand(
        tool() + " --recover " + Quoted(dir / "missing.avi") + " " + Quoted(dir / "o.avi"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos);

    // The output is never the input.
    const fs::path avi = dir / "t.avi";
    ASSERT_EQ(RunCommand(tool() + " " + Quoted(DvFixture("pal48")) + " " + Quoted(avi)).status, 0);
    const auto before = ReadBytes(avi);
    r = RunCommand(tool() + " --recover " + Quoted(avi) + " " + Quoted(avi));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is the input file, not overwritten"), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(avi), before);
}

// ---- --report ----

namespace {

// 30 frames of 625/50 made by hand: time code 10:00:00:00 on, video
// concealed in frames 5 and 6, audio error blocks in frame 12, and a time
// code that jumps five frames ahead at frame 20.
std::vector<std::vector<unsigned char>> damagedTape()
{
    // The frames stay separate so that the position test can compare each damaged one with the
    // bytes of the file; joined() makes the stream out of them.
    std::vector<std::vector<unsigned char>> frames;
    for (int i = 0; i < 30; ++i) {
        // Frame 19 has 10:00:00:19, and frame 20 gets tc 25, which is 10:00:01:00 at 25 frames a
        // second. The sequence number below runs on without a jump, 20 % 12 = 8, so the break is
        // in the time code alone.
        const int tc = i < 20 ? i : i + 5;
        dvbuild::DvFrameBuilder frame(true);
        frame.timeCode(10, 0, tc / 25, tc % 25).sequenceNumber(i % 12);
        if (i == 5 || i == 6) {
            // The runs of 8 and 3 blocks add up to the 11 that the report test expects as n; the 3
            // of the second run are its n_even.
            frame.staRun(1, 8, 10).staRun(2, 3, 10);
        }
        if (i == 12) {
            frame.audioErrorBlock(0, 0).audioErrorBlock(3, 1);
        }
        frames.push_back(frame.bytes());
    }
    return frames;
}

std::vector<unsigned char> joined(const std::vector<std::vector<unsigned char>> &frames)
{
    std::vector<unsigned char> bytes;
    for (const auto &frame : frames) {
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// The expected summary for damagedTape(), to be changed together with it. Frames 5 and 6 are
// neighbours with the same damage and share one line, so four damaged frames give three lines. The
// text ends in a newline, so callers can append the report line directly.
std::string damagedSummary(const std::string &name)
{
    return name +
        ": 30 frames, 4 damaged (2 concealed video, 1 audio error, 1 time code or date break)\n"
        "  frames 5-6 (10:00:00:05-10:00:00:06): concealed video\n"
        "  frame 12 (10:00:00:12): audio error\n"
        "  frame 20 (10:00:01:00): time code or date break\n";
}

// Without a media element the result is a static empty one, so a bad report fails in the
// comparisons instead of through a null pointer. Otherwise the reference points into doc, which
// must live as long as it is used.
const reportxml::Element &mediaOf(const reportxml::Document &doc)
{
    static const reportxml::Element none;
    const reportxml::Element *m = doc.root.first("media");
    return m ? *m : none;
}

}  // namespace

// A clean clip, raw and in AVI files of both types: the summary says so, and
// the report holds its group and counts only.
TEST(Vmdv2avi, ReportOfCleanFiles)
{
    for (const char *kind : {"pal48", "ntsc48"}) {
        const bool pal = std::string(kind) == "pal48";
        ScratchDir dir;
        const fs::path raw = dir / "clip.dv";
        WriteBytes(raw, ReadBytes(DvFixture(kind)));
        const fs::path type1 = dir / "clip1.avi";
        const fs::path type2 = dir / "clip2.avi";
        ASSERT_EQ(RunCommand(tool() + " --type 1 " + Quoted(raw) + " " + Quoted(type1)).status, 0);
        ASSERT_EQ(RunCommand(tool() + " --type 2 " + Quoted(raw) + " " + Quoted(type2)).status, 0);
        const int frames = pal ? 50 : 60;
        for (const fs::path &input : {raw, type1, type2}) {
            SCOPED_TRACE(input.string());
            const RunResult r = RunCommand(tool() + " --report " + Quoted(input));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            // Without a second argument the report is named after the input with its extension
            // kept, so clip.dv and clip1.avi have separate reports.
            const std::string report = input.string() + ".dvrescue.xml";
            EXPECT_EQ(r.out,
                input.string() + ": " + std::to_string(frames) + " frames, 0 damaged\n" + report +
                    ": DVRescue report of " + std::to_string(frames) + " frames\n");
            const reportxml::Document doc = reportxml::parseFile(report);
            ASSERT_TRUE(doc.ok) << doc.error;
            // Stops the test here, because the next line follows the pointer.
            ASSERT_NE(doc.root.first("creator"), nullptr);
            EXPECT_NE(doc.root.first("creator")->first("program"), nullptr);
            const reportxml::Element &m = mediaOf(doc);
            EXPECT_EQ(m.attr("ref"), input.string());
            EXPECT_EQ(m.attr("format"), input == raw ? "DV" : "AVI");
            EXPECT_EQ(m.attr("size"), std::to_string(fs::file_size(input)));
            // A clip whose format stays the same from start to end gives a single group, which
            // holds the format and the frame count.
            const auto groups = m.all("frames");
            ASSERT_EQ(groups.size(), 1u);
            EXPECT_EQ(groups[0]->number("count"), frames);
            EXPECT_EQ(groups[0]->attr("size"), pal ? "720x576" : "720x480");
            EXPECT_EQ(groups[0]->attr("video_rate"), pal ? "25" : "30000/1001");
            EXPECT_EQ(groups[0]->attr("chroma_subsampling"), pal ? "4:2:0" : "4:1:1");
            // The end time is frames divided by rate: 50 / 25 = 2 seconds, and 60 * 1001 / 30000 =
            // 2.002 seconds.
            EXPECT_EQ(groups[0]->attr("end_pts"), pal ? "00:00:02.000000" : "00:00:02.002000");
            EXPECT_TRUE(reportxml::framesOf(doc.root).empty());
        }
    }
}

// Damaged frames, raw and in AVI files of both types: the summary names
// them with their time codes, the report gives each at its byte position
// in the file.
TEST(Vmdv2avi, ReportNamesDamagedFramesAtTheirPositions)
{
    ScratchDir dir;
    const auto frames = damagedTape();
    const fs::path raw = dir / "tape.dv";
    WriteBytes(raw, joined(frames));
    const fs::path type1 = dir / "tape1.avi";
    const fs::path type2 = dir / "tape2.avi";
    ASSERT_EQ(RunCommand(tool() + " --type 1 " + Quoted(raw) + " " + Quoted(type1)).status, 0);
    ASSERT_EQ(RunCommand(tool() + " --type 2 " + Quoted(raw) + " " + Quoted(type2)).status, 0);
    for (const fs::path &input : {raw, type1, type2}) {
        SCOPED_TRACE(input.string());
        const fs::path report = dir / (input.filename().string() + ".xml");
        const RunResult r =
            RunCommand(tool() + " --report " + Quoted(input) + " " + Quoted(report));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out,
            damagedSummary(input.string()) + report.string() + ": DVRescue report of 30 frames\n");
        const reportxml::Document doc = reportxml::parseFile(report.string());
        ASSERT_TRUE(doc.ok) << doc.error;
        const auto reported = reportxml::framesOf(doc.root);
        ASSERT_EQ(reported.size(), 4u);
        const std::vector<unsigned char> file = ReadBytes(input);
        // Frames 5 and 6 share a summary line, but the report has an element for each damaged
        // frame, in stream order.
        const int numbers[] = {5, 6, 12, 20};
        for (size_t k = 0; k < reported.size(); ++k) {
            const reportxml::Element &f = *reported[k];
            const int n = numbers[k];
            EXPECT_EQ(f.number("n"), n);
            const long long pos = f.number("pos");
            // In the raw stream the position is the frame number times the frame size, 720000 for
            // frame 5. In an AVI file it depends on headers and chunks, so there the content at
            // the position decides.
            if (input == raw) {
                EXPECT_EQ(pos, 144000LL * n);
            }
            // Must stop the test before memcmp, which would otherwise read past the end of the
            // file's data.
            ASSERT_LE(pos + 144000, static_cast<long long>(file.size()));
            EXPECT_EQ(std::memcmp(file.data() + pos, frames[n].data(), 144000), 0)
                << "frame " << n << " is not at " << pos;
        }
        // The index counts reported frames: 0 is frame 5, 2 is frame 12 and 3 is frame 20.
        EXPECT_EQ(reported[0]->first("sta")->attr("n"), "11");
        EXPECT_EQ(reported[0]->first("sta")->attr("n_even"), "3");
        EXPECT_EQ(reported[2]->first("aud")->attr("n"), "2");
        EXPECT_EQ(reported[3]->attr("tc"), "10:00:01:00");
        EXPECT_EQ(reported[3]->attr("tc_nc"), "1");
        EXPECT_EQ(reported[3]->attr("seqn"), "8");
    }
}

// Standard input: the report goes to standard output and the summary to
// standard error, unless a report file is named.
TEST(Vmdv2avi, ReportOfStandardInput)
{
    ScratchDir dir;
    const fs::path raw = dir / "tape.dv";
    WriteBytes(raw, joined(damagedTape()));
    // With no report name, standard output carries the XML and nothing else, as the parse below
    // needs; the summary has to go to standard error.
    RunResult r = RunCommand("cat " + Quoted(raw) + " | " + tool() + " --report -");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, damagedSummary("standard input"));
    const reportxml::Document doc = reportxml::parse(QByteArray::fromStdString(r.out));
    ASSERT_TRUE(doc.ok) << doc.error;
    EXPECT_EQ(mediaOf(doc).attr("ref"), "-");
    EXPECT_EQ(mediaOf(doc).attr("format"), "DV");
    // The length of a pipe is not known, so the attribute must be absent and not zero.
    EXPECT_FALSE(mediaOf(doc).has("size"));
    EXPECT_EQ(reportxml::framesOf(doc.root).size(), 4u);

    const fs::path report = dir / "stdin.xml";
    r = RunCommand("cat " + Quoted(raw) + " | " + tool() + " --report - " + Quoted(report));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
        damagedSummary("standard input") + report.string() + ": DVRescue report of 30 frames\n");
    // framesOf gives pointers into the parsed document, which is a temporary here, so the count is
    // taken within the same expression.
    EXPECT_EQ(reportxml::framesOf(reportxml::parseFile(report.string()).root).size(), 4u);

    // A file's report to standard output.
    r = RunCommand(tool() + " --report " + Quoted(raw) + " -");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, damagedSummary(raw.string()));
    EXPECT_TRUE(reportxml::parse(QByteArray::fromStdString(r.out)).ok);
    // Naming "-" replaces the default report file; it is not written in addition.
    EXPECT_FALSE(fs::exists(raw.string() + ".dvrescue.xml"));

    // An AVI file is read by name.
    const fs::path avi = dir / "t.avi";
    ASSERT_EQ(RunCommand(tool() + " " + Quoted(raw) + " " + Quoted(avi)).status, 0);
    r = RunCommand("cat " + Quoted(avi) + " | " + tool() + " --report -");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
        "vmdv2avi: standard input: looks like an AVI file, which is read by its name, not from a "
        "pipe\n");
}

TEST(Vmdv2avi, ReportFailures)
{
    ScratchDir dir;
    const fs::path raw = dir / "tape.dv";
    const std::vector<unsigned char> tape = joined(damagedTape());
    WriteBytes(raw, tape);
    struct Case {
        std::string args;
        int status;
        std::string err;  // a regular expression
    };
    const std::string in = Quoted(raw);
    // The first four are errors in the command line with status 2, the others fail on files with
    // status 1. In the last one the report is given the input's own name, which must be refused
    // before anything is written.
    const Case cases[] = {
        {"--report", 2, "usage: vmdv2avi [^]*"},
        {"--report --type 1 " + in, 2, "vmdv2avi: --report takes no other option\n[^]*"},
        {"--report --recover " + in, 2, "vmdv2avi: --report takes no other option\n[^]*"},
        {"--report " + in + " a.xml b.xml", 2, "vmdv2avi: too many arguments\n[^]*"},
        {"--report " + Quoted(dir / "missing.dv"), 1,
            "vmdv2avi: cannot open " + (dir / "missing.dv").string() +
                ": No such file or directory\n"},
        {"--report " + in + " /dev/full", 1,
            "vmdv2avi: /dev/full: cannot write the report \\(No space left on device\\)\n"},
        {"--report " + in + " /nonexistent-velmora-dir/r.xml", 1,
            "vmdv2avi: /nonexistent-velmora-dir/r.xml: cannot create the report \\(No such file "
            "or directory\\)\n"},
        {"--report " + in + " " + in, 1,
            "vmdv2avi: " + raw.string() + ": is the input file, not overwritten\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = RunCommand(tool() + " " + c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
    }
    EXPECT_EQ(ReadBytes(raw), tape) << "the input was changed";
    struct stat status;
    // A tool that deleted its failed report, or moved a temporary file over the name, could remove
    // or replace the device, so it must still be a character device afterwards.
    ASSERT_EQ(::stat("/dev/full", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    // Input that is not DV: no report.
    const fs::path text = dir / "text.dv";
    WriteBytes(text, std::vector<unsigned char>(300000, 'x'));
    RunResult r = RunCommand(tool() + " --report " + Quoted(text));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err,
        std::regex(
            "vmdv2avi: " + text.string() + ": at byte 0 \\(frame 0\\): not a DV stream: .*\n")))
        << r.err;
    EXPECT_FALSE(fs::exists(text.string() + ".dvrescue.xml"));
    const fs::path notAvi = dir / "text.avi";
    std::vector<unsigned char> riff(300000, 'x');
    // The four letters at the start are enough to have the file read as AVI: the message is that
    // no DV frames were found, unlike the one for plain text above.
    std::memcpy(riff.data(), "RIFF", 4);
    WriteBytes(notAvi, riff);
    r = RunCommand(tool() + " --report " + Quoted(notAvi));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vmdv2avi: " + notAvi.string() + ": no DV frames found\n");

    // A stream that ends inside a frame: the frames before it are reported.
    const fs::path cut = dir / "cut.dv";
    // Eight whole frames are 1,152,000 bytes, the position in the message, and 5000 bytes of the
    // ninth follow. Of the damaged frames 5, 6, 12 and 20 just the first two lie before the cut,
    // hence "2 damaged" below.
    WriteBytes(cut, std::vector<unsigned char>(tape.begin(), tape.begin() + 144000 * 8 + 5000));
    r = RunCommand(tool() + " --report " + Quoted(cut));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
        "vmdv2avi: " + cut.string() +
            ": at byte 1152000 (frame 8): truncated last frame: 5000 of 144000 bytes\n");
    EXPECT_EQ(r.out.rfind(cut.string() + ": 8 frames, 2 damaged", 0), 0u) << r.out;
    // The report must be complete XML although the status is 1, with a count of the whole frames
    // and without the cut one.
    const reportxml::Document doc = reportxml::parseFile(cut.string() + ".dvrescue.xml");
    ASSERT_TRUE(doc.ok) << doc.error;
    EXPECT_EQ(mediaOf(doc).first("frames")->attr("count"), "8");
}
