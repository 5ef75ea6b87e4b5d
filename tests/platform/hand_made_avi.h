// A DV AVI file of type 1 written byte by byte from the AVI definition:
//   RIFF 'AVI ' { LIST 'hdrl' { 'avih', LIST 'strl' { 'strh' ('iavs'), 'strf' (DVINFO) } },
//                 LIST 'movi' { '00__' frame chunks }, ['idx1'] }
// Independent of the suite's own writers, so that the import layer is checked
// against the format and not against our reading of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The tables below are laid out by hand, one record or picture row a line.
// clang-format off

namespace handmade {

class Bytes {
public:
    void u32(uint32_t v) { for (int i = 0; i < 4; ++i) data.push_back(uint8_t(v >> (8 * i))); }
    void u16(uint16_t v) { for (int i = 0; i < 2; ++i) data.push_back(uint8_t(v >> (8 * i))); }
    void fourcc(const char* code) { data.insert(data.end(), code, code + 4); }
    void bytes(const std::vector<uint8_t>& b) { data.insert(data.end(), b.begin(), b.end()); }
    // A chunk: code, little-endian length, body, and a pad byte to an even size.
    void chunk(const char* code, const Bytes& body) {
        fourcc(code);
        u32(uint32_t(body.data.size()));
        bytes(body.data);
        if (body.data.size() % 2) data.push_back(0);
    }
    void list(const char* type, const Bytes& body) {
        Bytes inner;
        inner.fourcc(type);
        inner.bytes(body.data);
        chunk("LIST", inner);
    }
    std::vector<uint8_t> data;
};

inline std::vector<uint8_t> typeOneAvi(const std::vector<std::vector<uint8_t>>& frames, bool withIndex) {
    const bool pal = frames.empty() || (frames[0][3] & 0x80);
    const uint32_t frameSize = pal ? 144000 : 120000;
    const uint32_t height = pal ? 576 : 480;
    const uint32_t count = uint32_t(frames.size());

    Bytes avih;
    avih.u32(pal ? 40000 : 33367);              // microseconds per frame
    avih.u32(frameSize * (pal ? 25 : 30));      // max bytes per second
    avih.u32(0);                                // padding granularity
    avih.u32(withIndex ? 0x10 | 0x100 : 0x100); // AVIF_HASINDEX, AVIF_ISINTERLEAVED
    avih.u32(count);                            // total frames
    avih.u32(0);                                // initial frames
    avih.u32(1);                                // streams
    avih.u32(frameSize);                        // suggested buffer size
    avih.u32(720);
    avih.u32(height);
    for (int i = 0; i < 4; ++i) avih.u32(0);

    Bytes strh;
    strh.fourcc("iavs");
    strh.fourcc("dvsd");
    strh.u32(0);                          // flags
    strh.u16(0);                          // priority
    strh.u16(0);                          // language
    strh.u32(0);                          // initial frames
    strh.u32(pal ? 1 : 1001);             // scale
    strh.u32(pal ? 25 : 30000);           // rate
    strh.u32(0);                          // start
    strh.u32(count);                      // length
    strh.u32(frameSize);                  // suggested buffer size
    strh.u32(0xFFFFFFFF);                 // quality
    strh.u32(0);                          // sample size
    strh.u16(0); strh.u16(0); strh.u16(720); strh.u16(uint16_t(height)); // frame rectangle

    Bytes strf; // DVINFO: audio and video AUX source/control packs, two reserved words
    for (int i = 0; i < 8; ++i) strf.u32(0);

    Bytes strl;
    strl.chunk("strh", strh);
    strl.chunk("strf", strf);
    Bytes hdrl;
    hdrl.chunk("avih", avih);
    hdrl.list("strl", strl);

    Bytes movi, idx1;
    for (const auto& frame : frames) {
        idx1.fourcc("00__");
        idx1.u32(0x10);                            // AVIIF_KEYFRAME
        idx1.u32(uint32_t(4 + movi.data.size()));  // from the 'movi' code
        idx1.u32(uint32_t(frame.size()));
        Bytes body;
        body.bytes(frame);
        movi.chunk("00__", body);
    }

    Bytes riff;
    riff.fourcc("AVI ");
    riff.list("hdrl", hdrl);
    riff.list("movi", movi);
    if (withIndex) riff.chunk("idx1", idx1);
    Bytes file;
    file.chunk("RIFF", riff);
    return file.data;
}

} // namespace handmade
// clang-format on
