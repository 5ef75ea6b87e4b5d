// vmdv2avi: writes a raw DV stream into DV AVI files of type 1 or 2 through
// the capture program's writers, splitting the way the capture does.
//
//   vmdv2avi [--type 1|2] [--split N] INPUT.dv OUTPUT.avi
#include "capture/dv/Frame.h"
#include "capture/riff/aviseries.h"
#include "tools/vmdv2avi/dvstream.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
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
        const std::string name = outputName(output, index);
        struct stat status;
        if (inputKnown && ::stat(name.c_str(), &status) == 0 && status.st_dev == inputDevice &&
            status.st_ino == inputInode) {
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
    if (result.status == AVIFileSeries::Status::NoName) {
        std::fprintf(
            stderr, "vmdv2avi: %s: is the input file, not overwritten\n", names.Refused().c_str());
        return 1;
    }
    std::fprintf(stderr, "vmdv2avi: %s: %s\n", result.file.c_str(),
        describe(result.message, result.systemError).c_str());
    if (!result.completeMessage.empty()) {
        std::fprintf(stderr, "vmdv2avi: %s could not be completed: %s\n", result.file.c_str(),
            describe(result.completeMessage, result.completeSystemError).c_str());
    }
    return 1;
}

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
    while ((result = reader.Next(*frame)) == DVStreamReader::Result::Frame &&
        (written = outputs.Write(*frame)).Ok()) { }
    if (written.Ok()) {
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
    if (input != stdin) {
        std::fclose(input);
    }
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    const int status = parseArguments(argc, argv, options);
    if (status != 0) {
        return status < 0 ? 0 : status;
    }
    return convert(options);
}
