// Reading a raw DV stream (DIF frames back to back) frame by frame, with the
// checks that tell a DV stream from anything else.
#pragma once

#include <cstdio>
#include <string>

class Frame;

// Whether every DIF block of the frame's first `bytes` bytes carries the ID
// its position calls for (section type, sequence number, block number).
// Returns an empty string when it does, else what is wrong.
std::string CheckBlockIds(const Frame &frame, int bytes);
std::string CheckBlockIds(const unsigned char *frame, int bytes);

class DVStreamReader {
public:
    enum class Result { Frame, End, Error };

    explicit DVStreamReader(std::FILE *input) : input(input) { }

    // Reads the next frame into `frame`. End: the input ended cleanly
    // between frames. Error: see error().
    Result Next(Frame &frame);

    const std::string &error() const { return message; }
    long long FramesRead() const { return frames; }

private:
    size_t ReadUpTo(unsigned char *to, size_t count);
    Result Fail(std::string text);

    std::FILE *input;
    long long frames = 0;
    long long position = 0;
    int system = -1;  // 0 = 625/50, 1 = 525/60, -1 before the first frame
    std::string message;
};
