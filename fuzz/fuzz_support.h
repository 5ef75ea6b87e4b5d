// Shared by the fuzz targets: the input as a file for readers that take a
// path, and a failed check that stops the fuzzer with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// A file in memory (memfd) rewritten with each input; Path() names it for
// code that opens files by name.
class InputFile {
public:
    InputFile();
    void Write(const uint8_t *data, size_t size);
    const std::string &Path() const { return path; }

private:
    int fd = -1;
    std::string path;
};

// Standard output goes nowhere: the dumps print a lot.
void SilenceStandardOutput();

[[noreturn]] inline void Fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
    std::abort();
}

}  // namespace fuzz

// A property the code under test must keep, checked on every input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::fuzz::Fail(#condition, __FILE__, __LINE__);                                          \
    } while (0)
