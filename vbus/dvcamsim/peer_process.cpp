/*
 * Runs an external program in its own process group with a chosen environment, collects its output
 * through a file, and bounds its running time. An environment is built first, either for the bus
 * or stripped of it; the constructor then forks, and wait() polls running() until the child is
 * reaped or the limit passes. The reaped flag ties these together: status and usage are final once
 * it is set. The remaining functions use this to list frame hashes with FFmpeg and to locate one
 * list of hashes inside another.
 */
#include "vbus/dvcamsim/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace vbus_peers {

namespace {

// Variables that put the double (or a sanitizer runtime) into a process.
const char *const kBusVariables[] = {
    "LD_LIBRARY_PATH", "LD_PRELOAD", "LD_BIND_NOW", "VELMORA_VBUS"};

// Splits at the first '=', so "A=b=c" gives A the value "b=c". The bus variables are removed here
// so that both public environments start without the caller's settings.
std::map<std::string, std::string> currentEnvironment()
{
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        if (eq)
            env[std::string(*e, std::size_t(eq - *e))] = eq + 1;
    }
    for (const char *name : kBusVariables)
        env.erase(name);
    return env;
}

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Monotonic, so a change of the system's wall clock can't shorten or stretch a time limit.
double now()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

std::map<std::string, std::string> busEnvironment(const std::string &socket,
    const std::string &libdir, const std::string &preload,
    const std::map<std::string, std::string> &extra)
{
    std::map<std::string, std::string> env = currentEnvironment();
    env["VELMORA_VBUS"] = socket;
    env["LD_LIBRARY_PATH"] = libdir;
    env["LD_BIND_NOW"] = "1";
    if (!preload.empty()) {
        env["LD_PRELOAD"] = preload;
        // The peer's own leaks are not ours to judge; every other check of
        // the sanitizer stays on for the double inside it.
        env["ASAN_OPTIONS"] = "detect_leaks=0";
    }
    // Applied last, so an entry in extra replaces an inherited variable or one set above.
    for (const auto &[name, value] : extra)
        env[name] = value;
    return env;
}

std::map<std::string, std::string> plainEnvironment()
{
    return currentEnvironment();
}

// If the output file can't be opened or the fork fails, pid_ is not positive, and started(),
// running() and wait() all treat that as never started.
Process::Process(const std::vector<std::string> &argv,
    const std::map<std::string, std::string> &env, const std::string &outputFile)
    : outputFile_(outputFile)
{
    std::vector<std::string> envText;
    for (const auto &[name, value] : env)
        envText.push_back(name + "=" + value);
    std::vector<char *> args, envp;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Pointers are taken only after envText is complete, since growing the vector could move the
    // strings.
    for (auto &e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        // Done in parent and child alike, so the group exists whichever runs first.
        setpgid(0, 0);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // PATH is searched as the calling process has it, not as envp gives it. On failure the
        // child ends with 127.
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (pid_ > 0)
        setpgid(pid_, pid_);  // also here, so that a kill right away finds the group
    close(out);
}

Process::~Process()
{
    if (pid_ > 0 && !reaped_)
        wait(0);
}

bool Process::running()
{
    if (pid_ <= 0 || reaped_)
        return false;
    // WNOHANG yields 0 while the child runs and its pid once it has ended, which fills status_ and
    // usage_.
    pid_t r = wait4(pid_, &status_, WNOHANG, &usage_);
    if (r == pid_)
        reaped_ = true;
    return !reaped_;
}

Result Process::wait(double limitSeconds)
{
    Result result;
    // A process that never started gives the default result: status -1, not timed out.
    if (pid_ <= 0)
        return result;
    const double end = now() + limitSeconds;
    // running() is asked before the clock, so even wait(0) reaps a child that has already ended
    // without calling it timed out.
    while (running() && now() < end)
        usleep(20000);
    if (!reaped_) {
        result.timedOut = true;
        // The negative pid signals the whole group, so the program's own children go too.
        kill(-pid_, SIGKILL);
        if (wait4(pid_, &status_, 0, &usage_) == pid_)
            reaped_ = true;
    }
    kill(-pid_, SIGKILL);  // anything it left behind in its group
    result.status = status_;
    result.cpuSeconds = seconds(usage_.ru_utime) + seconds(usage_.ru_stime);
    std::ifstream in(outputFile_);
    std::stringstream text;
    text << in.rdbuf();
    result.output = text.str();
    return result;
}

Result run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
    double limitSeconds, const std::string &outputFile)
{
    Process process(argv, env, outputFile);
    return process.wait(limitSeconds);
}

std::vector<std::string> frameHashes(const std::string &dvFile, const std::string &scratchFile)
{
    std::string list = scratchFile + ".md5";
    Result r = run({"ffmpeg", "-nostdin", "-v", "error", "-f", "dv", "-i", dvFile, "-map", "0:v",
                       "-c", "copy", "-f", "framemd5", "-y", list},
        plainEnvironment(), 120, scratchFile);
    std::vector<std::string> hashes;
    if (r.timedOut || !WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0)
        return hashes;
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // Takes what follows the last comma, including any space there: "0, 0, ab12" gives "
        // ab12". Lists made here still compare equal.
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

long findRun(const std::vector<std::string> &whole, const std::vector<std::string> &part)
{
    // std::search would find an empty part at 0; here it counts as not found. Otherwise {c, d} in
    // {a, b, c, d} gives 2.
    if (part.empty() || part.size() > whole.size())
        return -1;
    auto it = std::search(whole.begin(), whole.end(), part.begin(), part.end());
    return it == whole.end() ? -1 : long(it - whole.begin());
}

}  // namespace vbus_peers
