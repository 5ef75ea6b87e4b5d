// DV material for the transmitter's tests, made at test time by FFmpeg (raw
// DV files of the shared clip recipe, and type-2 AVIs) and by vmdv2avi
// (type-1 AVIs). A raw DV file is nothing but its frames one after another,
// so it is the reference the transmitted frames are compared with.
#pragma once

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dvfix {

using Bytes = std::vector<unsigned char>;

inline std::string fixtureDir()
{
    const std::string dir = std::string(VELMORA_BINARY_DIR) + "/tests/dvout/fixtures";
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

// Runs `command` with "{out}" standing for the file to write, unless `path`
// exists already; a failure fails the test.
inline std::string makeOnce(const std::string &path, const std::string &command)
{
    try {
        return testsupport::MakeOnce(path, command).string();
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
        return path;
    }
}

struct System {
    bool pal;
    int frameSize;
};
inline constexpr System kPal {true, 144000};
inline constexpr System kNtsc {false, 120000};

// A raw DV file of about `seconds` of the shared test clip.
inline std::string dvFile(const System &sys, const std::string &seconds)
{
    return testsupport::MakeDvClip({.pal = sys.pal, .seconds = seconds}).string();
}

// The same frames in a DV AVI file of type 1 (our writer) or 2 (FFmpeg).
inline std::string aviFile(const std::string &dv, int type)
{
    const std::string path = dv.substr(0, dv.size() - 3) + "_t" + std::to_string(type) + ".avi";
    if (type == 1) {
        return makeOnce(
            path, std::string("'") + VMDV2AVI + "' --type 1 '" + dv + "' {out} >/dev/null");
    }
    return makeOnce(path, "ffmpeg -nostdin -v error -y -i '" + dv + "' -c copy -f avi {out}");
}

inline Bytes readAll(const std::string &path)
{
    return testsupport::ReadBytes(path);
}

inline std::vector<Bytes> framesOf(const std::string &dv, int frameSize)
{
    const Bytes all = readAll(dv);
    std::vector<Bytes> frames;
    for (size_t at = 0; at + frameSize <= all.size(); at += frameSize) {
        frames.emplace_back(all.begin() + at, all.begin() + at + frameSize);
    }
    return frames;
}

}  // namespace dvfix
