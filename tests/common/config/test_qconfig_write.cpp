// Writing the store's file when things go wrong: no place to write, a full
// disk, a directory or file that refuses changes, symbolic links. Each case
// is meaningful for root (who ignores permission bits) as for other users.
#include "common/config/qconfig.h"
#include "tests/common/config/config_test_util.h"

#include <QFileInfo>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The array returned owns the encoded bytes, so a constData() pointer taken from an unnamed result
// is good just until the end of that full expression.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Compared byte for byte after a refused write. It has the layout the successful cases expect
// back, so a rewrite that changes k alone differs from it only in the value.
const QByteArray kOldFile = "# Velmora Config File\n[G]\nk=old\n";

// Makes a file or directory refuse changes for the life of the guard:
// permission bits for ordinary users, the immutable attribute for root.
class Unchangeable {
public:
    // The constructor cannot fail loudly, so it records in active_ whether the change took effect.
    // Callers must check active() and skip, or they would test a path that still accepts writes.
    explicit Unchangeable(const QString &path) : path_(native(path))
    {
        if (::geteuid() != 0) {
            struct stat st { };
            ::stat(path_.constData(), &st);
            mode_ = st.st_mode & 07777;
            // Clears the three write bits and keeps the rest: 0644 becomes 0444, 0700 becomes
            // 0500. The mode before the change stays in mode_ for the destructor.
            active_ = ::chmod(path_.constData(), mode_ & ~0222) == 0;
        } else {
            // Fails where the file system has no such attribute or the process lacks the
            // capability, even for root; the guard is then inactive.
            active_ = run("chattr +i ");
        }
    }
    // Must run before the temporary directory is removed, since a locked file or directory cannot
    // be cleaned away. The tests hold the guard in an inner scope for that reason.
    ~Unchangeable()
    {
        if (!active_)
            return;
        if (::geteuid() != 0)
            ::chmod(path_.constData(), mode_);
        else
            run("chattr -i ");
    }
    bool active() const { return active_; }

private:
    // True only if the shell ran and the command exited with 0. A missing chattr makes the shell
    // return 127, which counts as failure like a refusal does.
    bool run(const char *command) const
    {
        const QByteArray line = command + QByteArray("'") + path_ + "' 2>/dev/null";
        return std::system(line.constData()) == 0;
    }
    QByteArray path_;
    mode_t mode_ = 0;
    bool active_ = false;
};

// A file size limit applies to root too: writes past it fail with EFBIG,
// as they would on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignored before the limit is lowered: the default action of SIGXFSZ ends the process,
        // while an ignored signal lets write() return the error.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit moves. The hard limit stays as it was, because a process without
        // privileges could not raise it again in the destructor.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse, so the low limit is gone before the signal gets its former
    // handler back.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_ {};
    void (*previousHandler_)(int) = nullptr;
};

// Each test gets a new, empty directory, so the exact listings below also reveal temporary files
// left behind by a write.
class ConfigWrite : public ::testing::Test {
protected:
    QString path(const QString &name = QStringLiteral("rc")) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(ConfigWrite, NoPlaceToWriteIsReported)
{
    writeBytes(path("plain"), "not a directory\n");
    // Three ways to have no parent directory to write in: a regular file in its place, a name that
    // does not exist, and a place under /proc where even root cannot create entries.
    const QString paths[] = {path("plain/rc"), path("missing/rc"), "/proc/velmora-config-test/rc"};
    for (const QString &p : paths) {
        SCOPED_TRACE(p.toStdString());
        QConfig config(native(p).constData());
        config.writeEntry("k", "v");
        EXPECT_FALSE(config.sync());
        QFile file(p);
        // The direct call must report the failure too, not just sync(), which decides by itself
        // how to write.
        EXPECT_FALSE(config.writeConfigFile(file, false));
        EXPECT_FALSE(QFileInfo::exists(p));
    }
    EXPECT_EQ(readBytes(path("plain")), QByteArray("not a directory\n"));
    EXPECT_EQ(namesIn(dir.path()), QStringList({"plain"}));
}

TEST_F(ConfigWrite, FullDiskKeepsTheOldFile)
{
    writeBytes(path(), kOldFile);
    QConfig config(native(path()).constData());
    config.setGroup("G");
    // The value alone is four times the limit of 1024 bytes set below, so the new contents cannot
    // fit, while the old file is far smaller.
    config.writeEntry("k", QString(4096, 'n'));
    {
        const FileSizeLimit limit(1024);
        EXPECT_FALSE(config.sync());
    }
    EXPECT_EQ(readBytes(path()), kOldFile);
    EXPECT_EQ(namesIn(dir.path()), QStringList({"rc"}));

    // No entry is written again here: the change must have survived the failed sync inside the
    // same object.
    EXPECT_TRUE(config.sync());  // with room again the store is written
    EXPECT_EQ(readBytes(path()), "# Velmora Config File\n[G]\nk=" + QByteArray(4096, 'n') + "\n");
}

TEST_F(ConfigWrite, UnwritableDirectoryKeepsTheOldFile)
{
    writeBytes(path(), kOldFile);
    QConfig config(native(path()).constData());
    config.setGroup("G");
    config.writeEntry("k", "new");
    {
        // The lock covers the directory, not the file in it. Creating a new file beside the old
        // one is refused, but the old file could still be written in place, which the byte
        // comparison below would show.
        const Unchangeable locked(dir.path());
        if (!locked.active())
            GTEST_SKIP() << "cannot make the directory unchangeable here";
        EXPECT_FALSE(config.sync());
    }
    EXPECT_EQ(readBytes(path()), kOldFile);
    EXPECT_EQ(namesIn(dir.path()), QStringList({"rc"}));
}

TEST_F(ConfigWrite, UnwritableFileIsNotReplaced)
{
    writeBytes(path(), kOldFile);
    QConfig config(native(path()).constData(), true);  // read it while it can be read
    {
        // Here the directory stays writable, so for an ordinary user a rename over the read-only
        // file would succeed. The store has to refuse by itself.
        const Unchangeable locked(path());
        if (!locked.active())
            GTEST_SKIP() << "cannot make the file unchangeable here";
        QConfig writer(native(path()).constData());
        writer.setGroup("G");
        writer.writeEntry("k", "new");
        EXPECT_FALSE(writer.sync());
        EXPECT_EQ(readBytes(path()), kOldFile);
        EXPECT_EQ(namesIn(dir.path()), QStringList({"rc"}));
    }
    // Checked again after the inner scope: the writer, destroyed while the lock still held, must
    // not have changed the file either.
    EXPECT_EQ(readBytes(path()), kOldFile);
}

TEST_F(ConfigWrite, SymbolicLinksKeepPointingWhereTheyPointed)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("real"));
    writeBytes(path("real/rc"), kOldFile);
    struct LinkCase {
        const char *link;
        const char *target;  // as stored in the link
    };
    // The first three links end at the same file, "chained" by way of "relative". The last names a
    // file not yet there in a directory that is, so writing through it must create real/fresh.
    const LinkCase cases[] = {
        {"absolute", nullptr},  // filled with the absolute path below
        {"relative", "real/rc"},
        {"chained", "relative"},
        {"dangling", "real/fresh"},
    };
    const QByteArray absolute = native(path("real/rc"));
    for (const LinkCase &c : cases) {
        const QByteArray target = c.target ? QByteArray(c.target) : absolute;
        ASSERT_EQ(::symlink(target.constData(), native(path(c.link)).constData()), 0);
    }

    for (const LinkCase &c : cases) {
        SCOPED_TRACE(c.link);
        {
            QConfig config(native(path(c.link)).constData());
            config.setGroup("G");
            // The link's own name is the value, so reading it back proves that this round wrote
            // the file and not an earlier one.
            config.writeEntry("k", QString::fromLatin1(c.link));
            EXPECT_TRUE(config.sync());
        }
        const QFileInfo link(path(c.link));
        EXPECT_TRUE(link.isSymLink());
        char stored[256] = {};
        // readlink() adds no terminating zero. The buffer starts zeroed and its last byte is never
        // offered, so the text always ends inside it.
        ASSERT_GT(::readlink(native(path(c.link)).constData(), stored, sizeof stored - 1), 0);
        EXPECT_EQ(QByteArray(stored), c.target ? QByteArray(c.target) : absolute);
        EXPECT_EQ(
            readBytes(path(c.link)), "# Velmora Config File\n[G]\nk=" + QByteArray(c.link) + "\n");
    }
    // The dangling link's file appears in real, and neither directory keeps a temporary file.
    EXPECT_EQ(
        namesIn(dir.path()), QStringList({"absolute", "chained", "dangling", "real", "relative"}));
    EXPECT_EQ(namesIn(path("real")), QStringList({"fresh", "rc"}));
}

TEST_F(ConfigWrite, LinkLoopIsReported)
{
    // Each link names the other, so following them never reaches a file, and the store has to give
    // up instead of following them forever.
    ASSERT_EQ(::symlink("loop-b", native(path("loop-a")).constData()), 0);
    ASSERT_EQ(::symlink("loop-a", native(path("loop-b")).constData()), 0);
    QConfig config(native(path("loop-a")).constData());
    config.writeEntry("k", "v");
    EXPECT_FALSE(config.sync());
    EXPECT_EQ(namesIn(dir.path()), QStringList({"loop-a", "loop-b"}));
}

TEST_F(ConfigWrite, PermissionsOfTheOldFileStay)
{
    writeBytes(path(), kOldFile);
    // 0640 differs from the 0644 that a newly created file gets under the mask below, so a
    // replacement that lost the old mode would be noticed.
    ASSERT_EQ(::chmod(native(path()).constData(), 0640), 0);
    // The mask belongs to the whole process. It is put back before the assertions that can leave
    // the test early.
    const mode_t savedMask = ::umask(022);
    {
        QConfig config(native(path()).constData());
        EXPECT_TRUE(config.sync());
        QConfig fresh(native(path("fresh")).constData());
        fresh.writeEntry("k", "v");
        EXPECT_TRUE(fresh.sync());
    }
    ::umask(savedMask);
    struct stat st { };
    ASSERT_EQ(::stat(native(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(native(path("fresh")).constData(), &st), 0);
    // A new file takes the usual 0666 less the mask: 0666 & ~022 is 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ConfigWrite, DeviceFileIsWrittenInPlace)
{
    // Renaming a new file over a device node would replace the node. A null
    // device of our own stands in; only root may make one.
    if (::mknod(native(path("null")).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    QConfig config(native(path("null")).constData());
    config.writeEntry("k", "v");
    EXPECT_TRUE(config.sync());
    struct stat st { };
    ASSERT_EQ(::stat(native(path("null")).constData(), &st), 0);
    // Still a character device, so the node itself was not replaced by a regular file.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(namesIn(dir.path()), QStringList({"null"}));
}

}  // namespace
