// Test helpers shared by the viewer and launcher tests: a staged copy of the
// installed viewer (program, pages, catalogues) in a temporary directory, a
// child process runner that never leaves a process behind, the viewer's
// trace file, and the page request written byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace vmtest {

// Generous: the sanitizer build starts a Qt program in a few seconds.
constexpr auto patience = std::chrono::seconds(60);

inline bool waitUntil(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

inline QStringList lines(const QString &path)
{
    return QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline QStringList linesStartingWith(const QString &path, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines(path))
        if (line.startsWith(prefix))
            found << line.mid(prefix.size());
    return found;
}

// A string list as the toolkit's data stream stores it, built by hand:
// count, then per string its byte length and UTF-16 big-endian units, all
// numbers 32-bit big-endian.
inline QByteArray handEncoded(const QStringList &list)
{
    QByteArray bytes;
    auto put32 = [&bytes](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(char((v >> shift) & 0xff));
    };
    put32(uint32_t(list.size()));
    for (const QString &s : list) {
        put32(uint32_t(s.size() * 2));
        for (QChar c : s) {
            bytes.append(char(c.unicode() >> 8));
            bytes.append(char(c.unicode() & 0xff));
        }
    }
    return bytes;
}

// A page request as the capture program sends it: the length as a 32-bit
// integer in host byte order (little-endian here), then the path bytes.
inline QByteArray requestBytes(int32_t length, const QByteArray &path)
{
    static_assert(
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "requests are written for a little-endian host");
    QByteArray bytes;
    const auto u = uint32_t(length);
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((u >> shift) & 0xff));
    return bytes + path;
}

inline void writeFully(int fd, const QByteArray &bytes)
{
    const ssize_t n = ::write(fd, bytes.constData(), size_t(bytes.size()));
    ASSERT_EQ(n, bytes.size());
}

// A process that has ended but was not reaped (the launcher reaps its own).
inline bool isZombie(pid_t pid)
{
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) == 'Z';
}

inline bool isGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The installed viewer copied into a temporary installation directory.
class StagedInstall {
public:
    StagedInstall()
    {
        const QString root = dir.path();
        QDir().mkpath(root + QStringLiteral("/doc"));
        copyTree(QStringLiteral(VMHELP_DOC_DIR), root + QStringLiteral("/doc"));
        for (const char *catalogue :
            {"vmclass_de.qm", "olclass_de.qm", "3dtext_de.qm", "vmhelp_de.qm"})
            QFile::copy(QStringLiteral(VMHELP_QM_DIR "/") + QLatin1String(catalogue),
                root + QLatin1Char('/') + QLatin1String(catalogue));
        QFile::copy(QStringLiteral(VMHELP_PROGRAM), root + QStringLiteral("/vmhelp"));
        QFile::setPermissions(root + QStringLiteral("/vmhelp"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // With a trailing slash, as the programs use it.
    QString path() const { return dir.path() + QLatin1Char('/'); }
    QString page(const QString &language, const QString &name) const
    {
        return path() + QStringLiteral("doc/") + language + QLatin1Char('/') + name;
    }

private:
    static void copyTree(const QString &from, const QString &to)
    {
        const QDir source(from);
        for (const QString &name : source.entryList(QDir::Files))
            QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name);
        for (const QString &name : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QDir().mkpath(to + QLatin1Char('/') + name);
            copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name);
        }
    }
    QTemporaryDir dir;
};

// A child process started with extra environment and inherited
// descriptors; ended (SIGKILL) and reaped on destruction if still there.
class Child {
public:
    Child(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv)
    {
        std::vector<std::string> env = extraEnv;
        for (char **e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const std::string &x : extraEnv)
                overridden = overridden || x.substr(0, x.find('=')) == name;
            if (!overridden)
                env.push_back(entry);
        }
        std::vector<char *> argv, envp;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
    }
    ~Child()
    {
        if (pid > 0 && !reaped) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Waits for the end; the exit status, or -1 when it did not end in time.
    int waitForExit()
    {
        int status = 0;
        const bool ended = waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended)
            return -1;
        reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_t pid = -1;

private:
    bool reaped = false;
};

}  // namespace vmtest
