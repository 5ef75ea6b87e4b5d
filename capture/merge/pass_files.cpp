// Passes read from files: a DV AVI file of either type, whose frames are
// found by their chunks (as vmdv2avi --recover finds them, so a capture cut
// short merges too), or a raw DV stream.
#include "capture/merge/merge.h"

#include "common/dv/dvformat.h"
#include "tools/vmdv2avi/dvstream.h"
#include "tools/vmdv2avi/recover.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::merge {

namespace {

// Reads `size` bytes at `offset`, retrying short reads.
bool readAt(int fd, unsigned char *to, size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, to, size, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        to += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

class FilePass : public PassFrames {
public:
    FilePass(std::string name, int fd, std::vector<RecoveredFrame> frames)
        : name_(std::move(name)), fd_(fd), frames_(std::move(frames))
    {
    }
    ~FilePass() override { ::close(fd_); }
    FilePass(const FilePass &) = delete;
    FilePass &operator=(const FilePass &) = delete;

    std::size_t count() const override { return frames_.size(); }
    int read(std::size_t index, unsigned char *frame) override
    {
        if (index >= frames_.size()) {
            return 0;
        }
        const RecoveredFrame &f = frames_[index];
        return readAt(fd_, frame, static_cast<size_t>(f.size), f.offset) ? f.size : 0;
    }
    const std::string &name() const override { return name_; }

private:
    std::string name_;
    int fd_;
    // Where each frame lies: 16 bytes a frame, a megabyte and a half for an
    // hour of tape.
    std::vector<RecoveredFrame> frames_;
};

OpenedPass failed(const std::string &path, const std::string &reason)
{
    OpenedPass opened;
    opened.error = path + ": " + reason;
    return opened;
}

}  // namespace

OpenedPass openPassFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return failed(path, std::string("cannot open: ") + std::strerror(errno));
    }
    struct Closer {
        int fd;
        bool keep = false;
        ~Closer()
        {
            if (!keep) {
                ::close(fd);
            }
        }
    } closer {fd};
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        return failed(path, std::string("cannot read: ") + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return failed(path, "not a regular file");
    }
    const size_t size = static_cast<size_t>(info.st_size);
    unsigned char magic[4] = {};
    if (size < 4 || !readAt(fd, magic, 4, 0)) {
        return failed(path, "not a DV file (too short)");
    }

    OpenedPass opened;
    std::vector<RecoveredFrame> frames;
    if (std::memcmp(magic, "RIFF", 4) == 0) {
        // Mapped for the scan only, which looks at every byte; the frames
        // are read later, one at a time.
        void *mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            return failed(path, std::string("cannot read: ") + std::strerror(errno));
        }
        ::madvise(mapped, size, MADV_SEQUENTIAL);
        RecoveryScan scan = ScanFrameChunks(static_cast<const unsigned char *>(mapped), size);
        ::munmap(mapped, size);
        if (scan.frames.empty()) {
            return failed(path, "an AVI file without DV frames");
        }
        opened.aviType = scan.type;
        frames = std::move(scan.frames);
    } else {
        unsigned char header[dv::kDifBlockSize];
        if (size < dv::kNtscFrameSize || !readAt(fd, header, sizeof header, 0)) {
            return failed(path, "not a DV file (shorter than a frame)");
        }
        const int frameSize = dv::frameSizeOf(dv::isPalFrame(header));
        std::vector<unsigned char> first(static_cast<size_t>(frameSize));
        if (size < static_cast<size_t>(frameSize) || !readAt(fd, first.data(), first.size(), 0)) {
            return failed(path, "not a DV file (shorter than a frame)");
        }
        const std::string wrong = CheckBlockIds(first.data(), frameSize);
        if (!wrong.empty()) {
            return failed(path, "not a DV file (" + wrong + ")");
        }
        // A cut-off last frame is left out.
        const size_t count = size / static_cast<size_t>(frameSize);
        frames.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            frames.push_back({static_cast<int64_t>(i) * frameSize, frameSize});
        }
    }
    opened.pal = frames.front().size == dv::kPalFrameSize;
    closer.keep = true;
    opened.pass = std::make_unique<FilePass>(path, fd, std::move(frames));
    return opened;
}

}  // namespace velmora::merge
