// DV material for the transmitter's tests, made at test time by FFmpeg (raw
// DV files and type-2 AVIs) and by vmdv2avi (type-1 AVIs). A raw DV file is
// nothing but its frames one after another, so it is the reference the
// transmitted frames are compared with.
#pragma once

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

inline bool exists(const std::string &path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Runs `command` with "%OUT%" replaced by a temporary name, then renames
// the result into place: tests running side by side never see half a file.
inline std::string makeOnce(const std::string &path, std::string command)
{
    if (exists(path)) {
        return path;
    }
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    for (size_t at; (at = command.find("%OUT%")) != std::string::npos;) {
        command.replace(at, 5, "'" + temporary + "'");
    }
    // Bus tests run with the libraw1394 double first on the library path;
    // FFmpeg links libiec61883, which needs more of libraw1394 than the
    // double offers, so the fixture tools get the real library.
    command = "env -u LD_LIBRARY_PATH -u LD_BIND_NOW " + command;
    if (std::system(command.c_str()) != 0 || !exists(temporary)) {
        ADD_FAILURE() << "fixture command failed: " << command;
        std::remove(temporary.c_str());
        return path;
    }
    std::rename(temporary.c_str(), path.c_str());
    return path;
}

struct System {
    const char *name;
    const char *size;
    const char *rate;
    const char *pixelFormat;
    int frameSize;
};
inline constexpr System kPal {"pal", "720x576", "25", "yuv420p", 144000};
inline constexpr System kNtsc {"ntsc", "720x480", "30000/1001", "yuv411p", 120000};

// A raw DV file of about `seconds` of FFmpeg's test pattern with a tone.
inline std::string dvFile(const System &sys, const std::string &seconds)
{
    const std::string path = fixtureDir() + "/" + sys.name + "_" + seconds + ".dv";
    return makeOnce(path,
        std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=") + sys.size +
            ":rate=" + sys.rate + ":duration=" + seconds +
            " -f lavfi -i \"aevalsrc=0.5*sin(2*PI*1000*t)|0.25*sin(2*PI*440*t):"
            "s=48000:c=stereo:d=3\" -map 0:v -map 1:a -pix_fmt " +
            sys.pixelFormat + " -c:v dvvideo -c:a pcm_s16le -f dv %OUT%");
}

// The same frames in a DV AVI file of type 1 (our writer) or 2 (FFmpeg).
inline std::string aviFile(const std::string &dv, int type)
{
    const std::string path = dv.substr(0, dv.size() - 3) + "_t" + std::to_string(type) + ".avi";
    if (type == 1) {
        return makeOnce(
            path, std::string("'") + VMDV2AVI + "' --type 1 '" + dv + "' %OUT% >/dev/null");
    }
    return makeOnce(path, "ffmpeg -nostdin -v error -y -i '" + dv + "' -c copy -f avi %OUT%");
}

inline Bytes readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
