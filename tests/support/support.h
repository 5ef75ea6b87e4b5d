// Helpers shared by the tests and benchmarks: scratch directories, running
// programs, DV clips made once per build tree by FFmpeg (one recipe,
// make_dv_clip.sh, that the CMake function velmora_dv_tape uses too), what
// FFmpeg reads back from a file, and little-endian bytes laid out by hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    fs::path operator/(const std::string &name) const { return path / name; }
    const fs::path &Path() const { return path; }

private:
    fs::path path;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs a shell command line and collects its exit status and both outputs.
RunResult RunCommand(const std::string &commandLine);

// Quotes a path for the shell.
std::string Quoted(const fs::path &path);

// The vmdv2avi executable of this build.
fs::path Vmdv2avi();

// The folder, in the build tree, where fixtures are made once and kept.
fs::path FixtureDir();

// Makes `path` by running `command`, in which every "{out}" stands for the
// file to write, unless `path` exists already. The command writes a
// temporary file that is then renamed, so that tests running side by side
// never see half a file. Throws std::runtime_error when the command fails.
fs::path MakeOnce(const fs::path &path, std::string command);

// A DV clip of the one recipe (make_dv_clip.sh).
struct DvClip {
    bool pal = true;
    std::string seconds = "2";  // may have a fraction
    int audioRate = 48000;      // 48000, 44100 or 32000
    bool noisy = false;         // noise on the picture: harder to compress
};
// The clip's raw DV file in FixtureDir(), made on first use.
fs::path MakeDvClip(const DvClip &clip);

// A short DV stream: "pal48", "pal44", "pal32" or "ntsc48", `seconds` long.
fs::path DvFixture(const std::string &kind, int seconds = 2);

// The frames of a raw DV file, cut at the size its first frame's system
// flag gives.
std::vector<std::vector<unsigned char>> DvFrames(const fs::path &dv);

std::vector<unsigned char> ReadBytes(const fs::path &path);
void WriteBytes(const fs::path &path, const std::vector<unsigned char> &bytes);

// Per-frame "size, hash" of the video packets as FFmpeg's framemd5 lists them.
std::vector<std::string> VideoFrameHashes(const fs::path &file);
// The MD5 of each video packet (a whole DV frame) as FFmpeg's framemd5
// lists it; FFmpeg runs without the test's library path (the bus double).
std::vector<std::string> FrameMd5s(const fs::path &file);
// The audio as FFmpeg decodes it, 16-bit little-endian.
std::vector<unsigned char> FfmpegAudio(const fs::path &file);

// Bytes laid out at absolute positions, for files written by hand from the
// format's definition.
class Layout {
public:
    explicit Layout(size_t size) : bytes(size, 0) { }
    Layout &At(size_t position)
    {
        at = position;
        return *this;
    }
    Layout &Code(const char *fourChars);
    Layout &U8(uint8_t v);
    Layout &U16(uint16_t v);
    Layout &U32(uint32_t v);
    Layout &U64(uint64_t v);
    Layout &Data(const unsigned char *data, size_t length);
    std::vector<unsigned char> bytes;

private:
    size_t at = 0;
};

// A damage description for dvcamsim's --damage (vbus/dvcamsim/DamagePlan.h
// has the language): tape frames count from 0, DIF sequences from 0.
//   DamageRecipe damage;
//   damage.Sta(30, 10, 3).AudioError(40, 1).Drop(55, 4, 5).TimecodeJump(70, 25);
//   options.damage = damage.Write(dir / "damage.txt");  // camsim Options
class DamageRecipe {
public:
    // STA `sta` in every video block of `sequence`, or in `count` blocks from `block`.
    DamageRecipe &Sta(long frame, int sta, int sequence);
    DamageRecipe &Sta(long frame, int sta, int sequence, int block, int count = 1);
    // The error code in every sample of the audio blocks of `sequence`, or of one block.
    DamageRecipe &AudioError(long frame, int sequence);
    DamageRecipe &AudioError(long frame, int sequence, int block);
    // DIF sequences first to last are lost on the bus.
    DamageRecipe &Drop(long frame, int firstSequence, int lastSequence);
    // The time code `frames` later (earlier when negative) from `frame` on.
    DamageRecipe &TimecodeJump(long frame, long frames);
    // The time code "HH:MM:SS:FF" in this frame only.
    DamageRecipe &TimecodeSet(long frame, const std::string &timecode);
    // The recording date and time `seconds` later from `frame` on.
    DamageRecipe &RecDateJump(long frame, long seconds);
    // The recording date and time "YYYY-MM-DD HH:MM:SS" in this frame only.
    DamageRecipe &RecDateSet(long frame, const std::string &dateTime);
    // Any line of the language.
    DamageRecipe &Line(const std::string &line);

    std::string Text() const;
    // Writes the description to `path` and returns it.
    fs::path Write(const fs::path &path) const;

private:
    DamageRecipe &Add(long frame, const std::string &damage);
    std::vector<std::string> lines;
};

// Position of the first difference, or -1 when equal (sizes included).
long long FirstDifference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b);

uint32_t Le32(const std::vector<unsigned char> &bytes, size_t at);

}  // namespace testsupport
