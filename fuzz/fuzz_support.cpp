/*
 * Keeps one anonymous memory file, reached through its /proc/self/fd path, for all inputs; a
 * failing system call aborts the run.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {

InputFile::InputFile()
{
    fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    path = "/proc/self/fd/" + std::to_string(fd);
}

void InputFile::Write(const uint8_t *data, size_t size)
{
    // Emptied first, or a 3-byte input after a 10-byte one would keep 7 old bytes.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        std::perror("fuzz input file");
        std::abort();
    }
}

void SilenceStandardOutput()
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
}

}  // namespace fuzz
