// The output program's window in-process on the offscreen platform, driven
// through its buttons, menus and keys, with HOME in a scratch directory and
// the simulated camcorder recording what the window plays out on the
// virtual bus. The recording is compared byte for byte with the raw DV
// files the AVI files were made from.
#include "common/remote/DVPlayerToolbar.h"
#include "dvout/DVWrite.h"
#include "dvout/master/LeaderFrames.h"
#include "tests/dvout/transmit/dv_fixtures.h"
#include "vbus/dvcamsim/camsim_fixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWhatsThis>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

// Readable names in failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using dvfix::Bytes;
using velmora::camsim::CamSim;
using velmora::camsim::State;

namespace {

const QByteArray kHeaderLine = "# Filelist for Velmora DV Out for Linux. DO NOT EDIT\n";

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "test_dvwrite";
    static char *argv[] = {name, nullptr};
    // Never destroyed: the toolkit's own objects may outlive static
    // destruction order.
    static QApplication *app = new QApplication(argc, argv);
    Q_UNUSED(app);
}

// What the dialogs are answered with, and what they were asked.
struct Answers {
    QStringList files;
    QString project;
    QString saveName;
    QMessageBox::StandardButton close = QMessageBox::No;
    bool confirm = false;  // the answer to Yes/No questions
    QStringList captions;  // of information boxes
    QStringList fileDialogStarts;
    int closeQuestions = 0;
    int confirmQuestions = 0;
    int saveDialogs = 0;
    std::optional<Mastering> mastering;  // nothing: the dialog is cancelled
    int masteringDialogs = 0;
};
Answers answers;

void answerDialogs()
{
    answers = Answers();
    DVWriteDialogs &d = DVWrite::dialogs();
    d.openFiles = [](QWidget *, const QString &, const QString &start, const QString &) {
        answers.fileDialogStarts.append(start);
        return answers.files;
    };
    d.openProject = [](QWidget *, const QString &, const QString &) { return answers.project; };
    d.saveProject = [](QWidget *, const QString &, const QString &, const QString &) {
        ++answers.saveDialogs;
        return answers.saveName;
    };
    d.confirm = [](QWidget *, const QString &, const QString &) {
        ++answers.confirmQuestions;
        return answers.confirm;
    };
    d.askSave = [](QWidget *, const QString &, const QString &) {
        ++answers.closeQuestions;
        return answers.close;
    };
    d.inform = [](QWidget *, const QString &caption, const QString &) {
        answers.captions.append(caption);
    };
    d.mastering = [](QWidget *, const Mastering &) {
        ++answers.masteringDialogs;
        return answers.mastering;
    };
}

// A scratch home directory for each test, with the process's HOME on it.
class Home {
public:
    Home()
    {
        ensureApplication();
        answerDialogs();
        previous = qgetenv("HOME");
        qputenv("HOME", dir.path().toUtf8());
    }
    ~Home()
    {
        // Windows still open are closed without questions.
        answers.close = QMessageBox::No;
        QApplication::closeAllWindows();
        flushDeletes();
        qputenv("HOME", previous);
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    QString settings() const { return path(QStringLiteral(".ostrell/vmdvoutrc")); }

    static void flushDeletes()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QTemporaryDir dir;
    QByteArray previous;
};

QListView *listOf(DVWrite *w)
{
    return w->findChild<QListView *>(QStringLiteral("file list"));
}

// Makes `row` current as the keyboard or a click would (-1: no row).
void setRow(QListView *list, int row)
{
    list->setCurrentIndex(list->model()->index(row, 0));
}
void setRow(DVWrite *w, int row)
{
    setRow(listOf(w), row);
}

int rowOf(QListView *list)
{
    return list->currentIndex().isValid() ? list->currentIndex().row() : -1;
}
int rowOf(DVWrite *w)
{
    return rowOf(listOf(w));
}

void click(DVWrite *w, const char *button)
{
    QPushButton *b = w->findChild<QPushButton *>(QString::fromLatin1(button));
    ASSERT_NE(b, nullptr) << button;
    b->click();
}

QAction *menuItem(DVWrite *w, const QString &text)
{
    for (QAction *a : w->findChildren<QAction *>()) {
        if (a->text() == text) {
            return a;
        }
    }
    ADD_FAILURE() << "no menu item " << text.toStdString();
    return nullptr;
}

// A button's accelerator presses the button and lets it go a moment later
// (the toolkit animates the click): wait for the release.
void accelerator(DVWrite *w, Qt::Key key)
{
    QTest::keyClick(w, key, Qt::ControlModifier);
    for (int i = 0; i < 250; ++i) {
        const QList<QPushButton *> buttons = w->findChildren<QPushButton *>();
        if (std::none_of(
                buttons.begin(), buttons.end(), [](QPushButton *b) { return b->isDown(); })) {
            return;
        }
        QTest::qWait(20);
    }
}

QString status(DVWrite *w)
{
    return w->statusBar()->currentMessage();
}

QStringList noticeLines(DVWrite *w)
{
    return w->notice().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString fileNameOf(const std::string &path)
{
    return QString::fromStdString(path.substr(path.rfind('/') + 1));
}

Bytes concat(const std::vector<std::string> &files)
{
    Bytes all;
    for (const std::string &f : files) {
        const Bytes b = dvfix::readAll(f);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The material of one DV system: A, B and C of that system (C has one
// frame), and D of the other one.
struct Material {
    bool pal;
    std::string aDv, bDv, cDv;
    std::string a, b, c, d;
    long frames(const std::string &dv) const
    {
        return static_cast<long>(dvfix::readAll(dv).size()) / (pal ? 144000 : 120000);
    }
};

Material material(bool pal)
{
    const dvfix::System &own = pal ? dvfix::kPal : dvfix::kNtsc;
    const dvfix::System &other = pal ? dvfix::kNtsc : dvfix::kPal;
    Material m;
    m.pal = pal;
    m.aDv = dvfix::dvFile(own, "0.4");
    m.bDv = dvfix::dvFile(own, "0.2");
    m.cDv = dvfix::dvFile(own, "0.03");
    m.a = dvfix::aviFile(m.aDv, 2);
    m.b = dvfix::aviFile(m.bDv, 1);
    m.c = dvfix::aviFile(m.cDv, 2);
    m.d = dvfix::aviFile(dvfix::dvFile(other, "0.2"), 2);
    return m;
}

// The simulated camcorder with a fresh record file.
struct Camcorder {
    explicit Camcorder(const std::string &tape, bool realtime = false, bool logged = false)
    {
        velmora::camsim::Options options;
        options.tape = tape;
        options.realtime = realtime;
        if (logged) {
            options.log = dvfix::fixtureDir() + "/window-log-" + std::to_string(::getpid()) + "-" +
                std::to_string(count + 1) + ".txt";
            std::remove(options.log.c_str());
            logFile = options.log;
        }
        options.record = dvfix::fixtureDir() + "/window-record-" + std::to_string(::getpid()) +
            "-" + std::to_string(++count) + ".dv";
        std::remove(options.record.c_str());
        recordFile = options.record;
        sim = std::make_unique<CamSim>(options);
    }
    ~Camcorder()
    {
        std::remove(recordFile.c_str());
        if (!logFile.empty()) {
            std::remove(logFile.c_str());
        }
    }

    State recorded(long frames) const
    {
        sim->waitFor([frames](const State &s) { return s.framesRecorded >= frames; });
        return sim->state();
    }

    static inline int count = 0;
    std::string recordFile;
    std::string logFile;
    std::unique_ptr<CamSim> sim;
};

// Starts the camcorder's recording from the window's remote control.
void recordFromToolBar(DVWrite *w, const Camcorder &cam)
{
    DVPlayerToolbar *remote = w->findChild<DVPlayerToolbar *>();
    ASSERT_NE(remote, nullptr);
    QAction *record = nullptr;
    for (QAction *a : remote->actions()) {
        if (a->iconText() == QLatin1String("Record")) {
            record = a;
        }
    }
    ASSERT_NE(record, nullptr);
    record->trigger();
    EXPECT_TRUE(cam.sim->waitFor([](const State &s) { return s.transport == "recording"; }));
}

void expectClean(const State &s)
{
    EXPECT_EQ(s.cipErrors, 0);
    EXPECT_EQ(s.dbcErrors, 0);
    EXPECT_EQ(s.framesIncomplete, 0);
}

QStringList qstrings(const std::vector<std::string> &names)
{
    QStringList list;
    for (const std::string &n : names) {
        list.append(QString::fromStdString(n));
    }
    return list;
}

// A window with `names` in its list, checked and inserted as by Add.
DVWrite *windowWith(const QStringList &names)
{
    auto *w = new DVWrite();
    answers.files = names;
    click(w, "add");
    return w;
}

}  // namespace

// A project written by hand: the file of the other system and the empty
// line are refused, the rest is played out from the first entry and from
// the second, saved and loaded back by a new window.
TEST(OutputWindow, ProjectPlayOutSaveAndReload)
{
    for (bool pal : {true, false}) {
        SCOPED_TRACE(pal ? "PAL" : "NTSC");
        const Material m = material(pal);
        Home home;
        const QString project = home.path(QStringLiteral("hand.dvout"));
        writeFile(project,
            kHeaderLine +
                QByteArray::fromStdString(m.a + "\n\n" + m.b + "\n" + m.d + "\n" + m.c + "\n"));
        const QStringList abc = qstrings({m.a, m.b, m.c});
        const QString saved = home.path(QStringLiteral("saved.dvout"));
        {
            Camcorder cam(m.aDv);
            QPointer<DVWrite> w = new DVWrite();
            if (!pal) {
                menuItem(w, QStringLiteral("&NTSC"))->trigger();
            }
            answers.project = project;
            menuItem(w, QStringLiteral("&Open..."))->trigger();
            EXPECT_EQ(status(w), "2 file(s) not added to the list (see below).");
            EXPECT_EQ(noticeLines(w),
                (QStringList {"(empty name): no file is named",
                    fileNameOf(m.d) + ": not " + (pal ? "PAL" : "NTSC") +
                        " but the other DV format (see Settings, DV Format)"}));
            EXPECT_EQ(w->entries(), abc);
            EXPECT_TRUE(w->isModified()) << "two lines of the project were left out";
            EXPECT_EQ(w->projectFile(), project);

            recordFromToolBar(w, cam);
            setRow(w, 0);
            click(w, "play out");
            const long total = m.frames(m.aDv) + m.frames(m.bDv) + m.frames(m.cDv);
            const State s = cam.recorded(total);
            EXPECT_EQ(s.framesRecorded, total);
            expectClean(s);
            EXPECT_TRUE(dvfix::readAll(cam.recordFile) == concat({m.aDv, m.bDv, m.cDv}));

            answers.saveName = saved;
            menuItem(w, QStringLiteral("Save &As..."))->trigger();
            EXPECT_EQ(readFile(saved), kHeaderLine + abc.join('\n').toUtf8() + "\n");
            EXPECT_FALSE(w->isModified());
            EXPECT_EQ(w->windowTitle(), saved);
            w->close();
            Home::flushDeletes();
            EXPECT_TRUE(w.isNull());
            EXPECT_EQ(answers.closeQuestions, 0);
        }
        Camcorder cam(m.aDv);
        QPointer<DVWrite> w = new DVWrite();
        EXPECT_EQ(w->isPal(), pal) << "the format comes from the settings";
        w->load(saved);
        EXPECT_EQ(w->entries(), abc);
        recordFromToolBar(w, cam);
        setRow(w, 1);
        click(w, "play out");
        const long total = m.frames(m.bDv) + m.frames(m.cDv);
        const State s = cam.recorded(total);
        EXPECT_EQ(s.framesRecorded, total);
        expectClean(s);
        EXPECT_TRUE(dvfix::readAll(cam.recordFile) == concat({m.bDv, m.cDv}));
    }
}

// Three files of one system through a bus that runs on its own clock: the
// camcorder records them frame for frame and no cycle lacks its packet,
// the file boundaries included; the result stays in the window, timed at
// the system's frame rate.
TEST(OutputWindow, TheListGoesOutAsOneUnbrokenStream)
{
    for (bool pal : {true, false}) {
        SCOPED_TRACE(pal ? "PAL" : "NTSC");
        const Material m = material(pal);
        Home home;
        Camcorder cam(m.aDv, /*realtime=*/true);
        QPointer<DVWrite> w = new DVWrite();
        if (!pal) {
            menuItem(w, QStringLiteral("&NTSC"))->trigger();
        }
        answers.files = qstrings({m.a, m.b, m.c});
        click(w, "add");
        ASSERT_EQ(w->entries(), qstrings({m.a, m.b, m.c}));
        recordFromToolBar(w, cam);
        setRow(w, 0);
        std::vector<int> rows;
        QTimer watcher;
        watcher.setInterval(1);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            const int row = rowOf(w);
            if (rows.empty() || rows.back() != row) {
                rows.push_back(row);
            }
        });
        watcher.start();
        click(w, "play out");
        watcher.stop();
        if (rows.back() != rowOf(w)) {
            rows.push_back(rowOf(w));  // the last file had one frame
        }
        const long total = m.frames(m.aDv) + m.frames(m.bDv) + m.frames(m.cDv);
        const State s = cam.recorded(total);
        EXPECT_EQ(s.framesRecorded, total);
        expectClean(s);
        EXPECT_EQ(s.missedCycles, 0);
        EXPECT_TRUE(dvfix::readAll(cam.recordFile) == concat({m.aDv, m.bDv, m.cDv}));
        EXPECT_EQ(rows, (std::vector<int> {0, 1, 2})) << "each file highlighted in turn";
        // 10 + 5 + 1 PAL frames at 25 a second; 12 + 6 + 1 NTSC frames at 29.97.
        EXPECT_EQ(w->notice(), QStringLiteral("Play-out done: %1 frames sent (0:00).").arg(total));
    }
}

// Printing to tape: three files between a black leader and trailer of 3 s
// each, with the deck put into record by the program. The camcorder records
// exactly the leader, the files and the trailer, frame for frame; its log
// has Record before the first frame came in and Stop after the last; no bus
// cycle lacked its packet.
TEST(OutputWindow, PrintsToTapeWithLeaderAndTrailerAndTheDeckRecordingByItself)
{
    for (bool pal : {true, false}) {
        SCOPED_TRACE(pal ? "PAL" : "NTSC");
        const Material m = material(pal);
        Home home;
        Camcorder cam(m.aDv, /*realtime=*/true, /*logged=*/true);
        QPointer<DVWrite> w = new DVWrite();
        if (!pal) {
            menuItem(w, QStringLiteral("&NTSC"))->trigger();
        }
        const Mastering plan {.leader = Mastering::Leader::Black,
            .leaderSeconds = 3,
            .trailer = Mastering::Trailer::Black,
            .trailerSeconds = 3,
            .deckRecords = true};
        answers.mastering = plan;
        menuItem(w, QStringLiteral("&Mastering..."))->trigger();
        EXPECT_EQ(w->masteringChoice(), plan);
        answers.files = qstrings({m.a, m.b, m.c});
        click(w, "add");
        ASSERT_EQ(w->entries(), qstrings({m.a, m.b, m.c}));
        setRow(w, 0);
        QStringList shown;
        QObject::connect(w->statusBar(), &QStatusBar::messageChanged,
            [&shown](const QString &text) { shown.append(text); });
        click(w, "play out");

        const long given = pal ? 75 : 90;  // 3 s at 25 or 29.97 frames a second
        const long total = 2 * given + m.frames(m.aDv) + m.frames(m.bDv) + m.frames(m.cDv);
        // The leader and the trailer are named as they start, and the time
        // remaining counts them in.
        for (const QString &line : {QStringLiteral("Playing the leader (0:03)"),
                 QStringLiteral("Playing the leader, %1 played, %2 remaining")
                     .arg(DVWrite::playTime(25, pal), DVWrite::playTime(total - 25, pal)),
                 QStringLiteral("Playing the trailer (0:03)")}) {
            EXPECT_TRUE(shown.contains(line))
                << line.toStdString() << " in " << shown.join(" | ").toStdString();
        }
        const State s = cam.recorded(total);
        EXPECT_EQ(s.framesRecorded, total);
        expectClean(s);
        EXPECT_EQ(s.missedCycles, 0);
        EXPECT_TRUE(cam.sim->waitFor([](const State &t) { return t.transport == "stopped"; }));

        const leader::Frames black = leader::make(leader::Picture::Black, pal, 48000);
        ASSERT_FALSE(black.frames.empty()) << black.error.toStdString();
        Bytes blackRun;
        for (long i = 0; i < given; ++i) {
            const Bytes &frame = black.frames[static_cast<size_t>(i) % black.frames.size()];
            blackRun.insert(blackRun.end(), frame.begin(), frame.end());
        }
        Bytes expected = blackRun;
        const Bytes files = concat({m.aDv, m.bDv, m.cDv});
        expected.insert(expected.end(), files.begin(), files.end());
        expected.insert(expected.end(), blackRun.begin(), blackRun.end());
        EXPECT_TRUE(dvfix::readAll(cam.recordFile) == expected);

        // Record is control 00, tape subunit 20, opcode C2, operand 75; Stop
        // is the wind opcode C4 with operand 60.
        std::ifstream log(cam.logFile);
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) {
            lines.push_back(line);
        }
        const auto at = [&lines](const std::string &text) {
            return std::find_if(lines.begin(), lines.end(), [&text](const std::string &l) {
                return l.find(text) != std::string::npos;
            }) - lines.begin();
        };
        const auto lastAt = [&lines](const std::string &text) {
            return lines.rend() -
                std::find_if(lines.rbegin(), lines.rend(),
                    [&text](const std::string &l) { return l.find(text) != std::string::npos; }) -
                1;
        };
        const long record = at("avc 00 20 C2 75");
        const long stop = at("avc 00 20 C4 60");
        ASSERT_LT(record, static_cast<long>(lines.size())) << "no Record in the log";
        ASSERT_LT(stop, static_cast<long>(lines.size())) << "no Stop in the log";
        EXPECT_LT(record, at("frame in ")) << "Record before the first frame";
        EXPECT_GT(stop, lastAt("frame in ")) << "Stop after the last frame";
        EXPECT_EQ(noticeLines(w),
            (QStringList {QStringLiteral("Play-out done: %1 frames sent (%2).")
                              .arg(total)
                              .arg(DVWrite::playTime(total, pal)),
                QStringLiteral(
                    "The deck was sent Record before the first frame and Stop after the last.")}));
    }
}

// A file with a short video chunk goes out whole: the camcorder records
// the frame before it in its place, the rest of the file and the next file
// follow, and the notice names the frame under the result line.
TEST(OutputWindow, ADamagedFrameIsSentAsTheOneBeforeItAndListed)
{
    const Material m = material(true);
    Home home;
    const std::vector<Bytes> frames = dvfix::framesOf(m.aDv, 144000);
    ASSERT_GE(frames.size(), 4u);
    std::vector<Bytes> chunks = frames;
    chunks[2].resize(1000);
    const QString damaged = home.path(QStringLiteral("damaged.avi"));
    testsupport::WriteBytes(damaged.toStdString(), dvfix::handMadeAvi(chunks));
    Camcorder cam(m.aDv);
    QPointer<DVWrite> w = windowWith({damaged, QString::fromStdString(m.c)});
    ASSERT_EQ(w->entries().size(), 2);
    recordFromToolBar(w, cam);
    setRow(w, 0);
    click(w, "play out");

    Bytes expected;
    for (size_t k = 0; k < frames.size(); ++k) {
        const Bytes &frame = frames[k == 2 ? 1 : k];
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    const Bytes last = dvfix::readAll(m.cDv);
    expected.insert(expected.end(), last.begin(), last.end());
    const long total = static_cast<long>(frames.size()) + m.frames(m.cDv);
    const State s = cam.recorded(total);
    EXPECT_EQ(s.framesRecorded, total);
    expectClean(s);
    EXPECT_TRUE(dvfix::readAll(cam.recordFile) == expected);
    EXPECT_EQ(noticeLines(w),
        (QStringList {QStringLiteral("Play-out done: %1 frames sent (0:00).").arg(total),
            "damaged.avi: frame 3 was damaged; the frame before it was sent in its place"}));
}

// `avi` (type 2) with its idx1 index turned into a JUNK chunk: the frames
// stay where they were, but the file no longer tells how many there are.
std::string withoutIndex(const std::string &avi)
{
    const std::string path = avi.substr(0, avi.size() - 4) + "-noindex.avi";
    Bytes bytes = dvfix::readAll(avi);
    const std::string id = "idx1";
    const auto at = std::find_end(bytes.begin(), bytes.end(), id.begin(), id.end());
    EXPECT_NE(at, bytes.end()) << avi;
    if (at != bytes.end()) {
        std::copy_n("JUNK", 4, at);
    }
    const QString partial = QString::fromStdString(path) + QStringLiteral(".%1").arg(::getpid());
    writeFile(
        partial, QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
    std::rename(partial.toStdString().c_str(), path.c_str());
    return path;
}

// While the list plays, the progress line gives the time remaining of the
// whole play-out, from the frame counts the files' indexes gave when they
// were added, at the system's frame rate: two files of 50 PAL or 60 NTSC
// frames, seen 25 and 75 frames in. With one file that does not tell its
// count the line keeps its old form; a file above the row the play-out
// starts from does not count.
TEST(OutputWindow, TheProgressLineGivesTheTimeRemaining)
{
    struct Case {
        const char *what;
        bool pal;
        bool secondIndexed;
        bool unindexedAbove;  // a file without an index above the first played
        QStringList lines;    // among the messages of the play-out
    };
    const Case cases[] = {
        // 100 frames at 25 a second: 1 s played, 3 remaining; 3 and 1.
        {"PAL", true, true, false,
            {"File 1 of 2, 0:01 played, 0:03 remaining",
                "File 2 of 2, 0:03 played, 0:01 remaining"}},
        {"PAL, from the second row", true, true, true,
            {"File 1 of 2, 0:01 played, 0:03 remaining",
                "File 2 of 2, 0:03 played, 0:01 remaining"}},
        // 120 frames at 29.97: 25 are 0.83 s, 95 are 3.17 s; 75 are 2.5 s,
        // 45 are 1.5 s.
        {"NTSC", false, true, false,
            {"File 1 of 2, 0:00 played, 0:03 remaining",
                "File 2 of 2, 0:02 played, 0:01 remaining"}},
        {"PAL, the second file without an index", true, false, false,
            {"File 1 of 2, 0:01 played", "File 2 of 2, 0:03 played"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const dvfix::System &system = c.pal ? dvfix::kPal : dvfix::kNtsc;
        const std::string dv = dvfix::dvFile(system, "2");
        const long perFile = c.pal ? 50 : 60;
        ASSERT_EQ(static_cast<long>(dvfix::readAll(dv).size()) / system.frameSize, perFile);
        const std::string first = dvfix::aviFile(dv, 1);
        const std::string second =
            c.secondIndexed ? dvfix::aviFile(dv, 2) : withoutIndex(dvfix::aviFile(dv, 2));
        Home home;
        Camcorder cam(dv);
        QPointer<DVWrite> w = new DVWrite();
        if (!c.pal) {
            menuItem(w, QStringLiteral("&NTSC"))->trigger();
        }
        QStringList names = qstrings({first, second});
        if (c.unindexedAbove) {
            names.prepend(QString::fromStdString(withoutIndex(dvfix::aviFile(dv, 2))));
        }
        answers.files = names;
        click(w, "add");
        ASSERT_EQ(w->entries(), names);
        recordFromToolBar(w, cam);
        setRow(w, c.unindexedAbove ? 1 : 0);
        QStringList progress;
        QObject::connect(
            w->statusBar(), &QStatusBar::messageChanged, w, [&progress](const QString &message) {
                if (message.contains(QLatin1String(" played"))) {
                    progress.append(message);
                }
            });
        click(w, "play out");
        EXPECT_EQ(cam.recorded(2 * perFile).framesRecorded, 2 * perFile);
        for (const QString &line : c.lines) {
            EXPECT_TRUE(progress.contains(line)) << line.toStdString() << " not among\n"
                                                 << progress.join('\n').toStdString();
        }
        for (const QString &line : progress) {
            EXPECT_EQ(line.contains(QLatin1String("remaining")), c.secondIndexed)
                << line.toStdString();
        }
    }
}

// Play-out times count at the system's real frame rate: 25 for PAL,
// 30000/1001 for NTSC (1798 NTSC frames are 59.99 s, not 71.9 s).
TEST(OutputWindow, PlayTimesAtTheSystemsFrameRate)
{
    struct Case {
        long frames;
        bool pal;
        const char *shown;
    };
    for (const Case &c : {Case {1525, true, "1:01"}, Case {1499, true, "0:59"},
             Case {1798, false, "0:59"}, Case {1799, false, "1:00"}, Case {107892, false, "59:59"},
             Case {90000, true, "60:00"}}) {
        EXPECT_EQ(DVWrite::playTime(c.frames, c.pal), c.shown) << c.frames;
    }
}

// A list whose files differ in their sound is refused before anything goes
// out, naming the first file and each one that differs; from a file on
// whose sound the rest agree, it plays.
TEST(OutputWindow, AListOfMixedAudioModesIsRefused)
{
    const Material m = material(true);
    const std::string at32 = dvfix::aviFile(
        testsupport::MakeDvClip({.pal = true, .seconds = "0.2", .audioRate = 32000}).string(), 2);
    const std::string at44 = dvfix::aviFile(
        testsupport::MakeDvClip({.pal = true, .seconds = "0.2", .audioRate = 44100}).string(), 1);
    Home home;
    Camcorder cam(m.aDv);
    QPointer<DVWrite> w = windowWith(qstrings({m.a, at32, m.b, at44}));
    ASSERT_EQ(w->entries().size(), 4);
    recordFromToolBar(w, cam);
    setRow(w, 0);
    click(w, "play out");
    EXPECT_EQ(noticeLines(w),
        (QStringList {"Play-out refused: the files differ in their sound, and a deck records one "
                      "audio mode on a tape.",
            fileNameOf(m.a) + ": 48 kHz, 16 bit (the first file)",
            fileNameOf(at32) + ": 32 kHz, 16 bit", fileNameOf(at44) + ": 44.1 kHz, 16 bit"}));
    EXPECT_FALSE(DVWrite::isBusy());
    QTest::qWait(100);
    EXPECT_EQ(cam.sim->state().framesRecorded, 0);
    EXPECT_EQ(cam.sim->state().packetsReceived, 0);

    setRow(w, 3);
    click(w, "play out");
    const long frames = static_cast<long>(dvfix::readAll(at44).size()) / 144000;
    EXPECT_EQ(cam.recorded(frames).framesRecorded, frames);
    EXPECT_TRUE(w->notice().startsWith("Play-out done")) << w->notice().toStdString();
}

TEST(OutputWindow, ANonAsciiNameIsAddedSavedReloadedAndSent)
{
    const Material m = material(true);
    Home home;
    const QString name = home.path(QStringLiteral("Prüfung-日本.avi"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(m.c), name));
    const QString saved = home.path(QStringLiteral("Projekt-ü.dvout"));
    {
        DVWrite *w = windowWith({name});
        EXPECT_EQ(status(w), "All files are Avi DV Files");
        EXPECT_EQ(w->entries(), QStringList {name});
        answers.saveName = saved;
        click(w, "play out");  // no camcorder: nothing to record, nothing breaks
        EXPECT_TRUE(w->saveAs());
        EXPECT_EQ(readFile(saved), kHeaderLine + name.toUtf8() + "\n");
        w->close();
    }
    Camcorder cam(m.aDv);
    DVWrite *w = new DVWrite();
    w->load(saved);
    ASSERT_EQ(w->entries(), QStringList {name});
    recordFromToolBar(w, cam);
    setRow(w, 0);
    click(w, "play out");
    cam.recorded(1);
    EXPECT_EQ(dvfix::readAll(cam.recordFile).size(), dvfix::readAll(m.cDv).size());
    EXPECT_TRUE(dvfix::readAll(cam.recordFile) == dvfix::readAll(m.cDv));
}

// Stop, then Play or close, from inside the running play-out: the second
// Play is refused, no file goes out twice, and the close is refused and
// stays refused (it is not carried out at the end of the loop), with the
// reason left in the window. Stop ends the file after the first pass: 4
// frames.
TEST(OutputWindow, StopThenPlayOrCloseDuringPlayOut)
{
    const Material m = material(true);
    const Bytes tape = dvfix::readAll(m.aDv);
    const Bytes firstFour(tape.begin(), tape.begin() + 4 * 144000);
    for (bool thenClose : {false, true}) {
        SCOPED_TRACE(thenClose ? "Stop, close" : "Stop, Play");
        Home home;
        Camcorder cam(m.aDv);
        QPointer<DVWrite> w = windowWith(qstrings({m.a, m.b}));
        recordFromToolBar(w, cam);
        setRow(w, 0);
        QTimer::singleShot(0, w, [w, thenClose] {
            click(w, "stop");
            if (thenClose) {
                w->close();
                EXPECT_EQ(status(w), "Status is playing: Stop playing before quitting");
            } else {
                click(w, "play out");
            }
        });
        click(w, "play out");
        cam.recorded(4);
        QTest::qWait(200);
        const State s = cam.sim->state();
        EXPECT_EQ(s.framesRecorded, 4);
        EXPECT_TRUE(dvfix::readAll(cam.recordFile) == firstFour);
        Home::flushDeletes();
        ASSERT_FALSE(w.isNull());
        EXPECT_FALSE(DVWrite::isBusy());
        EXPECT_EQ(answers.closeQuestions, 0);
        const QStringList notice = noticeLines(w);
        ASSERT_FALSE(notice.isEmpty());
        EXPECT_TRUE(notice[0].startsWith(
            "Play-out stopped by the user in " + fileNameOf(m.a) + " (file 1 of 2) after 0:00"))
            << notice[0].toStdString();
        if (thenClose) {
            EXPECT_EQ(notice.value(1),
                "The window was not closed: a play-out, preview or check was running. Stop it, "
                "then close again.");
        }
    }
}

// ---- the device on the bus ------------------------------------------------------

namespace {

QAction *remoteButton(DVWrite *w, const char *text)
{
    DVPlayerToolbar *remote = w->findChild<DVPlayerToolbar *>();
    for (QAction *a : remote != nullptr ? remote->actions() : QList<QAction *>()) {
        if (a->iconText() == QLatin1String(text)) {
            return a;
        }
    }
    return nullptr;
}

std::string recordPath(const char *what)
{
    const std::string path =
        dvfix::fixtureDir() + "/" + what + "-" + std::to_string(::getpid()) + ".dv";
    std::remove(path.c_str());
    return path;
}

}  // namespace

TEST(OutputWindow, PlaysOutToTheChosenOfTwoCamcordersOnly)
{
    const Material m = material(true);
    Home home;
    velmora::camsim::Options options;
    options.tape = m.aDv;
    options.record = recordPath("first-record");
    const std::string secondRecord = recordPath("second-record");
    options.camcorders = {"tape=" + m.bDv + ",record=" + secondRecord};
    CamSim sim(options);
    QPointer<DVWrite> w = windowWith(qstrings({m.a, m.b}));
    QAction *second = menuItem(w, "Ostrell dvcamsim DV camcorder 2 (0A4F570000D50002)");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(menuItem(w, "&Automatic")->isChecked());
    second->trigger();
    EXPECT_TRUE(second->isChecked());

    QAction *record = remoteButton(w, "Record");
    ASSERT_NE(record, nullptr);
    record->trigger();
    ASSERT_TRUE(sim.waitFor([](const State &s) {
        return s.camcorder(2) != nullptr && s.camcorder(2)->transport == "recording";
    }));
    setRow(w, 0);
    std::string ipcrDuringPlayOut;
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (DVWrite::isBusy() && ipcrDuringPlayOut.empty()) {
            const State state = sim.state();
            if (const State *camcorder = state.camcorder(2)) {
                ipcrDuringPlayOut = camcorder->raw.at("ipcr");
            }
        }
    });
    watcher.start();
    click(w, "play out");
    watcher.stop();
    // Online, broadcast, one point-to-point connection, channel 63.
    EXPECT_EQ(ipcrDuringPlayOut, "C13F0000");
    const long total = m.frames(m.aDv) + m.frames(m.bDv);
    ASSERT_TRUE(sim.waitFor([total](const State &s) {
        return s.camcorder(2) != nullptr && s.camcorder(2)->framesRecorded >= total;
    }));
    const State s = sim.state();
    EXPECT_EQ(s.camcorder(2)->framesRecorded, total);
    EXPECT_TRUE(dvfix::readAll(secondRecord) == concat({m.aDv, m.bDv}));
    // The other one heard no command and recorded nothing.
    EXPECT_TRUE(s.avcFrames.empty());
    EXPECT_EQ(s.transport, "stopped");
    EXPECT_EQ(s.framesRecorded, 0);
    // The input plug's connection was counted during the play-out and is
    // released after it: online, broadcast on 63, no point-to-point.
    EXPECT_EQ(s.camcorder(2)->raw.at("ipcr"), "C03F0000");

    w->close();
    Home::flushDeletes();
    std::remove(options.record.c_str());
    std::remove(secondRecord.c_str());
}

TEST(OutputWindow, TheCamcorderLeavingTheBusStopsThePlayOutAndTheLastFrameIsNamed)
{
    const Material m = material(true);
    const std::string longDv = dvfix::dvFile(dvfix::kPal, "2");
    const std::string longAvi = dvfix::aviFile(longDv, 2);
    Home home;
    Camcorder cam(m.aDv);
    QPointer<DVWrite> w = windowWith(qstrings({longAvi, m.b}));
    recordFromToolBar(w, cam);
    setRow(w, 0);
    QTimer unplugger;
    unplugger.setInterval(5);
    QObject::connect(&unplugger, &QTimer::timeout, [&] {
        if (cam.sim->state().framesRecorded >= 5) {
            unplugger.stop();
            EXPECT_EQ(cam.sim->command("unplug"), "ok");
        }
    });
    unplugger.start();
    click(w, "play out");  // returns when the play-out has stopped
    EXPECT_FALSE(DVWrite::isBusy());
    const QString message = status(w);
    const QString start = QStringLiteral("Ostrell dvcamsim DV camcorder (0A4F570000D50001) has "
                                         "left the bus: the play-out stopped after frame ");
    ASSERT_TRUE(message.startsWith(start)) << message.toStdString();
    const QString rest = message.mid(start.size());
    const QString tail = " of " + fileNameOf(longAvi) + ".";
    ASSERT_TRUE(rest.endsWith(tail)) << message.toStdString();
    bool isNumber = false;
    const long lastSent = rest.left(rest.size() - tail.size()).toLong(&isNumber);
    ASSERT_TRUE(isNumber) << message.toStdString();
    EXPECT_GE(lastSent, 5);
    EXPECT_LT(lastSent, m.frames(longDv)) << "the play-out went on to the end of the file";
    // What the camcorder recorded is the file's beginning, up to what was sent.
    const State s = cam.sim->state();
    EXPECT_LE(s.framesRecorded, lastSent);
    const Bytes recorded = dvfix::readAll(cam.recordFile);
    const Bytes file = dvfix::readAll(longDv);
    ASSERT_LE(recorded.size(), file.size());
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), file.begin()));
    EXPECT_EQ(rowOf(w), 0) << "the second file was not started";
}

// The simulated camcorder, and with it the bus, ends during the play-out:
// the refused request stops the play-out with the file and frame named, the
// rest of the list is not played, and the next play-out, on a new bus,
// opens it afresh and is recorded whole.
TEST(OutputWindow, ALostBusFailsThePlayOutAndTheNextOneOpensItAfresh)
{
    const Material m = material(true);
    const std::string longDv = dvfix::dvFile(dvfix::kPal, "2");
    const std::string longAvi = dvfix::aviFile(longDv, 2);
    Home home;
    QPointer<DVWrite> w;
    {
        Camcorder cam(m.aDv);
        w = windowWith(qstrings({longAvi, m.b}));
        recordFromToolBar(w, cam);
        setRow(w, 0);
        QTimer killer;
        killer.setInterval(5);
        QObject::connect(&killer, &QTimer::timeout, [&] {
            if (cam.sim->state().framesRecorded >= 5) {
                killer.stop();
                cam.sim->stop();
            }
        });
        killer.start();
        click(w, "play out");  // returns when the play-out has ended
        killer.stop();
    }
    ASSERT_FALSE(w.isNull());
    EXPECT_FALSE(DVWrite::isBusy());
    const QString start = QStringLiteral("Play-out failed at frame ");
    const QString message = w->notice();
    ASSERT_TRUE(message.startsWith(start)) << message.toStdString();
    const QString tail = " of " + fileNameOf(longAvi) + ": the bus refused the ";
    const qsizetype at = message.indexOf(tail);
    ASSERT_GT(at, start.size()) << message.toStdString();
    bool isNumber = false;
    const long frame = message.mid(start.size(), at - start.size()).toLong(&isNumber);
    ASSERT_TRUE(isNumber) << message.toStdString();
    EXPECT_GE(frame, 5);
    EXPECT_LT(frame, m.frames(longDv)) << "the play-out went on to the end of the file";
    EXPECT_EQ(status(w), message);
    EXPECT_EQ(rowOf(w), 0) << "the second file was not started";

    Camcorder again(m.aDv);
    EXPECT_EQ(again.sim->command("record"), "ok");
    setRow(w, 1);
    click(w, "play out");
    const State s = again.recorded(m.frames(m.bDv));
    EXPECT_EQ(s.framesRecorded, m.frames(m.bDv));
    expectClean(s);
    EXPECT_TRUE(dvfix::readAll(again.recordFile) == dvfix::readAll(m.bDv));
}

TEST(OutputWindow, StartedWithoutADeviceItSaysSoAndTakesTheOneThatJoins)
{
    const Material m = material(true);
    Home home;
    velmora::camsim::Options options;
    options.tape = m.aDv;
    options.absent = true;
    CamSim sim(options);
    QPointer<DVWrite> w = new DVWrite();
    EXPECT_EQ(status(w), "No DV device on the bus: connect a camcorder or deck and switch it on.");
    EXPECT_FALSE(menuItem(w, "No DV device on the bus")->isEnabled());
    ASSERT_EQ(sim.command("replug"), "ok");
    const QString ready = "Ostrell dvcamsim DV camcorder (0A4F570000D50001) is ready.";
    for (int round = 0; round < 1000 && status(w) != ready; ++round) {
        QTest::qWait(10);  // the bus reset reaches the window through its event loop
    }
    EXPECT_EQ(status(w), ready);
    QTest::qWait(10);  // the menu is made anew after that event
    QAction *camcorder = menuItem(w, "Ostrell dvcamsim DV camcorder (0A4F570000D50001)");
    ASSERT_NE(camcorder, nullptr);
    EXPECT_FALSE(camcorder->isChecked());
    EXPECT_TRUE(menuItem(w, "&Automatic")->isChecked());
    w->close();
    Home::flushDeletes();
}

// Two windows: the second one's Play while the first plays out is refused.
TEST(OutputWindow, ASecondWindowCannotPlayOutAtTheSameTime)
{
    const Material m = material(true);
    Home home;
    Camcorder cam(m.aDv);
    QPointer<DVWrite> first = windowWith(qstrings({m.a}));
    QPointer<DVWrite> second = windowWith(qstrings({m.b}));
    recordFromToolBar(first, cam);
    setRow(first, 0);
    setRow(second, 0);
    bool refusedInTime = false;
    QTimer::singleShot(0, second, [&] {
        click(second, "play out");
        refusedInTime = DVWrite::isBusy();
        second->close();  // refused while the first window's loop runs
    });
    click(first, "play out");
    EXPECT_TRUE(refusedInTime);
    const long frames = m.frames(m.aDv);
    cam.recorded(frames);
    QTest::qWait(200);
    EXPECT_EQ(cam.sim->state().framesRecorded, frames);
    EXPECT_TRUE(dvfix::readAll(cam.recordFile) == dvfix::readAll(m.aDv));
    Home::flushDeletes();
    ASSERT_FALSE(second.isNull());
    EXPECT_FALSE(first.isNull());
    EXPECT_FALSE(second->notice().isEmpty());
}

// Quit while the first window plays out: every window refuses and says why,
// none closes later by itself, and the file goes out once.
TEST(OutputWindow, QuitDuringPlayOutIsRefusedByEveryWindow)
{
    const Material m = material(true);
    Home home;
    Camcorder cam(m.aDv);
    QPointer<DVWrite> first = windowWith(qstrings({m.a}));
    QPointer<DVWrite> second = windowWith(qstrings({m.b}));
    recordFromToolBar(first, cam);
    setRow(first, 0);
    QTimer::singleShot(0, second, [&] { menuItem(second, QStringLiteral("&Quit"))->trigger(); });
    click(first, "play out");
    Home::flushDeletes();
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(answers.closeQuestions, 0);
    EXPECT_FALSE(first->notice().isEmpty());
    EXPECT_FALSE(second->notice().isEmpty());
    cam.recorded(m.frames(m.aDv));
    EXPECT_TRUE(dvfix::readAll(cam.recordFile) == dvfix::readAll(m.aDv));
}

// Escape or Stop while a long validity check runs: the check ends there,
// the files checked so far are inserted, the window says how far it got;
// a close in that time is refused, and so is a switch of the DV format.
TEST(OutputWindow, EscapeOrStopEndsALongValidityCheck)
{
    const Material m = material(true);
    enum class How { Escape, StopButton, FormatSwitch };
    for (How how : {How::Escape, How::StopButton, How::FormatSwitch}) {
        SCOPED_TRACE(static_cast<int>(how));
        Home home;
        QStringList names {QString::fromStdString(m.c)};
        for (int i = 0; i < 3000; ++i) {
            names.append(home.path(QStringLiteral("missing-%1.avi").arg(i)));
        }
        QPointer<DVWrite> w = windowWith(qstrings({m.a}));
        ASSERT_EQ(w->entries().size(), 1);
        bool busyThen = false;
        QTimer::singleShot(0, w, [&] {
            busyThen = DVWrite::isBusy();
            if (how == How::Escape) {
                QTest::keyClick(listOf(w), Qt::Key_Escape);  // from the focused list
            } else if (how == How::StopButton) {
                click(w, "stop");
            } else {
                menuItem(w, QStringLiteral("&NTSC"))->trigger();
            }
            w->close();
        });
        answers.files = names;
        setRow(w, 0);
        click(w, "add");
        EXPECT_TRUE(busyThen);
        Home::flushDeletes();
        ASSERT_FALSE(w.isNull()) << "the close was refused";
        EXPECT_EQ(answers.closeQuestions, 0);
        EXPECT_EQ(answers.confirmQuestions, 0);
        EXPECT_TRUE(w->isPal());
        EXPECT_TRUE(menuItem(w, QStringLiteral("&Pal"))->isChecked());
        EXPECT_FALSE(menuItem(w, QStringLiteral("&NTSC"))->isChecked());
        EXPECT_EQ(w->entries(), qstrings({m.c, m.a}));
        if (how == How::FormatSwitch) {
            EXPECT_EQ(noticeLines(w).size(), 3001) << "the check ran to its end";
        } else {
            EXPECT_EQ(noticeLines(w).value(0),
                "The check was stopped after 1 of 3001 names; the rest were not added.");
            EXPECT_EQ(status(w), "Check stopped");
        }
        EXPECT_EQ(noticeLines(w).last(),
            "The window was not closed: a play-out, preview or check was running. Stop it, then "
            "close again.");
    }
}

// Every refused file is named, each with its own reason.
TEST(OutputWindow, EveryRefusedFileIsNamedWithItsReason)
{
    const Material m = material(true);
    Home home;
    const QString notDv = home.path(QStringLiteral("notes.avi"));
    writeFile(notDv, "RIFF, but no more\n");
    const QString missing = home.path(QStringLiteral("missing.avi"));
    DVWrite *w = windowWith({QString::fromStdString(m.d), notDv, QString::fromStdString(m.a),
        missing, QString(), QString::fromStdString(m.d)});
    EXPECT_EQ(w->entries(), qstrings({m.a}));
    EXPECT_EQ(status(w), "4 file(s) not added to the list (see below).");
    EXPECT_EQ(noticeLines(w),
        (QStringList {fileNameOf(m.d) +
                ": not PAL but the other DV format (see Settings, DV "
                "Format)",
            "notes.avi: not a DV AVI file",
            "missing.avi: cannot be read (missing, or no permission)",
            "(empty name): no file is named"}));
    answers.files = qstrings({m.b});
    click(w, "add");
    EXPECT_EQ(status(w), "All files are Avi DV Files");
    EXPECT_TRUE(w->notice().isEmpty()) << "a new check clears the old list of refusals";
}

// A switch of the DV format asks before it empties a list; No keeps list,
// format and project; Yes empties the list and the project name with it, so
// that a later save asks for a name and the project file stays as it was.
TEST(OutputWindow, AFormatSwitchAsksAndTheEmptiedListIsNoProject)
{
    const Material m = material(true);
    Home home;
    const QString project = home.path(QStringLiteral("kept.dvout"));
    const QByteArray kept = kHeaderLine + QByteArray::fromStdString(m.a + "\n" + m.b + "\n");
    writeFile(project, kept);
    QPointer<DVWrite> w = new DVWrite();
    w->load(project);
    ASSERT_EQ(w->entries(), qstrings({m.a, m.b}));
    EXPECT_EQ(w->projectFile(), project);
    EXPECT_FALSE(w->isModified());

    answers.confirm = false;
    menuItem(w, QStringLiteral("&NTSC"))->trigger();
    EXPECT_EQ(answers.confirmQuestions, 1);
    EXPECT_EQ(w->entries(), qstrings({m.a, m.b}));
    EXPECT_TRUE(w->isPal());
    EXPECT_TRUE(menuItem(w, QStringLiteral("&Pal"))->isChecked());
    EXPECT_FALSE(menuItem(w, QStringLiteral("&NTSC"))->isChecked());
    menuItem(w, QStringLiteral("&Pal"))->trigger();  // the same format: no question
    EXPECT_EQ(answers.confirmQuestions, 1);
    EXPECT_TRUE(menuItem(w, QStringLiteral("&Pal"))->isChecked());

    answers.confirm = true;
    menuItem(w, QStringLiteral("&NTSC"))->trigger();
    EXPECT_EQ(answers.confirmQuestions, 2);
    EXPECT_TRUE(w->entries().isEmpty());
    EXPECT_FALSE(w->isPal());
    EXPECT_TRUE(menuItem(w, QStringLiteral("&NTSC"))->isChecked());
    EXPECT_TRUE(w->projectFile().isEmpty());

    // Save asks for a name (cancelled here); the project is untouched.
    answers.saveName.clear();
    EXPECT_FALSE(w->save());
    EXPECT_EQ(answers.saveDialogs, 1);
    EXPECT_EQ(readFile(project), kept);
    // An empty list switches without a question.
    menuItem(w, QStringLiteral("&Pal"))->trigger();
    EXPECT_EQ(answers.confirmQuestions, 2);
    EXPECT_TRUE(w->isPal());
}

// Every edit of a loaded project marks it changed, and Save then writes to
// the loaded project's file without asking for a name.
TEST(OutputWindow, EveryEditMarksTheListChangedAndSaveWritesTheLoadedProject)
{
    const Material m = material(true);
    const QString a = QString::fromStdString(m.a);
    const QString b = QString::fromStdString(m.b);
    const QString c = QString::fromStdString(m.c);
    struct Case {
        const char *edit;
        int row;
        QStringList after;
    };
    const Case cases[] = {
        {"remove", 1, {a, c}},
        {"move up", 1, {b, a, c}},
        {"move down", 1, {a, c, b}},
        {"add", 1, {a, b, b, c}},
    };
    for (const Case &edit : cases) {
        SCOPED_TRACE(edit.edit);
        Home home;
        const QString project = home.path(QStringLiteral("p.dvout"));
        writeFile(project, kHeaderLine + (QStringList {a, b, c}.join('\n') + "\n").toUtf8());
        QPointer<DVWrite> w = new DVWrite();
        w->load(project);
        ASSERT_EQ(w->entries(), (QStringList {a, b, c}));
        ASSERT_FALSE(w->isModified());
        setRow(w, edit.row);
        answers.files = {b};
        click(w, edit.edit);
        EXPECT_EQ(w->entries(), edit.after);
        EXPECT_TRUE(w->isModified());
        answers.close = QMessageBox::Yes;
        w->close();
        Home::flushDeletes();
        EXPECT_TRUE(w.isNull());
        EXPECT_EQ(answers.closeQuestions, 1);
        EXPECT_EQ(answers.saveDialogs, 0);
        EXPECT_EQ(readFile(project), kHeaderLine + (edit.after.join('\n') + "\n").toUtf8());
    }
}

TEST(OutputWindow, InsertPositionsMovesAndRemoval)
{
    const Material m = material(true);
    Home home;
    QStringList files;
    for (int i = 0; i < 6; ++i) {
        const QString copy = home.path(QStringLiteral("f%1.avi").arg(i));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(m.c), copy));
        files.append(copy);
    }
    const QStringList first3 = files.mid(0, 3);
    const QStringList next3 = files.mid(3, 3);

    struct Case {
        int current;
        QStringList expected;
    };
    const Case cases[] = {
        {1, {files[0], files[1], files[3], files[4], files[5], files[2]}},
        {0, {files[3], files[4], files[5], files[0], files[1], files[2]}},
        {-1, {files[3], files[4], files[5], files[0], files[1], files[2]}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.current);
        DVWrite *w = windowWith(first3);
        ASSERT_EQ(w->entries(), first3);
        setRow(w, c.current);
        answers.files = next3;
        click(w, "add");
        EXPECT_EQ(w->entries(), c.expected);
        ASSERT_TRUE(listOf(w)->currentIndex().isValid());
        EXPECT_EQ(listOf(w)->currentIndex().data().toString(), files[3])
            << "the first inserted is current";
        w->close();
    }

    DVWrite *w = windowWith(first3);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QListView *list = listOf(w);
    setRow(list, 0);
    click(w, "move up");
    EXPECT_EQ(w->entries(), first3);
    accelerator(w, Qt::Key_D);
    EXPECT_EQ(w->entries(), (QStringList {files[1], files[0], files[2]}));
    EXPECT_EQ(rowOf(list), 1);
    click(w, "move down");
    click(w, "move down");
    EXPECT_EQ(w->entries(), (QStringList {files[1], files[2], files[0]}));
    accelerator(w, Qt::Key_U);
    EXPECT_EQ(w->entries(), (QStringList {files[1], files[0], files[2]}));

    setRow(list, -1);
    click(w, "remove");
    EXPECT_EQ(w->entries().size(), 3);
    setRow(list, 2);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(w->entries(), (QStringList {files[1], files[0]}));
    answers.files.clear();
    const int asked = answers.fileDialogStarts.size();
    QTest::keyClick(list, Qt::Key_Insert);
    EXPECT_EQ(answers.fileDialogStarts.size(), asked + 1);
}

// The File menu shows both of its separators, one above the other.
TEST(OutputWindow, TheFileMenuShowsTwoSeparators)
{
    Home home;
    DVWrite *w = new DVWrite();
    QMenu *file = menuItem(w, QStringLiteral("&File"))->menu();
    ASSERT_NE(file, nullptr);
    file->popup(w->mapToGlobal(QPoint(0, 0)));
    QList<QRect> separators;
    for (QAction *a : file->actions()) {
        if (a->isSeparator()) {
            separators.append(file->actionGeometry(a));
        }
    }
    file->hide();
    ASSERT_EQ(separators.size(), 2);
    EXPECT_FALSE(separators[0].isEmpty());
    EXPECT_FALSE(separators[1].isEmpty());
    EXPECT_GT(separators[1].top(), separators[0].top());
}

// First start: the hints come before the window; closing writes the six
// settings, "$" in a path survives the store's expansion, and a second
// window finds them.
TEST(OutputWindow, SettingsOnFirstStartAndAfterClosing)
{
    const Material m = material(true);
    Home home;
    QPointer<DVWrite> w = new DVWrite();
    EXPECT_EQ(answers.captions, QStringList {"Velmora DVOUT for Linux - Configuration hints"});
    EXPECT_TRUE(w->isPal());
    const QString dollarDir = home.path(QStringLiteral("a$HOME$$b"));
    ASSERT_TRUE(QDir().mkpath(dollarDir));
    const QString file = dollarDir + "/f.avi";
    ASSERT_TRUE(QFile::copy(QString::fromStdString(m.c), file));
    answers.files = {file};
    click(w, "add");
    answers.close = QMessageBox::No;
    w->close();
    Home::flushDeletes();
    ASSERT_TRUE(w.isNull());

    const QString settings = QString::fromUtf8(readFile(home.settings()));
    EXPECT_TRUE(settings.contains("[DVOUT]")) << settings.toStdString();
    for (const char *key : {"LASTSAVEPATH=", "LASTFILEPATH=", "LANGUAGE=0", "DVMODE=1",
             "IEEE1394PORT=63", "IEEE1394DEVICE=0"}) {
        EXPECT_TRUE(settings.contains(QLatin1String(key))) << key;
    }
    EXPECT_TRUE(settings.contains("a$$HOME$$$$b/f.avi")) << settings.toStdString();

    // Port and device are kept as the file has them.
    QString edited = settings;
    edited.replace("IEEE1394PORT=63", "IEEE1394PORT=5")
        .replace("IEEE1394DEVICE=0", "IEEE1394DEVICE=7");
    writeFile(home.settings(), edited.toUtf8());
    answers.captions.clear();
    w = new DVWrite();
    EXPECT_TRUE(answers.captions.isEmpty());
    answers.files.clear();
    click(w, "add");
    EXPECT_EQ(answers.fileDialogStarts.last(), file);
    w->close();
    Home::flushDeletes();
    const QString again = QString::fromUtf8(readFile(home.settings()));
    EXPECT_TRUE(again.contains("IEEE1394PORT=5"));
    EXPECT_TRUE(again.contains("IEEE1394DEVICE=7"));
}

// The close question: Cancel, and Yes when nothing could be saved, keep the
// window and its list; a failed save keeps the old project byte for byte.
TEST(OutputWindow, CloseKeepsTheListUnlessItWasSaved)
{
    const Material m = material(true);
    Home home;
    QPointer<DVWrite> w = windowWith(qstrings({m.a, m.b}));
    answers.close = QMessageBox::Cancel;
    w->close();
    answers.close = QMessageBox::Yes;
    answers.saveName.clear();  // Save As cancelled
    w->close();
    Home::flushDeletes();
    ASSERT_FALSE(w.isNull());
    EXPECT_EQ(answers.closeQuestions, 2);
    EXPECT_EQ(status(w), "Saving aborted");
    EXPECT_TRUE(QFile::exists(home.settings())) << "settings are written on every close attempt";

    // The disk fills midway through the save.
    const QString project = home.path(QStringLiteral("old.dvout"));
    const QByteArray old = kHeaderLine + "/old/one.avi\n";
    writeFile(project, old);
    QStringList many;
    for (int i = 0; i < 300; ++i) {
        many.append(QString::fromStdString(m.c));
    }
    answers.files = many;
    click(w, "add");
    answers.saveName = project;
    {
        auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous {};
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit lowered = previous;
        lowered.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
        w->close();
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    Home::flushDeletes();
    ASSERT_FALSE(w.isNull());
    EXPECT_EQ(status(w), "Could not write to " + project);
    EXPECT_TRUE(w->isModified());
    EXPECT_EQ(readFile(project), old);

    EXPECT_TRUE(w->save());
    EXPECT_EQ(readFile(project).count('\n'), 303);
    w->close();
    Home::flushDeletes();
    EXPECT_TRUE(w.isNull());
}

// No camcorder and no bus: the window opens, and play-out says it failed.
TEST(OutputWindow, PlayOutWithoutADeviceSaysSo)
{
    const Material m = material(true);
    Home home;
    ASSERT_TRUE(qgetenv("VELMORA_VBUS").isEmpty());
    DVWrite *w = windowWith(qstrings({m.a, m.c}));
    setRow(w, 0);
    click(w, "play out");
    EXPECT_TRUE(status(w).startsWith("Play-out failed")) << status(w).toStdString();
    EXPECT_FALSE(DVWrite::isBusy());

    // With no device to put into record, nothing goes out at all.
    Mastering recording;
    recording.deckRecords = true;
    answers.mastering = recording;
    menuItem(w, QStringLiteral("&Mastering..."))->trigger();
    click(w, "play out");
    EXPECT_EQ(noticeLines(w),
        QStringList {"Play-out refused: there is no device to put into record (see Settings, DV "
                     "Device and Mastering)."});
    EXPECT_FALSE(DVWrite::isBusy());
}

// The mastering choices: chosen in their dialog (Cancel keeps them), kept in
// the settings file and read back by the next window; values that are out
// of range in the file read as the defaults.
TEST(OutputWindow, MasteringChoicesAreKeptInTheSettings)
{
    Home home;
    QPointer<DVWrite> w = new DVWrite();
    EXPECT_EQ(w->masteringChoice(), Mastering {});
    const Mastering chosen {.leader = Mastering::Leader::Bars,
        .leaderSeconds = 20,
        .trailer = Mastering::Trailer::Black,
        .trailerSeconds = 5,
        .deckRecords = true};
    answers.mastering = chosen;
    menuItem(w, QStringLiteral("&Mastering..."))->trigger();
    answers.mastering.reset();
    menuItem(w, QStringLiteral("&Mastering..."))->trigger();
    EXPECT_EQ(answers.masteringDialogs, 2);
    EXPECT_EQ(w->masteringChoice(), chosen) << "Cancel keeps the choice";
    w->close();
    Home::flushDeletes();
    ASSERT_TRUE(w.isNull());
    const QString settings = QString::fromUtf8(readFile(home.settings()));
    for (const char *key :
        {"LEADER=2\n", "LEADERSECONDS=20", "TRAILER=1\n", "TRAILERSECONDS=5", "DECKRECORDS=1"}) {
        EXPECT_TRUE(settings.contains(QLatin1String(key)))
            << key << " in " << settings.toStdString();
    }
    w = new DVWrite();
    EXPECT_EQ(w->masteringChoice(), chosen);
    w->close();
    Home::flushDeletes();

    QString edited = QString::fromUtf8(readFile(home.settings()));
    edited.replace("LEADER=2", "LEADER=3")
        .replace("LEADERSECONDS=20", "LEADERSECONDS=0")
        .replace("TRAILER=1", "TRAILER=-1")
        .replace("TRAILERSECONDS=5", "TRAILERSECONDS=601")
        .replace("DECKRECORDS=1", "DECKRECORDS=yes");
    writeFile(home.settings(), edited.toUtf8());
    w = new DVWrite();
    EXPECT_EQ(w->masteringChoice(), Mastering {});
}

// The dialog itself shows the choice it was given and gives back what was
// set in it; the seconds of a leader or trailer of None cannot be set.
TEST(OutputWindow, TheMasteringDialogShowsAndGivesTheChoice)
{
    ensureApplication();
    Mastering given;
    given.leader = Mastering::Leader::Black;
    given.leaderSeconds = 7;
    MasteringDialog dialog(given);
    EXPECT_EQ(dialog.choice(), given);
    auto *trailerSeconds = dialog.findChild<QSpinBox *>(QStringLiteral("trailer seconds"));
    auto *leader = dialog.findChild<QComboBox *>(QStringLiteral("leader"));
    auto *trailer = dialog.findChild<QComboBox *>(QStringLiteral("trailer"));
    auto *deck = dialog.findChild<QCheckBox *>(QStringLiteral("deck records"));
    ASSERT_TRUE(trailerSeconds && leader && trailer && deck);
    EXPECT_FALSE(trailerSeconds->isEnabled());
    trailer->setCurrentIndex(1);
    EXPECT_TRUE(trailerSeconds->isEnabled());
    trailerSeconds->setValue(Mastering::kMaxSeconds + 1);
    leader->setCurrentIndex(2);
    deck->setChecked(true);
    Mastering expected = given;
    expected.leader = Mastering::Leader::Bars;
    expected.trailer = Mastering::Trailer::Black;
    expected.trailerSeconds = Mastering::kMaxSeconds;
    expected.deckRecords = true;
    EXPECT_EQ(dialog.choice(), expected);
}

// A project that is not a project, or not a regular file, changes nothing.
TEST(OutputWindow, ProjectFilesThatAreRefused)
{
    const Material m = material(true);
    Home home;
    DVWrite *w = windowWith(qstrings({m.a}));
    const QString bad = home.path(QStringLiteral("bad.dvout"));
    writeFile(bad,
        "# Filelist for Velmora DV Out for Linux. DO NOT EDIT \n" + QByteArray::fromStdString(m.b) +
            "\n");
    w->load(bad);
    EXPECT_EQ(status(w), "Selected file is not a valid project file");
    w->load(QStringLiteral("/dev/zero"));
    w->load(home.path(QStringLiteral("missing.dvout")));
    EXPECT_EQ(w->entries(), qstrings({m.a}));

    answers.project.clear();
    click(w, "add");  // the add dialog cancelled: nothing
    menuItem(w, QStringLiteral("&Open..."))->trigger();
    EXPECT_EQ(status(w), "Loading aborted");
}

// The remote control hidden through the window's context menu: its keys
// still drive the camcorder. No key of the window belongs to two commands
// (the toolkit would then fire neither).
TEST(OutputWindow, TransportKeysWorkWithTheRemoteHiddenAndNoKeyIsAmbiguous)
{
    const Material m = material(true);
    Home home;
    Camcorder cam(m.aDv);
    DVWrite *w = new DVWrite();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    DVPlayerToolbar *remote = w->findChild<DVPlayerToolbar *>();
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(remote->isConnected());
    remote->toggleViewAction()->trigger();
    ASSERT_FALSE(remote->isVisible());

    const size_t before = cam.sim->state().avcFrames.size();
    QTest::keyClick(w, Qt::Key_P, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    const std::vector<std::string> frames = cam.sim->state().avcFrames;
    EXPECT_EQ(std::vector<std::string>(frames.begin() + static_cast<long>(before), frames.end()),
        (std::vector<std::string> {"00 20 C3 75", "00 20 C4 60"}));

    std::map<QString, QStringList> owners;
    for (QAction *a : w->findChildren<QAction *>()) {
        for (const QKeySequence &key : a->shortcuts()) {
            owners[key.toString()].append(a->text());
        }
    }
    for (QAbstractButton *b : w->findChildren<QAbstractButton *>()) {
        if (!b->shortcut().isEmpty()) {
            owners[b->shortcut().toString()].append(b->objectName());
        }
    }
    EXPECT_GE(owners.size(), 16u);  // the window's six keys and the transport's ten
    for (const auto &[key, names] : owners) {
        EXPECT_EQ(names.size(), 1) << key.toStdString() << ": " << names.join(", ").toStdString();
    }
    QTest::keyClick(w, Qt::Key_F1, Qt::ShiftModifier);
    EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
    QWhatsThis::leaveWhatsThisMode();
}
