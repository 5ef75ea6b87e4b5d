// vmdv2avi: writes a raw DV stream into DV AVI files of type 1 or 2 through
// the capture program's writers, splitting the way the capture does.
//
//   vmdv2avi [--type 1|2] [--split N] INPUT.dv OUTPUT.avi
#include "capture/dv/Frame.h"
#include "capture/riff/avi.h"
#include "tools/vmdv2avi/dvstream.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace {

const char *const kUsage =
    "usage: vmdv2avi [--type 1|2] [--split N] INPUT.dv OUTPUT.avi\n"
    "  --type 1|2  DV AVI type (default 2)\n"
    "  --split N   start a new file once the frame bytes exceed N x 10000000\n"
    "              (0: only when a file reaches its 2 GB limit)\n"
    "  INPUT '-' reads standard input; further files are OUTPUT-001.avi, ...\n";

struct Options {
    int type = 2;
    uint64_t maxFileBytes = 0;  // 0: no limit
    std::string input;
    std::string output;
};

bool parseCount(const char *text, unsigned long long &value)
{
    if (*text < '0' || *text > '9') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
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
            return -1;
        }
        if ((arg == "--type" || arg == "--split") && i + 1 < argc) {
            if (!parseCount(argv[++i], n) || (arg == "--type" && n != 1 && n != 2)) {
                std::fprintf(
                    stderr, "vmdv2avi: bad value for %s: '%s'\n%s", arg.c_str(), argv[i], kUsage);
                return 2;
            }
            if (arg == "--type") {
                options.type = static_cast<int>(n);
            } else {
                options.maxFileBytes = n * 10000000ull;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "vmdv2avi: unknown option '%s'\n%s", arg.c_str(), kUsage);
            return 2;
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
    if (positional != 2) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    return 0;
}

// OUTPUT.avi, then OUTPUT-001.avi, OUTPUT-002.avi, ...
std::string outputName(const std::string &output, int index)
{
    if (index == 0) {
        return output;
    }
    const size_t dot = output.rfind('.');
    const size_t slash = output.rfind('/');
    const bool hasExtension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? output.substr(0, dot) : output;
    const std::string extension = hasExtension ? output.substr(dot) : std::string();
    char number[16];
    std::snprintf(number, sizeof number, "-%03d", index);
    return stem + number + extension;
}

std::string describe(const RIFFError &e)
{
    std::string text = e.what();
    if (e.system_error != 0) {
        text += " (";
        text += std::strerror(e.system_error);
        text += ")";
    }
    return text;
}

// An output name that leads to the input itself: opening it would empty
// the input before it is read.
class OutputIsInput : public std::runtime_error {
public:
    explicit OutputIsInput(const std::string &name)
        : std::runtime_error(name + ": is the input file, not overwritten")
    {
    }
};

// The file being written: opened at its first frame, completed at a split,
// at the end of the input or after an error.
class OutputFiles {
public:
    // `input` is the stream being read, so that no output file replaces it.
    OutputFiles(const Options &options, std::FILE *input) : options(options)
    {
        struct stat status;
        if (::fstat(fileno(input), &status) == 0) {
            inputDevice = status.st_dev;
            inputInode = status.st_ino;
            inputKnown = true;
        }
    }

    void Write(const Frame &frame)
    {
        if (writer && !writer->FrameFits(frame)) {
            Complete();
        }
        if (!writer) {
            Open(frame);
        }
        writer->WriteFrame(frame);
        fileBytes += static_cast<uint64_t>(frame.GetFrameSize());
        if (options.maxFileBytes != 0 && fileBytes > options.maxFileBytes) {
            Complete();
        }
    }

    // Completes the current file, if any, and prints its line.
    void Complete()
    {
        if (!writer) {
            return;
        }
        std::unique_ptr<AVIFile> done = std::move(writer);
        done->WriteRIFF();
        std::printf(
            "%s: %d frames, %d bytes\n", name.c_str(), done->FrameCount(), done->GetFileSize());
        std::fflush(stdout);
    }

    const std::string &CurrentName() const { return name; }

private:
    void Open(const Frame &frame)
    {
        name = outputName(options.output, files++);
        CheckNotInput(name);
        if (options.type == 1) {
            writer = std::make_unique<AVI1File>(name);
        } else {
            writer = std::make_unique<AVI2File>(name);
        }
        AudioInfo audio {};
        frame.GetAudioInfo(audio);
        writer->Init(frame.IsPAL() ? 0 : 1, audio.sample_rate);
        fileBytes = 0;
    }

    // Writers empty the file they open: never the one still being read, by
    // any of its names.
    void CheckNotInput(const std::string &path) const
    {
        struct stat status;
        if (inputKnown && ::stat(path.c_str(), &status) == 0 && status.st_dev == inputDevice &&
            status.st_ino == inputInode) {
            throw OutputIsInput(path);
        }
    }

    const Options &options;
    bool inputKnown = false;
    dev_t inputDevice = 0;
    ino_t inputInode = 0;
    std::unique_ptr<AVIFile> writer;
    std::string name;
    int files = 0;
    uint64_t fileBytes = 0;
};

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
    OutputFiles outputs(options, input);
    int status = 0;
    try {
        DVStreamReader::Result result;
        while ((result = reader.Next(*frame)) == DVStreamReader::Result::Frame) {
            outputs.Write(*frame);
        }
        if (result == DVStreamReader::Result::Error) {
            std::fprintf(stderr, "vmdv2avi: %s: %s\n", inputName, reader.error().c_str());
            status = 1;
        } else if (reader.FramesRead() == 0) {
            std::fprintf(stderr, "vmdv2avi: %s: no DV frames\n", inputName);
            status = 1;
        }
        outputs.Complete();
    } catch (const RIFFError &e) {
        std::fprintf(
            stderr, "vmdv2avi: %s: %s\n", outputs.CurrentName().c_str(), describe(e).c_str());
        try {
            outputs.Complete();
        } catch (const AVIIndexError &again) {
            std::fprintf(stderr,
                "vmdv2avi: %s was completed without its index, which did not fit (%s): it reads "
                "by scanning its chunks\n",
                outputs.CurrentName().c_str(), std::strerror(again.system_error));
        } catch (const RIFFError &again) {
            std::fprintf(stderr, "vmdv2avi: %s could not be completed: %s\n",
                outputs.CurrentName().c_str(), describe(again).c_str());
        }
        status = 1;
    } catch (const OutputIsInput &e) {
        std::fprintf(stderr, "vmdv2avi: %s\n", e.what());
        status = 1;
    }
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
        return status < 0 ? 0 : status;
    }
    return convert(options);
}
