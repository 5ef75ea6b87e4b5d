// The project file: bytes written by hand from the format (a 52-byte header
// line, then one path a line) against what is read and written, and files
// that must be refused without blocking or filling the memory.
#include "dvout/DVProjectFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kHeaderLine = "# Filelist for Velmora DV Out for Linux. DO NOT EDIT\n";

struct Scratch {
    QTemporaryDir dir;
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    QString file(const char *name, const std::string &bytes) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path(name);
    }
};

// Lowers the file size limit of the process for its lifetime; writes past
// it fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit lowered = previous;
        lowered.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler)(int) = nullptr;
};

std::string contents(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll().toStdString();
}

}  // namespace

TEST(ProjectFile, HeaderIsTheFiftyTwoByteLine)
{
    EXPECT_EQ(sizeof(dvproject::kHeader) - 1, 52u);
    EXPECT_EQ(dvproject::compose({}).toStdString(), kHeaderLine);
}

TEST(ProjectFile, TwoEntriesAreThreeLines)
{
    Scratch s;
    ASSERT_TRUE(dvproject::write(s.path("two.dvout"), {"/v/a.avi", "/v/b c.avi"}));
    EXPECT_EQ(contents(s.path("two.dvout")), kHeaderLine + "/v/a.avi\n/v/b c.avi\n");
}

TEST(ProjectFile, ReadsWhatWasWrittenByHand)
{
    struct Case {
        const char *what;
        std::string bytes;
        dvproject::ReadStatus status;
        QStringList names;
    };
    const Case cases[] = {
        {"entries and an empty line", kHeaderLine + "/a.avi\n\n/b.avi\n",
            dvproject::ReadStatus::Read, {"/a.avi", "", "/b.avi"}},
        {"header only", kHeaderLine, dvproject::ReadStatus::Read, {}},
        {"no line feed at the end", kHeaderLine + "/a.avi", dvproject::ReadStatus::Read,
            {"/a.avi"}},
        {"CR LF line ends", "# Filelist for Velmora DV Out for Linux. DO NOT EDIT\r\n/a.avi\r\n",
            dvproject::ReadStatus::Read, {"/a.avi"}},
        {"UTF-8 name",
            kHeaderLine +
                "/v/Pr\xC3\xBC"
                "fung-\xE6\x97\xA5\xE6\x9C\xAC.avi\n",
            dvproject::ReadStatus::Read, {QStringLiteral("/v/Prüfung-日本.avi")}},
        {"Latin-1 name of an older program",
            kHeaderLine +
                "/v/Pr\xFC"
                "fung.avi\n",
            dvproject::ReadStatus::Read, {QStringLiteral("/v/Prüfung.avi")}},
        {"name starting with a byte order mark", kHeaderLine + "\xEF\xBB\xBF/a.avi\n",
            dvproject::ReadStatus::Read, {QStringLiteral("\uFEFF/a.avi")}},
        {"trailing blank after the header",
            "# Filelist for Velmora DV Out for Linux. DO NOT EDIT \n/a.avi\n",
            dvproject::ReadStatus::NotAProject, {}},
        {"empty file", "", dvproject::ReadStatus::NotAProject, {}},
        {"other text", "hello\n/a.avi\n", dvproject::ReadStatus::NotAProject, {}},
    };
    Scratch s;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const dvproject::ReadResult r = dvproject::read(s.file("p.dvout", c.bytes));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.names, c.names);
    }
}

TEST(ProjectFile, NonAsciiNamesComeBackUnchanged)
{
    Scratch s;
    const QStringList names {
        QStringLiteral("/v/Prüfung-日本.avi"), QStringLiteral("/v/naïve ü.avi")};
    ASSERT_TRUE(dvproject::write(s.path("u.dvout"), names));
    EXPECT_EQ(contents(s.path("u.dvout")),
        kHeaderLine +
            "/v/Pr\xC3\xBC"
            "fung-\xE6\x97\xA5\xE6\x9C\xAC.avi\n/v/na\xC3\xAFve \xC3\xBC.avi\n");
    EXPECT_EQ(dvproject::read(s.path("u.dvout")).names, names);
}

TEST(ProjectFile, NamesThatCannotBeOneLine)
{
    EXPECT_TRUE(dvproject::storableName("/v/a.avi"));
    EXPECT_TRUE(dvproject::storableName(""));
    EXPECT_TRUE(dvproject::storableName("/v/a\rb.avi"));
    EXPECT_FALSE(dvproject::storableName("/v/a\nb.avi"));
    EXPECT_FALSE(dvproject::storableName("/v/a.avi\r"));
    // The line bound counts UTF-8 bytes.
    const QString longest(dvproject::kMaxLineBytes, QLatin1Char('x'));
    EXPECT_TRUE(dvproject::storableName(longest));
    EXPECT_FALSE(dvproject::storableName(longest.chopped(1) + QStringLiteral("\u00E9")));
}

// A FIFO without a writer, a device and a directory are not project files;
// none of them may block the reader.
TEST(ProjectFile, OnlyRegularFilesAreRead)
{
    Scratch s;
    const QString fifo = s.path("fifo.dvout");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString &path :
        {fifo, QStringLiteral("/dev/zero"), s.dir.path(), s.path("missing")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(dvproject::read(path).status, dvproject::ReadStatus::CannotOpen);
    }
}

// 64 MB without a line end: the header comparison looks at a bounded line.
TEST(ProjectFile, AHugeFileWithoutLineEndsIsRefusedQuickly)
{
    Scratch s;
    const QString path = s.path("huge.dvout");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(64 * 1024 * 1024));
    }
    EXPECT_EQ(dvproject::read(path).status, dvproject::ReadStatus::NotAProject);

    // After a valid header, an over-long line is cut to a name no file can
    // have, and the lines after it are still read.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::fromStdString(kHeaderLine));
    f.write(QByteArray(1 << 20, 'x'));
    f.write("\n/a.avi\n");
    f.close();
    const dvproject::ReadResult r = dvproject::read(path);
    ASSERT_EQ(r.status, dvproject::ReadStatus::Read);
    ASSERT_EQ(r.names.size(), 2);
    EXPECT_EQ(r.names[0].size(), dvproject::kMaxLineBytes);
    EXPECT_GT(r.names[0].size(), 4096);
    EXPECT_EQ(r.names[1], "/a.avi");
}

// A write that fails midway (the file size limit stands in for a full
// disk) leaves the old project as it was; a symbolic link stays a link to
// the project it names.
TEST(ProjectFile, AFailedWriteKeepsTheOldFile)
{
    Scratch s;
    const std::string old = kHeaderLine + "/old.avi\n";
    const QString project = s.file("keep.dvout", old);
    const QStringList many(200, QStringLiteral("/a/rather/long/path/to/a/dv/file.avi"));
    {
        FileSizeLimit limit(4096);
        EXPECT_FALSE(dvproject::write(project, many));
    }
    EXPECT_EQ(contents(project), old);
    EXPECT_EQ(QDir(s.dir.path()).entryList(QDir::Files), QStringList {"keep.dvout"});

    const QString link = s.path("link.dvout");
    ASSERT_TRUE(QFile::link(project, link));
    ASSERT_TRUE(dvproject::write(link, {"/new.avi"}));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contents(project), kHeaderLine + "/new.avi\n");
}
