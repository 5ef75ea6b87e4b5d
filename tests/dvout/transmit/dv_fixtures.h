// DV material for the transmitter's tests, made at test time by FFmpeg (raw
// DV files of the shared clip recipe, and type-2 AVIs) and by vmdv2avi
// (type-1 AVIs). A raw DV file is nothing but its frames one after another,
// so it is the reference the transmitted frames are compared with.
#pragma once

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstdint>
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

// A PAL DV AVI file of type 2 written from the RIFF/AVI layout: the main
// header, one video stream ('vids', 'dvsd') with its BITMAPINFOHEADER, one
// '00dc' chunk per frame in the 'movi' list, and an 'idx1' index whose
// offsets count from the 'movi' code.
inline Bytes handMadeAvi(const std::vector<Bytes> &chunks)
{
    const uint32_t count = static_cast<uint32_t>(chunks.size());
    size_t moviSize = 4;
    for (const Bytes &chunk : chunks) {
        moviSize += 8 + chunk.size() + chunk.size() % 2;
    }
    const size_t hdrlSize = 4 + (8 + 56) + (8 + 4 + (8 + 56) + (8 + 40));
    const size_t idx1Size = 16 * chunks.size();
    const size_t total = 12 + (8 + hdrlSize) + (8 + moviSize) + (8 + idx1Size);
    testsupport::Layout out(total);
    out.Code("RIFF").U32(static_cast<uint32_t>(total - 8)).Code("AVI ");
    out.Code("LIST").U32(hdrlSize).Code("hdrl");
    out.Code("avih").U32(56).U32(40000).U32(144000 * 25).U32(0).U32(0x10 /* has index */);
    out.U32(count).U32(0).U32(1).U32(144000).U32(720).U32(576).U32(0).U32(0).U32(0).U32(0);
    out.Code("LIST").U32(4 + (8 + 56) + (8 + 40)).Code("strl");
    out.Code("strh").U32(56).Code("vids").Code("dvsd").U32(0).U16(0).U16(0).U32(0);
    out.U32(1).U32(25).U32(0).U32(count).U32(144000).U32(0xFFFFFFFF).U32(0);
    out.U16(0).U16(0).U16(720).U16(576);
    out.Code("strf").U32(40).U32(40).U32(720).U32(576).U16(1).U16(24).Code("dvsd");
    out.U32(144000).U32(0).U32(0).U32(0).U32(0);
    out.Code("LIST").U32(static_cast<uint32_t>(moviSize)).Code("movi");
    std::vector<uint32_t> offsets;
    uint32_t offset = 4;
    for (const Bytes &chunk : chunks) {
        offsets.push_back(offset);
        out.Code("00dc").U32(static_cast<uint32_t>(chunk.size())).Data(chunk.data(), chunk.size());
        if (chunk.size() % 2 != 0) {
            out.U8(0);
        }
        offset += static_cast<uint32_t>(8 + chunk.size() + chunk.size() % 2);
    }
    out.Code("idx1").U32(static_cast<uint32_t>(idx1Size));
    for (size_t k = 0; k < chunks.size(); ++k) {
        out.Code("00dc").U32(0x10 /* key frame */).U32(offsets[k]);
        out.U32(static_cast<uint32_t>(chunks[k].size()));
    }
    return out.bytes;
}

}  // namespace dvfix
