/*
 * Gives tests their input files, runs programs for them and turns the results into values they can
 * compare. MakeDvClip and DvFixture choose a clip's name and command and pass them to MakeOnce,
 * which runs the command through RunCommand and keeps the file in FixtureDir. RunCommand collects
 * output through files in a ScratchDir, and the FFmpeg readers parse what it returns. Layout and
 * DamageRecipe build bytes or text by hand, through calls that return the object and so can be
 * chained. The fixture folder outlives a test program, so files there get their final name by a
 * rename.
 */
#include "tests/support/support.h"

#include "common/dv/dvformat.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

ScratchDir::ScratchDir()
{
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
    // holds the real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

ScratchDir::~ScratchDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string Quoted(const fs::path &path)
{
    // Nothing is special to the shell inside single quotes except the quote itself, which is
    // closed, escaped and reopened: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : path.string()) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

namespace {

std::string slurp(const fs::path &path)
{
    // A file that cannot be opened reads as an empty string, without an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

RunResult RunCommand(const std::string &commandLine)
{
    ScratchDir dir;
    const fs::path out = dir / "out";
    const fs::path err = dir / "err";
    // The parentheses make the redirections cover the whole command line, even one such as "a; b".
    // Input comes from /dev/null, so a program that reads stdin sees its end and does not wait for
    // the terminal.
    const std::string full =
        "( " + commandLine + " ) >" + Quoted(out) + " 2>" + Quoted(err) + " </dev/null";
    const int raw = std::system(full.c_str());
    RunResult result;
    // When system() fails or the shell is ended by a signal, status keeps its default of -1, which
    // no real exit status (0 to 255) can equal.
    if (raw != -1 && WIFEXITED(raw)) {
        result.status = WEXITSTATUS(raw);
    }
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

fs::path Vmdv2avi()
{
    return fs::path(VELMORA_BINARY_DIR) / "tools" / "vmdv2avi" / "vmdv2avi";
}

fs::path FixtureDir()
{
    const fs::path dir = fs::path(VELMORA_BINARY_DIR) / "test-fixtures";
    // Succeeds without change when the folder is already there.
    fs::create_directories(dir);
    return dir;
}

fs::path MakeOnce(const fs::path &path, std::string command)
{
    // An existing file is returned whatever command made it, so a changed recipe takes effect only
    // once the old file is deleted or the name differs.
    if (fs::exists(path)) {
        return path;
    }
    // The process id keeps programs that make the same fixture at once from writing to one file.
    // The name stays in the target's folder so that the rename is a single step within one file
    // system.
    const fs::path partial = path.string() + "." + std::to_string(::getpid()) + ".partial";
    for (size_t at; (at = command.find("{out}")) != std::string::npos;) {
        command.replace(at, 5, Quoted(partial));
    }
    // Bus tests run with the libraw1394 double first on the library path;
    // FFmpeg links the real library (through libiec61883) and needs more of
    // it, so fixture commands get the real one.
    const RunResult made = RunCommand("env -u LD_LIBRARY_PATH -u LD_BIND_NOW " + command);
    // Success needs both a zero status and the file itself. Otherwise the partial file is removed
    // and the command's stderr goes into the exception.
    if (made.status != 0 || !fs::exists(partial)) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw std::runtime_error("fixture command failed: " + command + "\n" + made.err);
    }
    fs::rename(partial, path);
    return path;
}

fs::path MakeDvClip(const DvClip &clip)
{
    // Every field of the clip is in the name, because MakeOnce tells fixtures apart by path alone:
    // the default clip is "pal-2s-48000.dv". A new field must be added here as well as to the
    // command.
    const std::string name = std::string(clip.pal ? "pal" : "ntsc") + "-" + clip.seconds + "s-" +
        std::to_string(clip.audioRate) + (clip.noisy ? "-noisy" : "") + ".dv";
    const fs::path recipe = fs::path(VELMORA_SOURCE_DIR) / "tests" / "support" / "make_dv_clip.sh";
    return MakeOnce(FixtureDir() / name,
        Quoted(recipe) + " {out} " + (clip.pal ? "pal " : "ntsc ") + clip.seconds + " " +
            std::to_string(clip.audioRate) + (clip.noisy ? " noisy" : ""));
}

fs::path DvFixture(const std::string &kind, int seconds)
{
    // A kind that does not start with "ntsc" is taken as PAL and loses three characters: "pal32"
    // leaves "32", which gives 32000. "44" is the exception, as the rate is 44100 and not 44000.
    // std::stoi throws when no number is left.
    const bool ntsc = kind.rfind("ntsc", 0) == 0;
    const std::string rate = kind.substr(ntsc ? 4 : 3);
    DvClip clip;
    clip.pal = !ntsc;
    clip.seconds = std::to_string(seconds);
    clip.audioRate = rate == "44" ? 44100 : std::stoi(rate) * 1000;
    return MakeDvClip(clip);
}

std::vector<std::vector<unsigned char>> DvFrames(const fs::path &dv)
{
    const std::vector<unsigned char> bytes = ReadBytes(dv);
    std::vector<std::vector<unsigned char>> frames;
    // Too short to hold the bytes the system flag is read from, so there are no frames.
    if (bytes.size() < 4) {
        return frames;
    }
    const size_t size = dv::frameSizeOf(dv::isPalFrame(bytes.data()));
    // An incomplete frame at the end is left out: with frames of 144000 bytes, a file of 300000
    // gives two frames and the last 12000 bytes are ignored.
    for (size_t at = 0; at + size <= bytes.size(); at += size) {
        frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + size));
    }
    return frames;
}

std::vector<unsigned char> ReadBytes(const fs::path &path)
{
    // A missing file gives an empty vector, as in slurp.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(
        reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FrameMd5s(const fs::path &file)
{
    const RunResult r =
        RunCommand("env -u LD_LIBRARY_PATH -u LD_BIND_NOW ffmpeg -nostdin -v error -i " +
            Quoted(file) + " -map 0:v -c copy -f framemd5 -");
    std::vector<std::string> hashes;
    std::size_t start = 0;
    while (start < r.out.size()) {
        std::size_t end = r.out.find('\n', start);
        // A last line without a newline ends at the end of the text; start then passes the size
        // and the loop stops.
        end = end == std::string::npos ? r.out.size() : end;
        const std::string line = r.out.substr(start, end - start);
        start = end + 1;
        // framemd5 puts its own header in lines that begin with '#'.
        if (!line.empty() && line[0] != '#') {
            // The hash is the last column, after the last space. A line without a space is kept
            // whole, since npos + 1 is 0.
            hashes.push_back(line.substr(line.find_last_of(' ') + 1));
        }
    }
    return hashes;
}

std::vector<std::string> VideoFrameHashes(const fs::path &file)
{
    const RunResult r = RunCommand(
        "ffmpeg -nostdin -v error -i " + Quoted(file) + " -map 0:v -c copy -f framemd5 -");
    std::vector<std::string> hashes;
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        if (end == std::string::npos) {
            end = r.out.size();
        }
        const std::string line = r.out.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // stream, dts, pts, duration, size, hash: keep size and hash, the
        // timestamps depend on the container's time base.
        size_t field = 0;
        // Stops at the fourth comma, after the duration. A line with fewer commas is kept whole,
        // so it still shows up as a difference when lists are compared.
        for (int commas = 0; commas < 4 && field != std::string::npos; ++commas) {
            field = line.find(',', field + 1);
        }
        hashes.push_back(field == std::string::npos ? line : line.substr(field + 1));
    }
    return hashes;
}

std::vector<unsigned char> FfmpegAudio(const fs::path &file)
{
    const RunResult r =
        RunCommand("ffmpeg -nostdin -v error -i " + Quoted(file) + " -map 0:a -f s16le -");
    return std::vector<unsigned char>(r.out.begin(), r.out.end());
}

Layout &Layout::Code(const char *fourChars)
{
    return Data(reinterpret_cast<const unsigned char *>(fourChars), 4);
}

Layout &Layout::U8(uint8_t v)
{
    // The buffer never grows: at() throws std::out_of_range when a write passes the size given to
    // the constructor. Every other writer comes down to this call.
    bytes.at(at++) = v;
    return *this;
}

Layout &Layout::U16(uint16_t v)
{
    // Low byte first, so 0x1234 is stored as 34 12; U32 and U64 split their value the same way.
    return U8(v & 0xFF).U8(v >> 8);
}

Layout &Layout::U32(uint32_t v)
{
    return U16(v & 0xFFFF).U16(v >> 16);
}

Layout &Layout::U64(uint64_t v)
{
    return U32(v & 0xFFFFFFFFu).U32(v >> 32);
}

Layout &Layout::Data(const unsigned char *data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        U8(data[i]);
    }
    return *this;
}

long long FirstDifference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return static_cast<long long>(i);
        }
    }
    // When one vector is the start of the other, the difference lies where the shorter one ends:
    // {1, 2} against {1, 2, 3} gives 2.
    return a.size() == b.size() ? -1 : static_cast<long long>(common);
}

uint32_t Le32(const std::vector<unsigned char> &bytes, size_t at)
{
    // The top byte is cast before the shift because a byte promotes to int, where 0x80 << 24 does
    // not fit. at() throws when fewer than four bytes are left.
    return bytes.at(at) | (bytes.at(at + 1) << 8) | (bytes.at(at + 2) << 16) |
        (static_cast<uint32_t>(bytes.at(at + 3)) << 24);
}

DamageRecipe &DamageRecipe::Add(long frame, const std::string &damage)
{
    // Each call adds one line, in call order: Sta(30, 10, 3) gives "frame 30 sta 10 seq 3".
    lines.push_back("frame " + std::to_string(frame) + " " + damage);
    return *this;
}

DamageRecipe &DamageRecipe::Sta(long frame, int sta, int sequence)
{
    return Add(frame, "sta " + std::to_string(sta) + " seq " + std::to_string(sequence));
}

DamageRecipe &DamageRecipe::Sta(long frame, int sta, int sequence, int block, int count)
{
    return Add(frame,
        "sta " + std::to_string(sta) + " seq " + std::to_string(sequence) + " block " +
            std::to_string(block) + " count " + std::to_string(count));
}

DamageRecipe &DamageRecipe::AudioError(long frame, int sequence)
{
    return Add(frame, "audio seq " + std::to_string(sequence));
}

DamageRecipe &DamageRecipe::AudioError(long frame, int sequence, int block)
{
    return Add(frame, "audio seq " + std::to_string(sequence) + " block " + std::to_string(block));
}

DamageRecipe &DamageRecipe::Drop(long frame, int firstSequence, int lastSequence)
{
    return Add(
        frame, "drop seq " + std::to_string(firstSequence) + "-" + std::to_string(lastSequence));
}

DamageRecipe &DamageRecipe::TimecodeJump(long frame, long frames)
{
    // std::to_string writes a minus but no plus, so the sign is added for zero and above: 25
    // becomes "+25" and -3 stays "-3".
    return Add(
        frame, "timecode jump " + std::string(frames < 0 ? "" : "+") + std::to_string(frames));
}

DamageRecipe &DamageRecipe::TimecodeSet(long frame, const std::string &timecode)
{
    return Add(frame, "timecode set " + timecode);
}

DamageRecipe &DamageRecipe::RecDateJump(long frame, long seconds)
{
    return Add(
        frame, "recdate jump " + std::string(seconds < 0 ? "" : "+") + std::to_string(seconds));
}

DamageRecipe &DamageRecipe::RecDateSet(long frame, const std::string &dateTime)
{
    return Add(frame, "recdate set " + dateTime);
}

DamageRecipe &DamageRecipe::Line(const std::string &line)
{
    // Taken as it is, with no "frame" prefix; Text adds the newline.
    lines.push_back(line);
    return *this;
}

std::string DamageRecipe::Text() const
{
    std::string text;
    for (const auto &line : lines)
        text += line + "\n";
    return text;
}

fs::path DamageRecipe::Write(const fs::path &path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << Text();
    // Flushing before the check brings out write errors that buffering would hide until the
    // destructor; a file that could not be opened fails here too.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
    return path;
}

}  // namespace testsupport
