// The output window's preview, in-process on the offscreen platform: solid
// colour and test-pattern files made by FFmpeg, compared with what the
// preview widget shows and with FFmpeg's own decode of the first frame.
#include "dvout/DVPreview.h"
#include "dvout/DVWrite.h"
#include "dvout/transmit/DVieee1394VideoDevice.h"
#include "tests/dvout/transmit/dv_fixtures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTranslator>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "test_dvpreview";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    Q_UNUSED(app);
}

QStringList filesToAdd;

// A scratch HOME, dialogs answered without showing them, and one window.
class PreviewWindow {
public:
    PreviewWindow()
    {
        ensureApplication();
        previousHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        DVWriteDialogs &d = DVWrite::dialogs();
        d.openFiles = [](QWidget *, const QString &, const QString &, const QString &) {
            return filesToAdd;
        };
        d.askSave = [](QWidget *, const QString &, const QString &) { return QMessageBox::No; };
        d.inform = [](QWidget *, const QString &, const QString &) {};
        d.confirm = [](QWidget *, const QString &, const QString &) { return true; };
        window = new DVWrite();
        list = window->findChild<QListView *>(QStringLiteral("file list"));
        preview = window->findChild<DVPreview *>();
    }
    ~PreviewWindow()
    {
        QApplication::closeAllWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qputenv("HOME", previousHome);
    }

    void add(const QStringList &files)
    {
        filesToAdd = files;
        window->findChild<QPushButton *>(QStringLiteral("add"))->click();
    }
    // Makes `row` current as the keyboard or a click would (-1: no row).
    void setRow(int row) { list->setCurrentIndex(list->model()->index(row, 0)); }
    int row() const { return list->currentIndex().isValid() ? list->currentIndex().row() : -1; }
    void click(const char *button)
    {
        window->findChild<QPushButton *>(QString::fromLatin1(button))->click();
    }
    QImage shown() const { return preview->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QString copy(const std::string &file, const QString &name) const
    {
        const QString to = home.filePath(name);
        EXPECT_TRUE(QFile::copy(QString::fromStdString(file), to));
        return to;
    }

    QTemporaryDir home;
    QByteArray previousHome;
    DVWrite *window = nullptr;
    QListView *list = nullptr;
    DVPreview *preview = nullptr;
};

// What FFmpeg needs to make a picture of one system.
struct SolidSystem {
    const char *name;
    const char *size;
    const char *rate;
    const char *pixelFormat;
};
constexpr SolidSystem kSolidPal {"pal", "720x576", "25", "yuv420p"};
constexpr SolidSystem kSolidNtsc {"ntsc", "720x480", "30000/1001", "yuv411p"};

// A DV AVI file of one colour, made by FFmpeg.
std::string solidAvi(const SolidSystem &sys, const char *colour)
{
    const std::string path =
        dvfix::fixtureDir() + "/solid_" + sys.name + "_" + (colour + 2) + ".avi";
    return dvfix::makeOnce(path,
        std::string("ffmpeg -nostdin -v error -y -f lavfi -i color=c=") + colour +
            ":size=" + sys.size + ":rate=" + sys.rate + ":duration=0.12 -pix_fmt " +
            sys.pixelFormat + " -c:v dvvideo -f avi {out}");
}

bool near(QRgb pixel, QRgb expected, int tolerance)
{
    return std::abs(qRed(pixel) - qRed(expected)) <= tolerance &&
        std::abs(qGreen(pixel) - qGreen(expected)) <= tolerance &&
        std::abs(qBlue(pixel) - qBlue(expected)) <= tolerance;
}

// Rows of `image` from `first` to `last` (inclusive) that are all of the
// colour `expected`.
int rowsOfColour(const QImage &image, int first, int last, QRgb expected)
{
    int rows = 0;
    for (int y = first; y <= last; ++y) {
        bool all = true;
        for (int x = 0; x < image.width() && all; x += 7) {
            all = near(image.pixel(x, y), expected, 16);
        }
        rows += all ? 1 : 0;
    }
    return rows;
}

constexpr QRgb kRed = 0xffc03020;
constexpr QRgb kBlue = 0xff2040c0;

}  // namespace

TEST(Preview, SolidColoursFillThePictureAndNtscIsCentred)
{
    PreviewWindow w;
    w.add({QString::fromStdString(solidAvi(kSolidPal, "0xC03020"))});
    QImage shown = w.shown();
    ASSERT_EQ(shown.size(), QSize(180, 144));
    EXPECT_EQ(rowsOfColour(shown, 0, 143, kRed), 144) << "PAL fills the widget";

    PreviewWindow n;
    for (QAction *a : n.window->findChildren<QAction *>()) {
        if (a->text() == QLatin1String("&NTSC")) {
            a->trigger();
        }
    }
    n.add({QString::fromStdString(solidAvi(kSolidNtsc, "0x2040C0"))});
    shown = n.shown();
    EXPECT_EQ(rowsOfColour(shown, 12, 131, kBlue), 120);
    EXPECT_EQ(rowsOfColour(shown, 0, 11, kBlue), 0) << "12 empty lines above";
    EXPECT_EQ(rowsOfColour(shown, 132, 143, kBlue), 0) << "and below";
}

// The quarter-size picture against FFmpeg's decode of the same first frame
// scaled to 180 x 144.
TEST(Preview, TestPatternMatchesFfmpegsDecode)
{
    const std::string dv = dvfix::dvFile(dvfix::kPal, "0.4");
    const std::string avi = dvfix::aviFile(dv, 2);
    const std::string reference =
        dvfix::makeOnce(dvfix::fixtureDir() + "/pal_0.4_first_180x144.bgr",
            "ffmpeg -nostdin -v error -y -i '" + avi +
                "' -frames:v 1 -vf scale=180:144 -pix_fmt bgr24 -f rawvideo {out}");
    const dvfix::Bytes expected = dvfix::readAll(reference);
    ASSERT_EQ(expected.size(), 180u * 144u * 3u);

    PreviewWindow w;
    w.add({QString::fromStdString(avi)});
    const QImage shown = w.shown();
    double difference = 0;
    for (int y = 0; y < 144; ++y) {
        for (int x = 0; x < 180; ++x) {
            const unsigned char *bgr = &expected[(y * 180 + x) * 3];
            const QRgb p = shown.pixel(x, y);
            difference += std::abs(qBlue(p) - bgr[0]) + std::abs(qGreen(p) - bgr[1]) +
                std::abs(qRed(p) - bgr[2]);
        }
    }
    const double mean = difference / (180.0 * 144.0 * 3.0);
    EXPECT_LT(mean, 12.0) << "mean difference per channel";
}

// Playback of a two-file list paints every frame of both; a file that can
// no longer be opened is skipped.
TEST(Preview, PlaybackShowsEveryFrameAndSkipsWhatCannotBeOpened)
{
    const std::string a = dvfix::aviFile(dvfix::dvFile(dvfix::kPal, "0.4"), 2);  // 10 frames
    const std::string b = dvfix::aviFile(dvfix::dvFile(dvfix::kPal, "0.2"), 1);  // 5 frames
    PreviewWindow w;
    const QString gone = w.copy(a, QStringLiteral("gone.avi"));
    w.add({QString::fromStdString(a), QString::fromStdString(b), gone});
    ASSERT_EQ(w.window->entries().size(), 3);
    ASSERT_TRUE(QFile::remove(gone));

    w.setRow(0);
    const int before = w.preview->paintCount();
    w.click("preview");
    EXPECT_EQ(w.preview->paintCount() - before, 15);
    EXPECT_EQ(w.row(), 2);
    EXPECT_FALSE(DVWrite::isBusy());

    // No current entry: nothing happens.
    w.setRow(-1);
    const int idle = w.preview->paintCount();
    w.click("preview");
    EXPECT_EQ(w.preview->paintCount(), idle);
}

// Playback runs at the system's frame rate: with a clock that only counts,
// each frame is shown at its own time from the first, 40 ms apart for PAL
// and 1001/30 ms for NTSC, across the files of the list.
TEST(Preview, PlaybackIsPacedAtTheSystemsFrameRate)
{
    using std::chrono::nanoseconds;
    struct Case {
        bool pal;
        const char *seconds;
        long long periodNs;
    };
    for (const Case c : {Case {true, "0.2", 40000000}, Case {false, "0.2", 33366666}}) {
        SCOPED_TRACE(c.pal ? "PAL" : "NTSC");
        const dvfix::System &sys = c.pal ? dvfix::kPal : dvfix::kNtsc;
        const std::string dv = dvfix::dvFile(sys, c.seconds);
        const long frames = static_cast<long>(dvfix::readAll(dv).size()) / sys.frameSize;
        const QString avi = QString::fromStdString(dvfix::aviFile(dv, 2));
        PreviewWindow w;
        if (!c.pal) {
            for (QAction *a : w.window->findChildren<QAction *>()) {
                if (a->text() == QLatin1String("&NTSC")) {
                    a->trigger();
                }
            }
        }
        ASSERT_EQ(w.window->isPal(), c.pal);
        w.add({avi, avi});
        ASSERT_EQ(w.window->entries().size(), 2);

        // A clock that stands at 1000 s and moves only when waited on.
        nanoseconds now = std::chrono::seconds(1000);
        std::vector<long long> waits;
        const DVWrite::PreviewClock real = DVWrite::previewClock();
        DVWrite::previewClock().now = [&now] { return now; };
        DVWrite::previewClock().waitUntil = [&](nanoseconds until) {
            waits.push_back((until - std::chrono::seconds(1000)).count());
            now = std::max(now, until);
        };
        w.setRow(0);
        const int before = w.preview->paintCount();
        w.click("preview");
        DVWrite::previewClock() = real;

        EXPECT_EQ(w.preview->paintCount() - before, 2 * frames);
        // One wait before each frame shown.
        ASSERT_EQ(waits.size(), static_cast<size_t>(2 * frames));
        for (long k = 0; k < 2 * frames; ++k) {
            EXPECT_EQ(waits[static_cast<size_t>(k)], k * c.periodNs) << "frame " << k;
        }
    }
}

// Escape during playback stops after the frame being shown and does not go
// on to the next file; Play out is refused meanwhile.
TEST(Preview, EscapeStopsAfterTheCurrentFrame)
{
    const std::string a = dvfix::aviFile(dvfix::dvFile(dvfix::kPal, "0.4"), 2);
    const std::string b = dvfix::aviFile(dvfix::dvFile(dvfix::kPal, "0.2"), 1);
    PreviewWindow w;
    w.add({QString::fromStdString(a), QString::fromStdString(b)});
    w.setRow(0);
    const int before = w.preview->paintCount();
    bool busy = false;
    QTimer::singleShot(0, w.window, [&] {
        busy = DVWrite::isBusy();
        QTest::keyClick(w.list, Qt::Key_Escape);
    });
    w.click("preview");
    EXPECT_TRUE(busy);
    // The first frame, and at most one more paint that was already due when
    // the key came: far from the file's 10 frames.
    EXPECT_LE(w.preview->paintCount() - before, 2);
    EXPECT_EQ(w.row(), 0);
}

// Selecting an entry (cursor keys, insertion above the current entry,
// removal of the current entry) shows that entry's first frame.
TEST(Preview, TheCurrentEntryIsTheOneShown)
{
    PreviewWindow w;
    const QString red = QString::fromStdString(solidAvi(kSolidPal, "0xC03020"));
    const QString blue = QString::fromStdString(solidAvi(kSolidPal, "0x2040C0"));
    w.add({red, blue});
    ASSERT_EQ(w.window->entries(), (QStringList {red, blue}));
    EXPECT_TRUE(near(w.shown().pixel(90, 72), kRed, 16));
    QTest::keyClick(w.list, Qt::Key_Down);
    EXPECT_EQ(w.row(), 1);
    EXPECT_TRUE(near(w.shown().pixel(90, 72), kBlue, 16));
    QTest::keyClick(w.list, Qt::Key_Up);
    EXPECT_TRUE(near(w.shown().pixel(90, 72), kRed, 16));

    // Inserted above the current entry: the first inserted is current.
    w.setRow(0);
    w.add({blue});
    EXPECT_EQ(w.row(), 0);
    EXPECT_TRUE(near(w.shown().pixel(90, 72), kBlue, 16));
    // Removing it makes the red one current, and shows it.
    w.click("remove");
    EXPECT_EQ(w.window->entries(), (QStringList {red, blue}));
    EXPECT_EQ(w.row(), 0);
    EXPECT_TRUE(near(w.shown().pixel(90, 72), kRed, 16));
    // Moved down, it stays current and shown.
    w.click("move down");
    EXPECT_EQ(w.row(), 1);
    EXPECT_TRUE(near(w.shown().pixel(90, 72), kRed, 16));
}

TEST(Preview, ReductionTakesEverySecondPixelOfEverySecondLine)
{
    // A half-size picture of 4 x 4 pixels whose bytes say where they are.
    unsigned char bgr[4 * 4 * 3];
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            for (int c = 0; c < 3; ++c) {
                bgr[(y * 4 + x) * 3 + c] = static_cast<unsigned char>(y * 100 + x * 10 + c);
            }
        }
    }
    unsigned char image[2 * 2 * 4];
    std::fill(std::begin(image), std::end(image), 0xAA);
    DVWrite::copy_frame_to_image(image, bgr, 2 * 2 * 3, 4);
    const unsigned char expected[2 * 2 * 4] = {
        0, 1, 2, 0xAA, 20, 21, 22, 0xAA, 200, 201, 202, 0xAA, 220, 221, 222, 0xAA};
    EXPECT_TRUE(std::equal(std::begin(image), std::end(image), std::begin(expected)));
}

TEST(Preview, FrameSizesBeyondTheBuffersAreRefused)
{
    struct Case {
        int width, height;
        bool fits;
    };
    const Case cases[] = {{720, 576, true}, {720, 480, true}, {721, 576, false}, {720, 577, false},
        {0, 576, false}, {720, -480, false}, {3, 576, false}, {4, 4, true}};
    for (const Case &c : cases) {
        EXPECT_EQ(DVWrite::previewSizeFits(c.width, c.height), c.fits)
            << c.width << "x" << c.height;
    }
}

// With the German catalogue, the window's tips, tool bars, status messages
// and the transmitter's progress text are German.
TEST(Preview, TheGermanCatalogueCoversTheWindow)
{
    ensureApplication();
    QTranslator german;
    ASSERT_TRUE(german.load(QStringLiteral("vmdvout_de.qm"), QStringLiteral(VMDVOUT_QM_DIR)));
    QCoreApplication::installTranslator(&german);
    {
        PreviewWindow w;
        const auto tip = [&w](const char *button) {
            return w.window->findChild<QPushButton *>(QString::fromLatin1(button))->toolTip();
        };
        EXPECT_EQ(tip("add"), "Datei hinzufügen");
        EXPECT_EQ(tip("play out"), "Auf dem DV-Gerät ausspielen");
        EXPECT_EQ(tip("preview"), "Vorschau zeigen");
        EXPECT_EQ(w.window->windowTitle(), "Ostrell DV Out für Linux");
        EXPECT_EQ(DVieee1394VideoDevice::progressText(1525), "1:01 min  auf DV-Gerät geschrieben");
        EXPECT_EQ(DVWrite::progressLine(2, 3, 1525, 3025, true),
            "Datei 2 von 3, 1:01 ausgespielt, noch 1:00");
        QStringList toolTips;
        for (QToolBar *bar : w.window->findChildren<QToolBar *>()) {
            for (QAction *a : bar->actions()) {
                toolTips.append(a->toolTip());
            }
        }
        EXPECT_TRUE(toolTips.contains("Aufnahme")) << toolTips.join(", ").toStdString();
        EXPECT_TRUE(toolTips.contains("Projektdatei öffnen")) << toolTips.join(", ").toStdString();
        w.add({QStringLiteral("/nowhere/x.avi")});
        EXPECT_EQ(w.window->statusBar()->currentMessage(),
            "1 Datei nicht in die Liste aufgenommen (siehe unten).");
        EXPECT_EQ(w.window->notice(), "x.avi: nicht lesbar (fehlt, oder keine Berechtigung)");
    }
    QCoreApplication::removeTranslator(&german);
}
