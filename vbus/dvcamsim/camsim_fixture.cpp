/*
 * Runs a dvcamsim process for a test and talks to it over its bus socket. The constructor makes a
 * temporary directory, starts the program there, waits for its "ready" line and then points
 * VELMORA_VBUS at the socket; the destructor undoes this. Queries and commands go through
 * request(), which opens a connection for each call, and parseState() turns the state text into a
 * State. The environment variable belongs to the whole process, so objects that overlap must be
 * destroyed in reverse order of their creation.
 */
#include "vbus/dvcamsim/camsim_fixture.h"

#include "vbus/double/vbus_protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velmora::camsim {

namespace {

// Empty items between separators are kept ("a,,b" gives three), but a separator at the end adds
// none.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> items;
    if (text.empty())
        return items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, separator))
        items.push_back(item);
    return items;
}

// "250x3,251x1" becomes {250: 3, 251: 1}. Items without an x are skipped; one whose numbers cannot
// be read makes stoi or stol throw.
std::map<int, long> parseHistogram(const std::string &text)
{
    std::map<int, long> counts;
    for (const auto &item : split(text, ',')) {
        auto x = item.find('x');
        if (x != std::string::npos)
            counts[std::stoi(item.substr(0, x))] = std::stol(item.substr(x + 1));
    }
    return counts;
}

using vbus::readAll;
using vbus::writeAll;

// Reads dvcamsim's standard output up to its "ready" line.
bool awaitReady(int fd, std::string &seen)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // The short poll lets the loop look at the deadline while the program is silent. After an
        // EINTR revents is still 0, so the loop just goes round again.
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 200) < 0 && errno != EINTR)
            return false;
        if (!(p.revents & (POLLIN | POLLHUP)))
            continue;
        char c;
        // One byte at a time, so that nothing after the "ready" line is taken from the pipe. The
        // end of the pipe means that the program has exited; what it printed stays in seen for the
        // error message.
        ssize_t n = read(fd, &c, 1);
        if (n <= 0)
            return false;
        seen += c;
        if (seen.size() >= 6 && seen.compare(seen.size() - 6, 6, "ready\n") == 0)
            return true;
    }
    return false;
}

}  // namespace

namespace {

State stateFromKeys(std::map<std::string, std::string> raw)
{
    State state;
    state.raw = std::move(raw);
    // A missing or empty value counts as 0; text that is no number makes stol throw.
    auto number = [&state](const char *key) {
        auto it = state.raw.find(key);
        return it == state.raw.end() || it->second.empty() ? 0L : std::stol(it->second);
    };
    // The [] lookups here and below add an empty entry to raw for a missing key, so raw does not
    // show which of these keys were sent.
    state.transport = state.raw["transport"];
    state.system = state.raw["system"];
    state.position = number("position");
    state.tapeFrames = number("tape_frames");
    state.unplugged = number("unplugged") != 0;
    state.generation = number("generation");
    state.framesSent = number("frames_sent");
    state.packetsSent = number("packets_sent");
    state.dataPacketsSent = number("data_packets_sent");
    state.dataPacketsDropped = number("data_packets_dropped");
    state.framesDamaged = number("frames_damaged");
    state.framesWorn = number("frames_worn");
    state.damagePacketsDropped = number("damage_packets_dropped");
    state.overruns = number("overruns");
    state.missedCycles = number("missed_cycles");
    state.framesRecorded = number("frames_recorded");
    state.packetsReceived = number("packets_received");
    state.framesReceived = number("frames_received");
    state.framesIncomplete = number("frames_incomplete");
    state.cipErrors = number("cip_errors");
    state.dbcErrors = number("dbc_errors");
    state.receivers = number("receivers");
    state.queuedBytes = number("queued_bytes");
    state.packetsPerFrame = parseHistogram(state.raw["packets_per_frame"]);
    state.emptiesPerFrame = parseHistogram(state.raw["empties_per_frame"]);
    state.avcFrames = split(state.raw["avc"], ',');
    state.avcResponses = split(state.raw["avc_responses"], ',');
    // 0 can be a real node number, so a missing key has to give -1 instead.
    state.node = state.raw.count("node") ? number("node") : -1;
    return state;
}

}  // namespace

State parseState(const std::string &text)
{
    std::map<std::string, std::string> raw;
    for (const auto &line : split(text, '\n')) {
        // Only the first "=" separates, so a value may contain more of them.
        auto eq = line.find('=');
        if (eq != std::string::npos)
            raw[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Further camcorders' keys come as "camK.key".
    std::map<int, std::map<std::string, std::string>> others;
    for (const auto &[key, value] : raw) {
        auto dot = key.find('.');
        // "cam2.node" is filed under 2 as "node". A key such as "camcorders" has no dot and is
        // passed over, and a dot at index 3 means that there are no digits.
        if (key.rfind("cam", 0) != 0 || dot == std::string::npos || dot == 3)
            continue;
        const std::string digits = key.substr(3, dot - 3);
        if (digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        others[std::stoi(digits)][key.substr(dot + 1)] = value;
    }
    // raw is moved away here, so the loop that reads it has to come first. The "camK." keys stay
    // in the first state's raw as well.
    State state = stateFromKeys(std::move(raw));
    auto number = [&state](const char *key, long otherwise) {
        auto it = state.raw.find(key);
        return it == state.raw.end() || it->second.empty() ? otherwise : std::stol(it->second);
    };
    state.camcorderCount = number("camcorders", 1);
    state.nodeCount = number("node_count", 0);
    state.localNode = number("local_node", -1);
    // others[k] creates an empty set for a camcorder without keys. Camcorder K is thus always at
    // index K - 2, if need be with zeros and node -1.
    for (int k = 2; k <= state.camcorderCount; ++k)
        state.others.push_back(stateFromKeys(others[k]));
    return state;
}

std::string CamSim::executable()
{
    return VELMORA_DVCAMSIM_PATH;
}

CamSim::CamSim(const Options &options)
{
    // mkdtemp replaces the X's in this array, so it cannot be a string constant. The short path
    // also keeps the socket's name within the small sun_path.
    char pattern[] = "/tmp/vmcamsim.XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    directory_ = pattern;
    socketPath_ = directory_ + "/bus.sock";

    std::vector<std::string> args = {executable(), "--socket", socketPath_, "--tape", options.tape};
    if (!options.record.empty())
        args.insert(args.end(), {"--record", options.record});
    if (!options.log.empty())
        args.insert(args.end(), {"--log", options.log});
    if (options.realtime)
        args.push_back("--realtime");
    if (options.dropEvery > 0)
        args.insert(args.end(), {"--drop-every", std::to_string(options.dropEvery)});
    if (options.dropRate > 0) {
        // A stream keeps small rates that std::to_string would round away: 0.0000001 becomes
        // "1e-07" rather than "0.000000".
        std::ostringstream rate;
        rate << options.dropRate;
        args.insert(
            args.end(), {"--drop-rate", rate.str(), "--seed", std::to_string(options.seed)});
    }
    // 0 is passed on here, as for the replug delay below; only a negative value means that the
    // option was not given.
    if (options.unplugAfter >= 0)
        args.insert(args.end(), {"--unplug-after", std::to_string(options.unplugAfter)});
    if (options.absent)
        args.push_back("--absent");
    if (options.replugAfterMs >= 0)
        args.insert(args.end(), {"--replug-after", std::to_string(options.replugAfterMs)});
    for (const auto &camcorder : options.camcorders)
        args.insert(args.end(), {"--camcorder", camcorder});
    if (!options.damage.empty())
        args.insert(args.end(), {"--damage", options.damage});
    for (const auto &line : options.damageLines)
        args.insert(args.end(), {"--damage-line", line});
    if (!options.worn.empty())
        args.insert(args.end(), {"--worn", options.worn});
    if (options.deck)
        args.push_back("--deck");
    if (options.windSpeed > 0) {
        std::ostringstream speed;
        speed << options.windSpeed;
        args.insert(args.end(), {"--wind-speed", speed.str()});
    }
    if (options.abst)
        args.push_back("--abst");
    args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());

    int toChild[2], fromChild[2];
    // Close-on-exec leaves the child only the copies that dup2 makes. If it kept the write end of
    // its own standard input, it would never see that input end.
    if (pipe2(toChild, O_CLOEXEC) < 0 || pipe2(fromChild, O_CLOEXEC) < 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // The pointers lead into args, which must not change until execv. This array and errorFile are
    // prepared before the fork because a child of a threaded process should not allocate memory.
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    std::string errorFile = directory_ + "/dvcamsim.err";
    if (pid_ == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0)
            dup2(err, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Not exit(), which would run the test's exit handlers and flush its stdio buffers a
        // second time. The parent notices the failure by the end of the output pipe.
        _exit(127);
    }
    close(toChild[0]);
    // While the parent held this end open, awaitReady() could not see the pipe end when the child
    // exits.
    close(fromChild[1]);
    // Kept open for as long as the program is to run. If the test process dies, the pipe closes
    // and dvcamsim ends by itself.
    stdinFd_ = toChild[1];
    stdoutFd_ = fromChild[0];

    std::string seen;
    if (!awaitReady(stdoutFd_, seen)) {
        // The destructor does not run when a constructor throws, so the cleaning up is done here.
        // stop() comes first to collect the status, and the messages are read before their
        // directory goes.
        stop();
        std::string message = errors();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        throw std::runtime_error("dvcamsim did not start (exit status " + std::to_string(status_) +
            "): " + seen + message);
    }
    // Done only after a successful start, so a failure leaves the environment as it was. The old
    // value is copied before setenv, which may invalidate the pointer.
    if (const char *previous = std::getenv("VELMORA_VBUS")) {
        hadPreviousBus_ = true;
        previousBus_ = previous;
    }
    setenv("VELMORA_VBUS", socketPath_.c_str(), 1);
}

CamSim::~CamSim()
{
    // The program has to be gone before its messages are read, and they have to be read before the
    // directory is removed.
    stop();
    // Whatever dvcamsim complained about (sanitizer reports too) shows in the test's output.
    if (std::string message = errors(); !message.empty())
        std::fprintf(stderr, "dvcamsim: %s", message.c_str());
    if (hadPreviousBus_)
        setenv("VELMORA_VBUS", previousBus_.c_str(), 1);
    else
        unsetenv("VELMORA_VBUS");
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

// Returns the status as waitpid gives it, to be taken apart with WIFEXITED and WEXITSTATUS: an
// exit code of 1 reads as 256. Further calls return the same value.
int CamSim::stop()
{
    // The test also keeps kill() from ever getting -1, which would signal every process the user
    // may signal.
    if (pid_ > 0) {
        if (stdinFd_ >= 0)
            close(stdinFd_);
        stdinFd_ = -1;
        kill(pid_, SIGTERM);
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) { }
        pid_ = -1;
    }
    if (stdoutFd_ >= 0)
        close(stdoutFd_);
    stdoutFd_ = -1;
    return status_;
}

// Waits without a time limit for the program to end by itself. It sends no signal and leaves
// standard input open, since closing that would itself end the program.
int CamSim::waitForExit()
{
    if (pid_ > 0) {
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) { }
        // Marks the process as collected, so that stop() does not signal a number that may by now
        // belong to another one.
        pid_ = -1;
    }
    return stop();
}

// Reads the whole file on each call; a file that is missing gives an empty string.
std::string CamSim::errors() const
{
    std::ifstream in(directory_ + "/dvcamsim.err");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string CamSim::request(unsigned type, const std::string &payload, unsigned replyType) const
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath_.c_str());
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("cannot reach dvcamsim at " + socketPath_);
    }
    // Sent as it lies in memory, which works because both ends run on the same machine.
    vbus::MessageHeader header {type, static_cast<std::uint32_t>(payload.size())};
    std::string reply;
    bool ok = writeAll(fd, &header, sizeof header) && writeAll(fd, payload.data(), payload.size());
    // Messages of other types may arrive before the answer; they are read whole and dropped, so
    // that the next header starts at the right byte. There is no time limit, only the end of the
    // connection breaks the wait.
    while (ok) {
        ok = readAll(fd, &header, sizeof header);
        if (!ok)
            break;
        std::string body(header.length, '\0');
        ok = readAll(fd, body.data(), body.size());
        if (ok && header.type == replyType) {
            reply = std::move(body);
            break;
        }
    }
    close(fd);
    if (!ok)
        throw std::runtime_error("no answer from dvcamsim at " + socketPath_);
    return reply;
}

State CamSim::state() const
{
    return parseState(request(vbus::kState, {}, vbus::kStateReply));
}

// A refused command does not throw: the "error: ..." text is returned like an "ok", and the caller
// has to look at it.
std::string CamSim::command(const std::string &name) const
{
    return request(vbus::kControl, name, vbus::kControlReply);
}

std::string CamSim::command(const std::string &name, int k) const
{
    // Camcorder 1 is what a command without a number means; for k = 2 "play" is sent as "play 2".
    return command(k == 1 ? name : name + " " + std::to_string(k));
}

bool CamSim::waitFor(const std::function<bool(const State &)> &predicate, int limitMs) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        // Tested before the clock, so the predicate is asked at least once even with a limit of 0.
        // If the program has gone, state() throws instead of letting the time run out.
        if (predicate(state()))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace velmora::camsim
