// A stand-in for the help viewer that records what the launcher hands it:
// its arguments, and the raw bytes of each page request that follows a
// SIGUSR1. With FAKE_VMHELP_MODE=deaf it ignores the signal and reads
// nothing. Everything goes to the file named by FAKE_VMHELP_LOG.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

volatile sig_atomic_t signalled = 0;

void onSignal(int)
{
    signalled = 1;
}

void logLine(const std::string &line)
{
    const char *path = std::getenv("FAKE_VMHELP_LOG");
    if (!path)
        return;
    if (FILE *f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

bool readExactly(int fd, unsigned char *into, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = read(fd, into + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::string hex(const unsigned char *bytes, size_t count)
{
    std::string text;
    char two[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string args = "args";
    for (int i = 0; i < argc; ++i)
        args += std::string(" ") + argv[i];
    logLine(args);

    const char *mode = std::getenv("FAKE_VMHELP_MODE");
    const bool deaf = mode && std::strcmp(mode, "deaf") == 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = deaf ? SIG_IGN : onSignal;
    sigaction(SIGUSR1, &action, nullptr);
    // Started with SIGUSR1 blocked, as the real viewer is: unblock it once
    // the handler is in place.
    sigset_t announce;
    sigemptyset(&announce);
    sigaddset(&announce, SIGUSR1);
    sigprocmask(SIG_UNBLOCK, &announce, nullptr);
    logLine("ready " + std::to_string(getpid()));

    const int fd = argc > 2 ? std::atoi(argv[2]) : -1;
    while (true) {
        pause();
        if (!signalled || deaf)
            continue;
        signalled = 0;
        unsigned char request[4 + 4096];
        if (!readExactly(fd, request, 4))
            return 2;
        int32_t length;
        std::memcpy(&length, request, 4);
        if (length < 0 || length > 4096 || !readExactly(fd, request + 4, size_t(length)))
            return 3;
        logLine("request " + hex(request, 4 + size_t(length)));
    }
}
