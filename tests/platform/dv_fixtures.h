// DV material for the platform tests and benchmarks, in the names they use:
// the clips and the make-once rule come from the shared test support.
#pragma once

#include "tests/support/support.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dvfixtures {

constexpr int kPalFrameSize = 144000;
constexpr int kNtscFrameSize = 120000;

inline std::filesystem::path fixtureDir()
{
    const std::filesystem::path dir = testsupport::FixtureDir() / "platform-files";
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs `command` with every "{out}" standing for the file to write, into
// `name` in the fixture folder, unless that file exists already.
inline std::string makeFixture(const std::string &name, const std::string &command)
{
    return testsupport::MakeOnce(fixtureDir() / name, command).string();
}

inline std::string palDv()
{
    return testsupport::MakeDvClip({.pal = true}).string();
}
inline std::string ntscDv()
{
    return testsupport::MakeDvClip({.pal = false}).string();
}
inline std::string palNoisyDv()
{
    return testsupport::MakeDvClip({.pal = true, .noisy = true}).string();
}
inline std::string ntscNoisyDv()
{
    return testsupport::MakeDvClip({.pal = false, .noisy = true}).string();
}

// A type-2 AVI (DV video stream "dvsd" and a PCM stream) as ffmpeg writes it.
inline std::string ffmpegAvi(const std::string &dv, const std::string &name)
{
    return makeFixture(name,
        "ffmpeg -nostdin -v error -y -i " + testsupport::Quoted(dv) + " -c copy -f avi {out}");
}

inline std::vector<uint8_t> readFile(const std::string &path)
{
    return testsupport::ReadBytes(path);
}

inline void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    testsupport::WriteBytes(path, bytes);
}

inline std::vector<std::vector<uint8_t>> dvFrames(const std::string &dvPath)
{
    return testsupport::DvFrames(dvPath);
}

}  // namespace dvfixtures
