// Runs a program that is not ours (FFmpeg, GStreamer) against the virtual
// bus: the libraw1394 double first on its library path, VELMORA_VBUS set,
// and a time limit after which it is killed with everything it started.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace vbus_peers {

struct Result {
    int status = -1;        // as waitpid gives it
    bool timedOut = false;  // killed at the time limit
    std::string output;     // standard output and error
    double cpuSeconds = 0;  // user and system time of the program and its children
};

// Environment for a program on the virtual bus at `socket`: the double from
// `libdir` (with `preload` in front of everything when the double needs a
// sanitizer runtime), plus `extra`.
std::map<std::string, std::string> busEnvironment(const std::string &socket,
    const std::string &libdir, const std::string &preload,
    const std::map<std::string, std::string> &extra = {});

// The environment for a program off the bus (a checker): nothing of the
// double, whatever the calling test runs with.
std::map<std::string, std::string> plainEnvironment();

class Process {
public:
    // Starts argv[0] (looked up on PATH) in a process group of its own.
    Process(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
        const std::string &outputFile);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool started() const { return pid_ > 0; }
    // True while it runs (reaps it once it has ended).
    bool running();
    // Waits until it ends or `limitSeconds` pass (then kills its group).
    Result wait(double limitSeconds);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    rusage usage_ {};
    std::string outputFile_;
};

// Runs to the end (bounded) and returns what happened.
Result run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
    double limitSeconds, const std::string &outputFile);

// The per-frame MD5 sums FFmpeg lists for the video of a raw DV file.
std::vector<std::string> frameHashes(const std::string &dvFile, const std::string &scratchFile);

// Where `part` appears in `whole` as a contiguous run, or -1.
long findRun(const std::vector<std::string> &whole, const std::vector<std::string> &part);

}  // namespace vbus_peers
