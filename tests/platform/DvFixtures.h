// DV material for the platform tests and benchmarks, made at run time with the
// ffmpeg command-line tool and cached in the build tree.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace dvfixtures {

constexpr int kPalFrameSize = 144000;
constexpr int kNtscFrameSize = 120000;

inline std::filesystem::path fixtureDir()
{
#ifdef VELMORA_BINARY_DIR
    std::filesystem::path dir =
        std::filesystem::path(VELMORA_BINARY_DIR) / "test-fixtures" / "platform";
#else
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / "velmora-platform-fixtures";
#endif
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs `command` with every "{out}" replaced by a temporary file and moves the
// result to `name` in the fixture folder, unless that file exists already.
// The rename keeps test processes that run side by side from seeing half a file.
inline std::string makeFixture(const std::string &name, std::string command)
{
    std::filesystem::path target = fixtureDir() / name;
    if (std::filesystem::exists(target))
        return target.string();
    std::string temp = target.string() + ".part" + std::to_string(getpid());
    for (size_t at; (at = command.find("{out}")) != std::string::npos;)
        command.replace(at, 5, "'" + temp + "'");
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(temp)) {
        std::filesystem::remove(temp);
        throw std::runtime_error("fixture command failed: " + command);
    }
    std::filesystem::rename(temp, target);
    return target.string();
}

inline std::string ffmpegDv(const std::string &name, bool pal, bool noisy, int seconds)
{
    std::string size = pal ? "720x576" : "720x480";
    std::string rate = pal ? "25" : "30000/1001";
    std::string video =
        "testsrc2=size=" + size + ":rate=" + rate + ":duration=" + std::to_string(seconds);
    if (noisy)
        video += ",noise=alls=40:allf=t";
    // The audio runs longer than the video so that the muxer keeps every frame.
    return makeFixture(name,
        "ffmpeg -nostdin -v error -y -f lavfi -i " + video +
            " -f lavfi -i 'aevalsrc=0.5*sin(2*PI*1000*t)|0.25*sin(2*PI*440*t):s=48000:c=stereo:d=" +
            std::to_string(seconds + 1) + "' -map 0:v -map 1:a -pix_fmt " +
            (pal ? "yuv420p" : "yuv411p") +
            " -c:v dvvideo -c:a pcm_s16le -timecode 10:20:30:04 -f dv {out}");
}

inline std::string palDv()
{
    return ffmpegDv("pal.dv", true, false, 2);
}
inline std::string ntscDv()
{
    return ffmpegDv("ntsc.dv", false, false, 2);
}
inline std::string palNoisyDv()
{
    return ffmpegDv("pal-noisy.dv", true, true, 2);
}
inline std::string ntscNoisyDv()
{
    return ffmpegDv("ntsc-noisy.dv", false, true, 2);
}

// A type-2 AVI (DV video stream "dvsd" and a PCM stream) as ffmpeg writes it.
inline std::string ffmpegAvi(const std::string &dv, const std::string &name)
{
    return makeFixture(name, "ffmpeg -nostdin -v error -y -i '" + dv + "' -c copy -f avi {out}");
}

inline std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

inline void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The frames of a raw DV file, cut at the size its first frame's system flag gives.
inline std::vector<std::vector<uint8_t>> dvFrames(const std::string &dvPath)
{
    std::vector<uint8_t> bytes = readFile(dvPath);
    std::vector<std::vector<uint8_t>> frames;
    if (bytes.size() < 4)
        return frames;
    size_t size = (bytes[3] & 0x80) ? kPalFrameSize : kNtscFrameSize;
    for (size_t at = 0; at + size <= bytes.size(); at += size)
        frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + size));
    return frames;
}

}  // namespace dvfixtures
