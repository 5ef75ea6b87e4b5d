// The AVI import layer against files of other makers (ffmpeg), hand-made
// type-1 files and damaged files. Expected frames always come from the raw DV
// source, never from the layer itself.
#include "platform/aviimport.h"

#include "tests/platform/dv_fixtures.h"
#include "tests/platform/hand_made_avi.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

using namespace dvfixtures;

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

std::string handMadeAvi(const std::string &name, const std::string &dv, bool withIndex)
{
    std::filesystem::path target = fixtureDir() / name;
    if (!std::filesystem::exists(target)) {
        std::string temp = target.string() + ".part" + std::to_string(getpid());
        writeFile(temp, handmade::typeOneAvi(dvFrames(dv), withIndex));
        std::filesystem::rename(temp, target);
    }
    return target.string();
}

std::string scratchFile(const std::string &name)
{
    return (fixtureDir() / (name + "." + std::to_string(getpid()))).string();
}

// Offset of `frame` inside `file` (the layer must hand out exactly these bytes).
size_t offsetOf(const std::vector<uint8_t> &file, const std::vector<uint8_t> &frame)
{
    auto at = std::search(
        file.begin(), file.end(), std::boyer_moore_horspool_searcher(frame.begin(), frame.end()));
    return at == file.end() ? std::string::npos : size_t(at - file.begin());
}

class OpenFile {
public:
    explicit OpenFile(const std::string &path)
    {
        opened = importOpen(path.c_str(), &record) & 0xFF;
    }
    ~OpenFile() { importClose(&record); }
    int load(int index) { return loadRawDVFrameData(record.frameSource, buffer.data(), index); }
    ImportRecord record;
    int opened = 0;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(IMPORT_PAL_FRAME_SIZE);
};

// Reads `index` and checks the result against the source: the whole frame, or
// "no frame" (below 120000) with the buffer untouched.
void expectFrame(OpenFile &file, const Frames &source, int index)
{
    std::fill(file.buffer.begin(), file.buffer.end(), 0x5A);
    int got = file.load(index);
    if (index >= 0 && size_t(index) < source.size()) {
        ASSERT_EQ(got, int(source[index].size())) << "frame " << index;
        ASSERT_EQ(std::memcmp(source[index].data(), file.buffer.data(), source[index].size()), 0)
            << "frame " << index;
    } else {
        ASSERT_LT(got, IMPORT_NTSC_FRAME_SIZE) << "index " << index;
        std::vector<uint8_t> untouched(file.buffer.size(), 0x5A);
        ASSERT_EQ(std::memcmp(file.buffer.data(), untouched.data(), untouched.size()), 0)
            << "buffer written for missing frame " << index;
    }
}

struct Material {
    const char *name;
    std::function<std::string()> avi;
    std::function<std::string()> dv;
    int height;
};

const Material kMaterial[] = {
    {"ffmpeg_type2_pal", [] { return ffmpegAvi(palDv(), "ffmpeg-pal.avi"); }, palDv, 576},
    {"ffmpeg_type2_ntsc", [] { return ffmpegAvi(ntscDv(), "ffmpeg-ntsc.avi"); }, ntscDv, 480},
    {"handmade_type1_pal_idx1", [] { return handMadeAvi("type1-pal-idx1.avi", palDv(), true); },
        palDv, 576},
    {"handmade_type1_pal_noindex",
        [] { return handMadeAvi("type1-pal-noindex.avi", palDv(), false); }, palDv, 576},
    {"handmade_type1_ntsc_idx1", [] { return handMadeAvi("type1-ntsc-idx1.avi", ntscDv(), true); },
        ntscDv, 480},
    {"handmade_type1_ntsc_noindex",
        [] { return handMadeAvi("type1-ntsc-noindex.avi", ntscDv(), false); }, ntscDv, 480},
};

class ImportMaterial : public testing::TestWithParam<Material> { };

TEST_P(ImportMaterial, ReportsSizeAndReadsEveryFrameInOrderThenNoFrame)
{
    Frames source = dvFrames(GetParam().dv());
    ASSERT_GE(source.size(), 50u);
    OpenFile file(GetParam().avi());
    ASSERT_NE(file.opened, 0);
    EXPECT_EQ(file.record.width, 720);
    EXPECT_EQ(file.record.height, GetParam().height);
    for (int i = 0; i < int(source.size()); ++i)
        ASSERT_NO_FATAL_FAILURE(expectFrame(file, source, i));
    ASSERT_NO_FATAL_FAILURE(expectFrame(file, source, int(source.size())));
    ASSERT_NO_FATAL_FAILURE(
        expectFrame(file, source, int(source.size())));  // the end stays the end
}

TEST_P(ImportMaterial, ScatteredReadsGiveTheFramesAskedFor)
{
    Frames source = dvFrames(GetParam().dv());
    const int n = int(source.size());
    OpenFile file(GetParam().avi());
    ASSERT_NE(file.opened, 0);
    // Jumps forward and back, repeats, past the end and back, negative.
    const int hand[] = {
        n - 1, 0, n / 2, n / 2, n / 2 - 1, 3, n + 5, n - 2, 1, -1, n, n - 1, 7, 2, INT32_MIN, 40};
    for (int index : hand)
        ASSERT_NO_FATAL_FAILURE(expectFrame(file, source, index));
    // Every frame once in a scrambled order.
    for (int k = 0; k < n; ++k)
        ASSERT_NO_FATAL_FAILURE(expectFrame(file, source, (k * 17 + 5) % n));
}

INSTANTIATE_TEST_SUITE_P(Files, ImportMaterial, testing::ValuesIn(kMaterial),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ImportOpen, RefusesWhatIsNotADvAvi)
{
    std::string dv = palDv();
    std::vector<uint8_t> avi = readFile(ffmpegAvi(dv, "ffmpeg-pal.avi"));
    struct Case {
        const char *what;
        std::string path;
    };
    std::string text = scratchFile("text.avi"), empty = scratchFile("empty.avi"),
                headerOnly = scratchFile("hdr.avi");
    writeFile(text, {'h', 'e', 'l', 'l', 'o', '\n'});
    writeFile(empty, {});
    writeFile(headerOnly, std::vector<uint8_t>(avi.begin(), avi.begin() + 300));
    std::string cutFrames = scratchFile("cut-frames.avi");  // DV chunks of 100000 bytes
    Frames shortened = dvFrames(dv);
    for (auto &frame : shortened)
        frame.resize(100000);
    writeFile(cutFrames, handmade::typeOneAvi(shortened, true));
    std::string fifo = scratchFile("fifo.avi");  // opening it would wait for a writer forever
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"missing file", (fixtureDir() / "no-such-file.avi").string()},
        {"raw DV, not AVI", dv},
        {"AVI with MJPEG video",
            makeFixture("mjpeg.avi",
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 "
                "-c:v mjpeg -f avi {out}")},
        {"AVI with audio only",
            makeFixture("audio.avi",
                "ffmpeg -nostdin -v error -y -f lavfi -i sine=duration=1 -c:a pcm_s16le -f avi {out}")},
        {"text file", text},
        {"empty file", empty},
        {"AVI cut inside its headers", headerOnly},
        {"empty name", ""},
        {"directory", fixtureDir().string()},
        {"type 1 whose chunks are not whole DV frames", cutFrames},
        {"named pipe", fifo},
        {"device", "/dev/zero"},
    };
    for (const Case &c : cases) {
        ImportRecord record;
        std::memset(&record, 0xAB, sizeof record);  // a record left over from anything
        EXPECT_EQ(importOpen(c.path.c_str(), &record) & 0xFF, 0) << c.what;
        EXPECT_EQ(record.frameSource, 0u) << c.what;
        importClose(&record);
        importClose(&record);
    }
    ImportRecord record {};
    EXPECT_EQ(importOpen(nullptr, &record) & 0xFF, 0);
    EXPECT_EQ(importOpen(dv.c_str(), nullptr) & 0xFF, 0);
    for (const auto &name : {text, empty, headerOnly, cutFrames, fifo})
        std::filesystem::remove(name);
}

TEST(ImportOpen, TakesNamesAsBytes)
{
    std::string latin1 = scratchFile("caf\xE9-\xA9.avi");  // Latin-1 bytes, not UTF-8
    std::filesystem::copy_file(ffmpegAvi(palDv(), "ffmpeg-pal.avi"), latin1);
    OpenFile file(latin1);
    EXPECT_NE(file.opened, 0);
    EXPECT_EQ(file.load(0), IMPORT_PAL_FRAME_SIZE);
    std::filesystem::remove(latin1);
}

// A name is a file name, whatever libavformat would make of it as a URL: a
// relative name with a colon is no protocol, and "file:" in a name is part of
// the name.
TEST(ImportOpen, TakesNamesWithAColonAsFileNames)
{
    Frames pal = dvFrames(palDv());
    struct InScratchDirectory {
        std::filesystem::path dir = scratchFile("colon-names");
        std::filesystem::path previous = std::filesystem::current_path();
        InScratchDirectory()
        {
            std::filesystem::create_directories(dir);
            std::filesystem::current_path(dir);
        }
        ~InScratchDirectory()
        {
            std::filesystem::current_path(previous);
            std::filesystem::remove_all(dir);
        }
    } scratch;
    // Where "file:take.avi" or "concat:take.avi" would lead if read as a URL:
    // another file, of the other system.
    std::filesystem::copy_file(ffmpegAvi(ntscDv(), "ffmpeg-ntsc.avi"), "take.avi");
    for (const char *name : {"clip:1.avi", "data:take.avi", "file:take.avi", "concat:take.avi"}) {
        SCOPED_TRACE(name);
        std::filesystem::copy_file(ffmpegAvi(palDv(), "ffmpeg-pal.avi"), name);
        OpenFile file(name);
        EXPECT_NE(file.opened, 0);
        EXPECT_EQ(file.record.height, 576);
        if (file.opened)
            ASSERT_NO_FATAL_FAILURE(expectFrame(file, pal, 1));
    }
}

TEST(ImportHandles, SeveralFilesAtOnceStayApart)
{
    Frames pal = dvFrames(palDv()), ntsc = dvFrames(ntscDv());
    OpenFile a(ffmpegAvi(palDv(), "ffmpeg-pal.avi"));
    OpenFile b(handMadeAvi("type1-ntsc-noindex.avi", ntscDv(), false));
    OpenFile c(handMadeAvi("type1-pal-idx1.avi", palDv(), true));
    ASSERT_TRUE(a.opened && b.opened && c.opened);
    EXPECT_NE(a.record.frameSource, b.record.frameSource);
    EXPECT_NE(b.record.frameSource, c.record.frameSource);
    for (int i = 0; i < 20; ++i) {
        ASSERT_NO_FATAL_FAILURE(expectFrame(a, pal, i));
        ASSERT_NO_FATAL_FAILURE(expectFrame(b, ntsc, i));
        ASSERT_NO_FATAL_FAILURE(expectFrame(c, pal, 19 - i));
    }
}

TEST(ImportHandles, ClosedStaleAndForeignHandlesReadNothing)
{
    std::string path = ffmpegAvi(palDv(), "ffmpeg-pal.avi");
    Frames pal = dvFrames(palDv());
    std::vector<uint8_t> buffer(IMPORT_PAL_FRAME_SIZE);

    ImportRecord first;
    ASSERT_NE(importOpen(path.c_str(), &first) & 0xFF, 0);
    uint32_t stale = first.frameSource;
    importClose(&first);
    EXPECT_EQ(first.frameSource, 0u);
    importClose(&first);  // twice: nothing happens

    OpenFile second(path);  // may well take the slot the first one had
    ASSERT_NE(second.opened, 0);
    EXPECT_LT(loadRawDVFrameData(stale, buffer.data(), 0), IMPORT_NTSC_FRAME_SIZE);

    // A record that merely resembles an open one must not close it.
    ImportRecord lookalike {};
    lookalike.frameSource = second.record.frameSource ^ 0x100;
    importClose(&lookalike);
    ImportRecord zeroed {};
    importClose(&zeroed);
    ASSERT_NO_FATAL_FAILURE(expectFrame(second, pal, 0));

    for (uint32_t handle : {0u, 0xFFFFFFFFu, 0x12345678u, second.record.frameSource & 0xFFu})
        EXPECT_LT(loadRawDVFrameData(handle, buffer.data(), 0), IMPORT_NTSC_FRAME_SIZE) << handle;
    EXPECT_LT(loadRawDVFrameData(second.record.frameSource, nullptr, 0), IMPORT_NTSC_FRAME_SIZE);
}

TEST(ImportHandles, AFullTableRefusesCleanlyAndRecovers)
{
    std::string path = handMadeAvi("type1-pal-idx1.avi", palDv(), true);
    std::vector<ImportRecord> records(IMPORT_MAX_OPEN_FILES);
    for (auto &record : records)
        ASSERT_NE(importOpen(path.c_str(), &record) & 0xFF, 0);
    for (const auto &record : records) {
        EXPECT_GE(record.frameSource & 0xFF, 1u);  // a table index
        EXPECT_LE(record.frameSource & 0xFF, uint32_t(IMPORT_MAX_OPEN_FILES));
    }
    ImportRecord extra;
    EXPECT_EQ(importOpen(path.c_str(), &extra) & 0xFF, 0);
    EXPECT_EQ(extra.frameSource, 0u);
    importClose(&extra);
    importClose(&records[7]);
    EXPECT_NE(importOpen(path.c_str(), &extra) & 0xFF, 0);
    importClose(&extra);
    for (auto &record : records)
        importClose(&record);
}

// The frames a file's video stream holds, as ffprobe counts them by reading.
int ffprobeVideoPackets(const std::string &path)
{
    const testsupport::RunResult r = testsupport::RunCommand(
        "env -u LD_LIBRARY_PATH -u LD_BIND_NOW ffprobe -v error -select_streams v:0 "
        "-count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
        testsupport::Quoted(path));
    return r.status == 0 ? std::atoi(r.out.c_str()) : -1;
}

// `avi` with every chunk or list of code `code` turned into JUNK: an index
// taken out by hand leaves the frames where they were.
std::string withoutChunk(const std::string &avi, const std::string &name, const char *code)
{
    std::filesystem::path target = fixtureDir() / name;
    if (!std::filesystem::exists(target)) {
        std::vector<uint8_t> bytes = readFile(avi);
        const std::string wanted(code, 4);
        for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
            if (std::equal(wanted.begin(), wanted.end(), bytes.begin() + long(at)))
                std::memcpy(bytes.data() + at, "JUNK", 4);
        }
        std::string temp = target.string() + ".part" + std::to_string(getpid());
        writeFile(temp, bytes);
        std::filesystem::rename(temp, target);
    }
    return target.string();
}

std::string vmdv2aviFile(int type, const std::string &dv, const std::string &name)
{
    return makeFixture(name,
        testsupport::Quoted(testsupport::Vmdv2avi()) + " --type " + std::to_string(type) + " " +
            testsupport::Quoted(dv) + " {out}");
}

// The frame count comes from the file's index, whichever kind it is, and
// matches what ffprobe reads; a file without an index does not tell, even
// after every frame has been read (libavformat indexes what it reads).
TEST(ImportFrameCount, FromTheIndexOrUnknown)
{
    struct Case {
        const char *what;
        std::function<std::string()> avi;
        bool indexed;
    };
    const Case cases[] = {
        {"type 2 with idx1 (ffmpeg), PAL", [] { return ffmpegAvi(palDv(), "ffmpeg-pal.avi"); },
            true},
        {"type 2 with idx1 (ffmpeg), NTSC", [] { return ffmpegAvi(ntscDv(), "ffmpeg-ntsc.avi"); },
            true},
        {"type 2 with idx1 (vmdv2avi)", [] { return vmdv2aviFile(2, ntscDv(), "ours-2.avi"); },
            true},
        {"type 1 with idx1", [] { return handMadeAvi("type1-pal-idx1.avi", palDv(), true); }, true},
        {"type 1 with OpenDML index (vmdv2avi)",
            [] { return vmdv2aviFile(1, palDv(), "ours-1.avi"); }, true},
        {"type 1 without index",
            [] { return handMadeAvi("type1-ntsc-noindex.avi", ntscDv(), false); }, false},
        {"type 2 without index",
            [] {
                return withoutChunk(
                    ffmpegAvi(palDv(), "ffmpeg-pal.avi"), "ffmpeg-pal-noindex.avi", "idx1");
            },
            false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.avi();
        const int packets = ffprobeVideoPackets(path);
        ASSERT_GE(packets, 50);
        OpenFile file(path);
        ASSERT_NE(file.opened, 0);
        const int expected = c.indexed ? packets : -1;
        EXPECT_EQ(importFrameCount(file.record.frameSource), expected);
        int read = 0;
        while (file.load(read) >= IMPORT_NTSC_FRAME_SIZE)
            ++read;
        EXPECT_EQ(read, packets);
        EXPECT_EQ(importFrameCount(file.record.frameSource), expected) << "after reading";
        ASSERT_GT(file.load(0), 0);  // a seek back reopens a file without an index
        EXPECT_EQ(importFrameCount(file.record.frameSource), expected) << "after a seek back";
    }
}

TEST(ImportFrameCount, NoCountWithoutAnOpenHandle)
{
    ImportRecord record;
    ASSERT_NE(importOpen(ffmpegAvi(palDv(), "ffmpeg-pal.avi").c_str(), &record) & 0xFF, 0);
    const uint32_t stale = record.frameSource;
    importClose(&record);
    for (uint32_t handle : {0u, stale, 0xFFFFFFFFu})
        EXPECT_EQ(importFrameCount(handle), -1) << handle;
}

// A file cut short gives its whole frames and then "no frame", in order and
// when jumping around afterwards.
TEST(ImportDamage, TruncatedFilesGiveTheirWholeFrames)
{
    Frames pal = dvFrames(palDv());
    struct Case {
        const char *what;
        std::string avi;
    };
    const Case cases[] = {
        {"type 2", ffmpegAvi(palDv(), "ffmpeg-pal.avi")},
        {"type 1 with idx1", handMadeAvi("type1-pal-idx1.avi", palDv(), true)},
        {"type 1 without index", handMadeAvi("type1-pal-noindex.avi", palDv(), false)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> whole = readFile(c.avi);
        size_t frame10 = offsetOf(whole, pal[10]);
        ASSERT_NE(frame10, std::string::npos);
        for (size_t cut : {frame10 + 70000, frame10 + pal[10].size(), frame10 - 4}) {
            SCOPED_TRACE(cut - frame10);
            int whole_frames = cut >= frame10 + pal[10].size() ? 11 : 10;
            Frames expected(pal.begin(), pal.begin() + whole_frames);
            std::string path = scratchFile("truncated.avi");
            writeFile(path, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
            {
                OpenFile file(path);
                ASSERT_NE(file.opened, 0);
                for (int i = 0; i <= whole_frames + 1; ++i)
                    ASSERT_NO_FATAL_FAILURE(expectFrame(file, expected, i));
                for (int i : {3, 40, whole_frames - 1, 0, whole_frames})
                    ASSERT_NO_FATAL_FAILURE(expectFrame(file, expected, i));
            }
            std::filesystem::remove(path);
        }
    }
}

// Damaged bytes inside a frame are handed out as stored. Damaged structure
// neither crashes nor hangs the layer; a frame whose chunk header is ruined
// may be lost, but whatever the layer hands out is a frame of the file, in the
// file's order.
TEST(ImportDamage, CorruptedFilesNeitherCrashNorHang)
{
    Frames pal = dvFrames(palDv());
    for (bool withIndex : {true, false}) {
        SCOPED_TRACE(withIndex ? "type 1 with idx1" : "type 1 without index");
        std::vector<uint8_t> bytes = handmade::typeOneAvi(pal, withIndex);
        std::vector<size_t> at;
        for (const auto &frame : pal)
            at.push_back(offsetOf(bytes, frame));
        for (size_t k = 1000; k < 2000; ++k)
            bytes[at[5] + k] ^= 0xFF;  // picture damage
        std::memcpy(&bytes[at[20] - 8], "zz\x7f\x01\xff\xff\xff\x7f",
            8);                                              // chunk header of frame 20 ruined
        std::memset(&bytes[at[30] + 40000], 0xFF, 300);      // DIF blocks of frame 30
        std::memset(&bytes[bytes.size() - 200], 0xEE, 100);  // the index, or the last frame
        Frames stored;
        for (size_t k = 0; k < pal.size(); ++k)
            stored.emplace_back(
                bytes.begin() + long(at[k]), bytes.begin() + long(at[k] + pal[k].size()));
        std::string path = scratchFile("corrupted.avi");
        writeFile(path, bytes);
        {
            OpenFile file(path);
            ASSERT_NE(file.opened, 0);
            for (int i = 0; i < 20; ++i)
                ASSERT_NO_FATAL_FAILURE(expectFrame(file, stored, i));
            long previous = 19;
            for (int i = 20; i < 200; ++i) {
                int got = file.load(i);
                ASSERT_LE(got, IMPORT_PAL_FRAME_SIZE);
                if (got < IMPORT_NTSC_FRAME_SIZE)
                    break;
                auto match = std::find_if(stored.begin() + previous + 1, stored.end(),
                    [&](const std::vector<uint8_t> &f) {
                        return std::memcmp(f.data(), file.buffer.data(), f.size()) == 0;
                    });
                ASSERT_NE(match, stored.end()) << "frame " << i << " is no later frame of the file";
                previous = match - stored.begin();
            }
            ASSERT_NO_FATAL_FAILURE(expectFrame(file, stored, 5));  // and back again
        }
        std::filesystem::remove(path);
    }
}

}  // namespace
