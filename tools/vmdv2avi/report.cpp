/*
 * Runs the DV frames of one input through health analysis and writes the result as a DVRescue
 * report plus a readable summary. WriteTapeReport first decides how to read the input: an AVI file
 * is mapped and searched by ScanFrameChunks, anything else is read in sequence by DVStreamReader.
 * Both paths feed Reporter, which passes each frame to the analysis, the continuity tracker and
 * the report in that order. The report is opened once a first frame has been found, and must be
 * closed before ReportOutput copies it to standard output.
 */
#include "tools/vmdv2avi/report.h"

#include "capture/dv/Frame.h"
#include "capture/health/DVRescueReport.h"
#include "tools/vmdv2avi/dvstream.h"
#include "tools/vmdv2avi/recover.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0"
#endif

namespace {

// A long conversion leaves a report of most of it when it is cut short.
constexpr int64_t kFlushEveryFrames = 1500;

// Returns the exit status so that a caller can report and leave in one statement; callers that
// must carry on to close the report ignore it.
int failWith(const std::string &text)
{
    std::fprintf(stderr, "vmdv2avi: %s\n", text.c_str());
    return 1;
}

std::string withReason(const std::string &text, int systemError)
{
    return text + ": " + std::strerror(systemError);
}

// The report's file, or a temporary one that is copied to standard output
// at the end (the report is written in place, which a pipe does not take).
class ReportOutput {
public:
    ~ReportOutput()
    {
        if (copyFd >= 0) {
            ::close(copyFd);
        }
    }

    DVRescueReport::Result open(
        const std::string &path, bool toStandardOutput, const DVRescueReport::Media &media)
    {
        std::string name = path;
        if (toStandardOutput) {
            const char *dir = std::getenv("TMPDIR");
            // An empty TMPDIR counts as unset. With TMPDIR=/var/tmp the template is
            // /var/tmp/vmdv2avi-report-XXXXXX; mkstemp overwrites the six X's in place, so name
            // then holds the real path.
            name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                "/vmdv2avi-report-XXXXXX";
            copyFd = ::mkstemp(name.data());
            if (copyFd < 0) {
                DVRescueReport::Result r;
                r.ok = false;
                r.systemError = errno;
                r.file = name;
                r.message = "cannot create a temporary file for the report";
                return r;
            }
        }
        const DVRescueReport::Result r = report.open(name, "vmdv2avi", VELMORA_VERSION, media);
        // The name can go at once, whether or not the open succeeded: copyFd keeps the file's data
        // reachable, and nothing is left behind if the program is killed.
        if (toStandardOutput) {
            ::unlink(name.c_str());
        }
        return r;
    }

    // Copies the temporary report to standard output. false on failure.
    bool copyOut()
    {
        // The report went straight to its named file, so there is nothing to copy.
        if (copyFd < 0) {
            return true;
        }
        char buffer[1 << 16];
        off_t at = 0;
        for (;;) {
            const ssize_t n = ::pread(copyFd, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // End of file is a success only if the flush is too, since a full disk or closed
                // pipe may show up only when buffered bytes are written.
                return n == 0 && std::fflush(stdout) == 0;
            }
            if (std::fwrite(buffer, 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) {
                return false;
            }
            at += n;
        }
    }

    DVRescueReport report;

private:
    int copyFd = -1;
};

// Frames through the analysis, the tracker and the report.
class Reporter {
public:
    explicit Reporter(DVRescueReport &report) : report(report) { }

    bool add(const unsigned char *frame, int size, int64_t position)
    {
        // The order matters: the tracker and the report both use the health that this call fills
        // in.
        analyseFrame(frame, size, FrameArrival(), health);
        const FrameContinuity continuity = tracker.add(health);
        // The count before the increment serves as the frame's index, so the first frame is 0. The
        // flush below then follows frames 1500, 3000 and so on, about a minute of tape at 25
        // frames a second.
        result = report.addFrame(frames, position, health, continuity);
        ++frames;
        if (result.Ok() && frames % kFlushEveryFrames == 0) {
            result = report.flush();
        }
        return result.Ok();
    }

    DVRescueReport &report;
    HealthTracker tracker;
    FrameHealth health;
    DVRescueReport::Result result;
    int64_t frames = 0;
};

// Identifies a file by device and inode rather than by name, so that a symbolic link, a hard link
// or another spelling of the path is still recognised. A path that cannot be examined, such as a
// report not yet made, counts as different.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;

    bool same(const std::string &path) const
    {
        struct stat status;
        return known && ::stat(path.c_str(), &status) == 0 && status.st_dev == device &&
            status.st_ino == inode;
    }
};

}  // namespace

int WriteTapeReport(const std::string &input, const std::string &reportArgument)
{
    const bool fromStandardInput = input == "-";
    const std::string inputName = fromStandardInput ? "standard input" : input;
    std::FILE *in = fromStandardInput ? stdin : std::fopen(input.c_str(), "rb");
    if (in == nullptr) {
        return failWith(withReason("cannot open " + input, errno));
    }
    struct Closer {
        std::FILE *file;
        ~Closer()
        {
            if (file != stdin) {
                std::fclose(file);
            }
        }
    } closer {in};

    const int fd = fileno(in);
    struct stat info;
    FileIdentity identity;
    bool regular = false;
    if (::fstat(fd, &info) == 0) {
        identity = {true, info.st_dev, info.st_ino};
        regular = S_ISREG(info.st_mode);
    }

    // A DV AVI file starts "RIFF"; a raw DV stream with its header block,
    // whose first byte is never 'R'.
    bool avi = false;
    // A pipe cannot be rewound, so one byte is looked at and pushed back for the stream reader.
    if (fromStandardInput || !regular) {
        const int first = std::getc(in);
        if (first != EOF) {
            std::ungetc(first, in);
        }
        if (first == 'R') {
            return failWith(
                inputName + ": looks like an AVI file, which is read by its name, not from a pipe");
        }
    } else {
        unsigned char magic[4] = {};
        // pread leaves the file position alone, so a raw stream is still read from its first byte.
        // A file shorter than four bytes is not taken for AVI.
        avi = ::pread(fd, magic, sizeof magic, 0) == 4 && std::memcmp(magic, "RIFF", 4) == 0;
    }

    const bool toStandardOutput =
        reportArgument == "-" || (reportArgument.empty() && fromStandardInput);
    const std::string reportName = toStandardOutput ? std::string("standard output")
        : reportArgument.empty()                    ? DVRescueReport::nameFor(input)
                                                    : reportArgument;
    if (!toStandardOutput && identity.same(reportName)) {
        return failWith(reportName + ": is the input file, not overwritten");
    }
    // The summary must not mix with XML on standard output.
    std::FILE *summaryOut = toStandardOutput ? stderr : stdout;

    DVRescueReport::Media media;
    media.ref = input;
    media.format = avi ? "AVI" : "DV";
    media.size = regular ? static_cast<int64_t>(info.st_size) : -1;
    ReportOutput output;
    // Called only after a frame has been found, so an input without any ends before a report is
    // created.
    auto openReport = [&]() {
        const DVRescueReport::Result r = output.open(reportName, toStandardOutput, media);
        if (!r.Ok()) {
            failWith(r.describe());
        }
        return r.Ok();
    };
    Reporter reporter(output.report);
    int exitStatus = 0;
    std::string inputProblem;

    if (avi) {
        // Mapped, not read: the frames are taken where they lie.
        const size_t size = static_cast<size_t>(info.st_size);
        // The size is at least 4 here, because the RIFF check read four bytes; mmap refuses a
        // length of zero.
        void *mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapped == MAP_FAILED) {
            return failWith(withReason("cannot read " + input, errno));
        }
        ::madvise(mapped, size, MADV_SEQUENTIAL);
        const auto *data = static_cast<const unsigned char *>(mapped);
        const RecoveryScan scan = ScanFrameChunks(data, size);
        if (scan.frames.empty()) {
            ::munmap(mapped, size);
            return failWith(inputName + ": no DV frames found");
        }
        if (!openReport()) {
            ::munmap(mapped, size);
            return 1;
        }
        for (const RecoveredFrame &frame : scan.frames) {
            // The offset serves twice: to find the frame in the mapping and as its position in the
            // report.
            if (!reporter.add(data + frame.offset, frame.size, frame.offset)) {
                break;
            }
        }
        ::munmap(mapped, size);
        // These counts are notes only and leave the exit status alone.
        if (scan.otherSystem > 0) {
            std::fprintf(stderr, "vmdv2avi: %s: %d frames of the other video system left out\n",
                inputName.c_str(), scan.otherSystem);
        }
        if (scan.cutOff > 0) {
            std::fprintf(stderr, "vmdv2avi: %s: %d frames cut off, not in the report\n",
                inputName.c_str(), scan.cutOff);
        }
    } else {
        auto frame = std::make_unique<Frame>();
        DVStreamReader reader(in);
        DVStreamReader::Result result = reader.Next(*frame);
        if (result == DVStreamReader::Result::End) {
            return failWith(inputName + ": no DV frames");
        }
        if (result == DVStreamReader::Result::Error) {
            return failWith(inputName + ": " + reader.error());
        }
        if (!openReport()) {
            return 1;
        }
        // A running sum of frame sizes: 0, 144000, 288000 for 625/50 frames.
        int64_t position = 0;
        while (result == DVStreamReader::Result::Frame) {
            if (!reporter.add(frame->data, frame->byte_count, position)) {
                // Leaves result at Frame, so a failed report is not blamed on the input below.
                break;
            }
            position += frame->byte_count;
            result = reader.Next(*frame);
        }
        if (result == DVStreamReader::Result::Error) {
            // Kept for later instead of returning, so that the frames already read still get a
            // finished report.
            inputProblem = inputName + ": " + reader.error();
        }
    }

    DVRescueReport::Result written = reporter.result;
    // Closed even after a failed frame, but the earlier failure is the one reported.
    const DVRescueReport::Result closed = output.report.close();
    if (written.Ok()) {
        written = closed;
    }
    if (!written.Ok()) {
        failWith(written.describe());
        exitStatus = 1;
    }
    if (!inputProblem.empty()) {
        failWith(inputProblem);
        exitStatus = 1;
    }
    std::fputs(describeHealthSummary(inputName, reporter.tracker.summary()).c_str(), summaryOut);
    // A broken input does not prevent this: the partial report is still delivered, with exit
    // status 1.
    if (written.Ok()) {
        if (toStandardOutput) {
            if (!output.copyOut()) {
                failWith(withReason("cannot write the report to standard output", errno));
                exitStatus = 1;
            }
        } else {
            std::fprintf(summaryOut, "%s: DVRescue report of %lld frames\n", reportName.c_str(),
                static_cast<long long>(reporter.frames));
        }
    }
    std::fflush(summaryOut);
    return exitStatus;
}
