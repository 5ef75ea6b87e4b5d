// vmdv2avi: writes a raw DV stream into DV AVI files of type 1 or 2 through
// the capture program's writers, splitting the way the capture does.
//
//   vmdv2avi [--type 1|2] [--split N] INPUT.dv OUTPUT.avi
//   vmdv2avi --recover BROKEN.avi OUTPUT.avi
//   vmdv2avi --report INPUT [REPORT.xml]
//   vmdv2avi [--type 1|2] --merge OUTPUT.avi PASS1 PASS2 ...
#include "capture/dv/Frame.h"
#include "capture/riff/aviseries.h"
#include "tools/vmdv2avi/dvstream.h"
#include "tools/vmdv2avi/merge.h"
#include "tools/vmdv2avi/recover.h"
#include "tools/vmdv2avi/report.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Goes to stdout for --help and to stderr after a usage error. The split unit stated here,
// 10000000 bytes, is the factor parseArguments() multiplies N by, so the two must change together.
const char *const kUsage =
    "usage: vmdv2avi [--type 1|2] [--split N] INPUT.dv OUTPUT.avi\n"
    "       vmdv2avi --recover BROKEN.avi OUTPUT.avi\n"
    "       vmdv2avi --report INPUT [REPORT.xml]\n"
    "       vmdv2avi [--type 1|2] --merge OUTPUT.avi PASS1 PASS2 ...\n"
    "  --type 1|2  DV AVI type (default 2)\n"
    "  --split N   start a new file once the frame bytes exceed N x 10000000\n"
    "              (0: only when a file reaches its 2 GB limit)\n"
    "  INPUT '-' reads standard input; further files are OUTPUT-001.avi, ...\n"
    "  --recover   finds every whole frame of a DV AVI file of either type, with\n"
    "              or without headers and index, and writes them into a\n"
    "              complete file of the same type\n"
    "  --report    writes the tape-health report of a DV AVI file of either type\n"
    "              or a raw DV stream in DVRescue's XML format, to REPORT.xml or\n"
    "              else INPUT.dvrescue.xml (INPUT '-': a raw DV stream on standard\n"
    "              input, the report to standard output), and prints a summary of\n"
    "              the damaged frames (to standard error when the report goes to\n"
    "              standard output; REPORT.xml '-' is standard output)\n"
    "  --merge     merges passes of one tape (DV AVI files of either type or raw\n"
    "              DV streams) into a best copy: frames lined up by their track\n"
    "              numbers, each taken whole from a pass without damage or\n"
    "              built block by block from the passes' good blocks. OUTPUT is\n"
    "              of PASS1's AVI type (type 2 for raw DV, or --type), written\n"
    "              under a temporary name and renamed at the end, with its\n"
    "              tape-health report OUTPUT.dvrescue.xml; prints what it did\n"
    "              and the frames still damaged\n";

// The parsed command line. For --report, `output` holds the optional REPORT.xml and stays empty
// when none was given; for --merge, `output` and `passes` are used and `input` is not.
struct Options {
    int type = 2;
    uint64_t maxFileBytes = 0;  // 0: no limit
    bool recover = false;
    bool report = false;
    bool merge = false;
    // `type` already holds 2 by default, so this flag is what lets main() pass 0 to
    // MergePassFiles() and have the type follow the first pass.
    bool typeGiven = false;
    std::vector<std::string> passes;
    // Lets --report and --recover refuse either option even when its value equals the default,
    // such as --type 2 or --split 0.
    bool typeOrSplitGiven = false;
    std::string input;
    std::string output;
};

bool parseCount(const char *text, unsigned long long &value)
{
    // strtoull skips leading blanks and takes a sign, turning "-1" into a huge number, so the
    // first character must be a digit. This also refuses the empty string.
    if (*text < '0' || *text > '9') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    // The end check refuses trailing text such as "12x". The upper bound keeps the later product
    // within 64 bits: 1000000 x 10000000 is 10^13.
    return errno == 0 && *end == '\0' && value <= 1000000;
}

// Returns 0 when the command line is usable, else the exit status.
int parseArguments(int argc, char **argv, Options &options)
{
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        unsigned long long n = 0;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            // Negative tells main() to stop with exit status 0, since 0 itself means carry on.
            return -1;
        }
        if (arg == "--recover") {
            options.recover = true;
        } else if (arg == "--report") {
            options.report = true;
        } else if (arg == "--merge") {
            options.merge = true;
        } else if ((arg == "--type" || arg == "--split") && i + 1 < argc) {
            // An option standing last without its value does not enter this branch and is reported
            // as unknown further down.
            options.typeOrSplitGiven = true;
            if (!parseCount(argv[++i], n) || (arg == "--type" && n != 1 && n != 2)) {
                std::fprintf(
                    stderr, "vmdv2avi: bad value for %s: '%s'\n%s", arg.c_str(), argv[i], kUsage);
                return 2;
            }
            if (arg == "--type") {
                options.type = static_cast<int>(n);
                options.typeGiven = true;
            } else {
                options.maxFileBytes = n * 10000000ull;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone '-' does not get here: the size test lets it through as a name, for standard
            // input or output.
            std::fprintf(stderr, "vmdv2avi: unknown option '%s'\n%s", arg.c_str(), kUsage);
            return 2;
        } else if (options.merge) {
            // OUTPUT, then the passes.
            if (options.output.empty()) {
                options.output = arg;
            } else {
                options.passes.push_back(arg);
            }
        } else if (positional == 0) {
            options.input = arg;
            ++positional;
        } else if (positional == 1) {
            options.output = arg;
            ++positional;
        } else {
            std::fprintf(stderr, "vmdv2avi: too many arguments\n%s", kUsage);
            return 2;
        }
    }
    if (options.merge) {
        // typeOrSplitGiven without typeGiven means that --split was given, which catches --split
        // 0, where maxFileBytes alone would show nothing.
        if (options.recover || options.report || options.maxFileBytes != 0 ||
            (options.typeOrSplitGiven && !options.typeGiven)) {
            std::fprintf(stderr, "vmdv2avi: --merge takes no other option but --type\n%s", kUsage);
            return 2;
        }
        if (options.output.empty() || options.passes.size() < 2) {
            std::fprintf(
                stderr, "vmdv2avi: --merge takes OUTPUT.avi and at least two passes\n%s", kUsage);
            return 2;
        }
        return 0;
    }
    if (options.report) {
        if (options.recover || options.typeOrSplitGiven) {
            std::fprintf(stderr, "vmdv2avi: --report takes no other option\n%s", kUsage);
            return 2;
        }
        // One name is enough, as the report's name can be derived from the input's.
        if (positional == 0) {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        }
        return 0;
    }
    if (positional != 2) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    // recover() maps its input into memory and takes the type from the scan, so a pipe cannot
    // serve and --type would have no effect.
    if (options.recover && (options.typeOrSplitGiven || options.input == "-")) {
        std::fprintf(stderr,
            "vmdv2avi: --recover reads a file (not standard input) and keeps its type\n%s", kUsage);
        return 2;
    }
    return 0;
}

// Adds the system's text only when there is an error number, for example "write failed (No space
// left on device)"; 0 means there is none.
std::string describe(const std::string &message, int systemError)
{
    std::string text = message;
    if (systemError != 0) {
        text += " (";
        text += std::strerror(systemError);
        text += ")";
    }
    return text;
}

// Names the output files and refuses any that leads to the input itself:
// writers empty the file they open, so never the one still being read, by
// any of its names.
class OutputNames {
public:
    // `input` is the stream being read.
    OutputNames(const std::string &output, std::FILE *input) : output(output)
    {
        // Device and inode identify the input whatever path led to it, so a hard or symbolic link
        // to it is recognised too. The open stream is asked, not a name, which also works for
        // standard input. If fstat fails, inputKnown stays false and no name is refused.
        struct stat status;
        if (::fstat(fileno(input), &status) == 0) {
            inputDevice = status.st_dev;
            inputInode = status.st_ino;
            inputKnown = true;
        }
    }

    // The name of file `index`, or "" when that name is the input.
    std::string operator()(int index)
    {
        const std::string name = OutputFileName(output, index);
        struct stat status;
        // stat fails for a file that does not exist yet, and the name is then accepted.
        if (inputKnown && ::stat(name.c_str(), &status) == 0 && status.st_dev == inputDevice &&
            status.st_ino == inputInode) {
            // Kept because the caller only gets an empty name back, and reportFailure() needs the
            // real one for its message.
            refused = name;
            return std::string();
        }
        return name;
    }

    const std::string &Refused() const { return refused; }

private:
    std::string output;
    bool inputKnown = false;
    dev_t inputDevice = 0;
    ino_t inputInode = 0;
    std::string refused;
};

// Prints what went wrong with the output files; returns the exit status.
int reportFailure(const AVIFileSeries::Result &result, const OutputNames &names)
{
    // NoName goes with OutputNames returning an empty string, so the file to report is the one it
    // refused, not result.file.
    if (result.status == AVIFileSeries::Status::NoName) {
        std::fprintf(
            stderr, "vmdv2avi: %s: is the input file, not overwritten\n", names.Refused().c_str());
        return 1;
    }
    std::fprintf(stderr, "vmdv2avi: %s: %s\n", result.file.c_str(),
        describe(result.message, result.systemError).c_str());
    if (result.withoutIndex) {
        std::fprintf(stderr,
            "vmdv2avi: %s was completed without its index, which did not fit: it reads by "
            "scanning its chunks\n",
            result.file.c_str());
    }
    if (!result.completeMessage.empty()) {
        std::fprintf(stderr, "vmdv2avi: %s could not be completed: %s\n", result.file.c_str(),
            describe(result.completeMessage, result.completeSystemError).c_str());
    }
    return 1;
}

// Writes the frames a series of files, reporting as a conversion does.
// Returns the exit status.
template <class NextFrame>
int writeSeries(const Options &options, int type, std::FILE *input, NextFrame nextFrame)
{
    // `names` must outlive `outputs`, which gets it by reference: a copy would record the refused
    // name where reportFailure() cannot see it.
    OutputNames names(options.output, input);
    AVIFileSeries outputs(type == 1 ? AVIFileSeries::Type::Type1 : AVIFileSeries::Type::Type2,
        options.maxFileBytes, std::ref(names));
    outputs.OnCompleted([](const AVIFileSeries::CompletedFile &file) {
        std::printf("%s: %d frames, %lld bytes\n", file.name.c_str(), file.frames,
            static_cast<long long>(file.bytes));
        std::fflush(stdout);
    });
    AVIFileSeries::Result written;
    int status = 0;
    // nextFrame points `frame` at the next frame, or leaves it null at the end, and returns the
    // exit status so far. A non-zero status ends the loop after the frame that came with it, if
    // there is one, is written.
    while (written.Ok() && status == 0) {
        const Frame *frame = nullptr;
        status = nextFrame(frame);
        if (frame == nullptr) {
            break;
        }
        written = outputs.Write(*frame);
    }
    // Finish() also runs when the source reported a failure, so the frames already written are
    // still finished off as a file. After a failed Write() it is skipped, and that call's result
    // says what became of the file.
    if (written.Ok()) {
        written = outputs.Finish();
    }
    return written.Ok() ? status : reportFailure(written, names);
}

// The input is mapped rather than read: the scan looks at every byte outside
// the frames, and takes the frames straight from the mapping.
int recover(const Options &options)
{
    std::FILE *input = std::fopen(options.input.c_str(), "rb");
    if (input == nullptr) {
        std::fprintf(
            stderr, "vmdv2avi: cannot open %s: %s\n", options.input.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat status;
    const unsigned char *data = nullptr;
    size_t size = 0;
    // mmap refuses a length of zero, so an empty file skips it and is scanned as null data of size
    // 0.
    if (::fstat(fileno(input), &status) == 0 && status.st_size > 0) {
        size = static_cast<size_t>(status.st_size);
        void *mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(input), 0);
        if (mapped == MAP_FAILED) {
            std::fprintf(stderr, "vmdv2avi: cannot read %s: %s\n", options.input.c_str(),
                std::strerror(errno));
            std::fclose(input);
            return 1;
        }
        data = static_cast<const unsigned char *>(mapped);
    }
    // The scan gives offsets into the mapping, not the frames themselves, so the mapping must stay
    // until the last frame is copied out.
    const RecoveryScan scan = ScanFrameChunks(data, size);
    std::printf("%s: %zu whole frames found, %d cut off\n", options.input.c_str(),
        scan.frames.size(), scan.cutOff);
    std::fflush(stdout);
    int result = 0;
    if (scan.otherSystem > 0) {
        std::fprintf(stderr, "vmdv2avi: %s: %d frames of the other video system left out\n",
            options.input.c_str(), scan.otherSystem);
    }
    // No output is opened in this case, so an existing OUTPUT is left alone.
    if (scan.frames.empty()) {
        std::fprintf(stderr, "vmdv2avi: %s: no DV frames found\n", options.input.c_str());
        result = 1;
    } else {
        auto frame = std::make_unique<Frame>();
        size_t next = 0;
        // The type comes from the scan, not from the options. Each call copies one frame into the
        // same buffer, which Write() gets before the next call overwrites it. With the list used
        // up, `out` stays null and the series ends.
        result = writeSeries(options, scan.type, input, [&](const Frame *&out) {
            if (next < scan.frames.size()) {
                const RecoveredFrame &found = scan.frames[next++];
                std::memcpy(frame->data, data + found.offset, static_cast<size_t>(found.size));
                frame->byte_count = found.size;
                out = frame.get();
            }
            return 0;
        });
    }
    if (data != nullptr) {
        ::munmap(const_cast<unsigned char *>(data), size);
    }
    // Closed only now, since OutputNames asks this stream for the input's identity.
    std::fclose(input);
    return result;
}

// Reads, checks and writes one frame at a time, reusing a single Frame, so the input may be a pipe
// of any length.
int convert(const Options &options)
{
    std::FILE *input = options.input == "-" ? stdin : std::fopen(options.input.c_str(), "rb");
    if (input == nullptr) {
        std::fprintf(
            stderr, "vmdv2avi: cannot open %s: %s\n", options.input.c_str(), std::strerror(errno));
        return 1;
    }
    const char *inputName = options.input == "-" ? "standard input" : options.input.c_str();
    auto frame = std::make_unique<Frame>();
    DVStreamReader reader(input);
    OutputNames names(options.output, input);
    AVIFileSeries outputs(
        options.type == 1 ? AVIFileSeries::Type::Type1 : AVIFileSeries::Type::Type2,
        options.maxFileBytes, std::ref(names));
    outputs.OnCompleted([](const AVIFileSeries::CompletedFile &file) {
        std::printf("%s: %d frames, %lld bytes\n", file.name.c_str(), file.frames,
            static_cast<long long>(file.bytes));
        std::fflush(stdout);
    });
    int status = 0;
    AVIFileSeries::Result written;
    DVStreamReader::Result result;
    // The order around && matters: a frame is written only after Next() returned Frame, and a
    // failed write stops the loop with `result` still at Frame.
    while ((result = reader.Next(*frame)) == DVStreamReader::Result::Frame &&
        (written = outputs.Write(*frame)).Ok()) { }
    if (written.Ok()) {
        // After a read error the good frames before it are still finished into a file, though the
        // status is 1. An input without a single frame gives status 1 as well, even though it
        // ended cleanly.
        if (result == DVStreamReader::Result::Error) {
            std::fprintf(stderr, "vmdv2avi: %s: %s\n", inputName, reader.error().c_str());
            status = 1;
        } else if (reader.FramesRead() == 0) {
            std::fprintf(stderr, "vmdv2avi: %s: no DV frames\n", inputName);
            status = 1;
        }
        written = outputs.Finish();
    }
    if (!written.Ok()) {
        status = reportFailure(written, names);
    }
    // stdin was not opened here, so it is not closed here.
    if (input != stdin) {
        std::fclose(input);
    }
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    // A file size limit then fails the write that crosses it, which the
    // writers report and complete the file after, instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
    Options options;
    const int status = parseArguments(argc, argv, options);
    if (status != 0) {
        // parseArguments() gives -1 after --help, which is a success to the shell.
        return status < 0 ? 0 : status;
    }
    if (options.merge) {
        return MergePassFiles(options.output, options.passes, options.typeGiven ? options.type : 0);
    }
    if (options.report) {
        return WriteTapeReport(options.input, options.output);
    }
    return options.recover ? recover(options) : convert(options);
}
