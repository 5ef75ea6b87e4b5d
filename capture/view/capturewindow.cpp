/*
 * Shows the DV picture, runs takes and starts retakes, with one loop, grab, at the centre. A pass
 * of grab synchronises on the stream, fixes the video system and the picture size, then takes
 * frames until something changes. The loop pumps the event queue itself, so menu and mouse
 * handlers run inside it; a capture, still or stop request just sets mode and state_changed, and
 * grab serves it between two passes. The session reads and writes the frames, and its results
 * become picture, status lines, damage strip and messages to the window. start has to come first,
 * since it hands over the window, the receiver and the tool bar.
 */
#include "capture/view/capturewindow.h"

#include "capture/dv/DVieee1394Handler.h"
#include "capture/dv/Frame.h"
#include "capture/retake/TakeRetake.h"
#include "capture/riff/aviseries.h"
#include "capture/session/capsettings.h"
#include "capture/view/DamageStrip.h"
#include "capture/view/myframe.h"
#include "capture/view/stillpicture.h"
#include "common/config/qconfig.h"
#include "common/remote/DVPlayerToolbar.h"
#include "platform/dvdecode.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0"
#endif

namespace {

// Sizes count in steps of 10 MB and pair by index with the texts below: 200 stands beside "2 GB",
// 1 beside "10 MB", 0 beside "no limit". A new size needs an entry at the same place in both
// arrays.
constexpr int kFileSizeEntries[] = {0, 200, 100, 10, 1};
const char *const kFileSizeTexts[] = {
    QT_TRANSLATE_NOOP("capturewindow", "no limit"),
    QT_TRANSLATE_NOOP("capturewindow", "2 GB"),
    QT_TRANSLATE_NOOP("capturewindow", "1 GB"),
    QT_TRANSLATE_NOOP("capturewindow", "100 MB"),
    QT_TRANSLATE_NOOP("capturewindow", "10 MB"),
};

// The first match in menu order wins. An action without data reads as 0, so a separator answers to
// identifier 0 as well. The result is null when nothing matches; the setters below rely on the
// identifiers they ask for being in the menu.
QAction *entryWithId(QMenu *menu, int id)
{
    for (QAction *action : menu->actions()) {
        if (action->data().toInt() == id) {
            return action;
        }
    }
    return nullptr;
}

// A system error number decides the text when there is one; 0 means the failure has none, and its
// own message is shown instead.
QString describeFailure(int systemError, const std::string &message)
{
    return systemError != 0 ? QString::fromLocal8Bit(std::strerror(systemError))
                            : QString::fromStdString(message);
}

// A box the user reads while the loop goes on.
void showLaterBox(QWidget *parent, const QString &caption, const QString &text)
{
    // Closing the box deletes it; until then its parent owns it.
    auto *box = new QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

}  // namespace

capturewindow::capturewindow(QWidget *parent, const char *name) : QWidget(parent)
{
    setObjectName(QString::fromLatin1(name));
    setFocusPolicy(Qt::StrongFocus);
    // Points into session_, so it is valid only while this view lives; the destructor clears it.
    frame = &session_.frame();
    // The menus and the status label must exist before the settings are applied below: the setters
    // put check marks into the menus, and setLanguage writes to the label.
    buildMenus();
    status_label = new QLabel(tr("Ready"), this);
    status_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    damage_strip = new DamageStrip(this);

    const QString home = QDir::homePath();
    config = new QConfig(QFile::encodeName(captureSettingsPath(home)).constData());
    config->setGroup(QString::fromLatin1(kCaptureSettingsGroup));
    const CaptureSettings settings = readCaptureSettings(*config, home);
    preview = settings.preview;
    display_size = static_cast<int>(settings.displaySize);
    session_.naming().setStillName(settings.savePath);
    session_.naming().setVideoName(settings.savePath);
    ieee1394_port = static_cast<int>(settings.port);
    ieee1394_device = static_cast<int>(settings.device);
    device_guid = settings.deviceGuid;
    max_file_units = settings.maxFileUnits;
    max_file_size = splitSizeBytes(max_file_units);
    session_.setSplitBytes(max_file_size);
    // The cap at 1000 keeps the value within int. The menu has no size above 200, so a larger or
    // unlisted saved size still applies but leaves no size entry marked.
    checkFileSizeEntry(static_cast<int>(std::min(max_file_units, 1000L)));
    setAutoSplit(settings.autoSplit);
    setAviType(static_cast<int>(settings.aviType));
    setRetakes(static_cast<int>(settings.retakes));
    setLanguage(static_cast<int>(settings.language));
    audio_capture = false;
    // Every pass of grab copies requested_size into display_size, so the saved width has to stand
    // here for the first pass to use it.
    requested_size = display_size;
}

capturewindow::~capturewindow()
{
    // cw and frame are cleared only if they still point at this view; another view that has set
    // them since keeps its own.
    if (cw == this) {
        cw = nullptr;
    }
    if (frame == &session_.frame()) {
        frame = nullptr;
    }
    delete config;
}

void capturewindow::buildMenus()
{
    language_menu = new QMenu(this);
    language_menu->setObjectName(QStringLiteral("cap_view_language"));
    const std::pair<int, const char *> languages[] = {
        {1, QT_TR_NOOP("English")}, {2, QT_TR_NOOP("German")}};
    for (const auto &[id, text] : languages) {
        QAction *entry = language_menu->addAction(tr(text));
        entry->setData(id);
        entry->setCheckable(true);
    }
    entryWithId(language_menu, 1)->setChecked(true);
    // Qt flips a checkable entry's mark before this signal arrives. The setter then sets the marks
    // anew from the value in force, which makes the entries exclude one another without an action
    // group. The AVI type and retake menus work the same way.
    connect(language_menu, &QMenu::triggered, this,
        [this](QAction *entry) { setLanguage(entry->data().toInt()); });

    file_size_menu = new QMenu(this);
    file_size_menu->setObjectName(QStringLiteral("cap_view_filesize"));
    for (std::size_t i = 0; i < std::size(kFileSizeEntries); ++i) {
        QAction *entry = file_size_menu->addAction(tr(kFileSizeTexts[i]));
        entry->setData(kFileSizeEntries[i]);
        entry->setCheckable(true);
    }
    file_size_menu->addSeparator();
    QAction *autoSplitEntry = file_size_menu->addAction(tr("Split at new recording"));
    autoSplitEntry->setData(kAutoSplitEntry);
    autoSplitEntry->setCheckable(true);
    connect(file_size_menu, &QMenu::triggered, this, [this](QAction *entry) {
        // The entry has already flipped its check mark.
        if (entry->data().toInt() == kAutoSplitEntry) {
            setAutoSplit(entry->isChecked());
        } else {
            setFileSize(entry->data().toInt());
        }
    });

    source_menu = new QMenu(this);
    source_menu->setObjectName(QStringLiteral("cap_view_source"));

    avi_type_menu = new QMenu(this);
    avi_type_menu->setObjectName(QStringLiteral("cap_view_avitype"));
    const std::pair<int, const char *> types[] = {
        {1, QT_TR_NOOP("Type 1 (one interleaved DV stream)")},
        {2, QT_TR_NOOP("Type 2 (DV video and PCM audio streams)")}};
    for (const auto &[id, text] : types) {
        QAction *entry = avi_type_menu->addAction(tr(text));
        entry->setData(id);
        entry->setCheckable(true);
    }
    entryWithId(avi_type_menu, 2)->setChecked(true);
    connect(avi_type_menu, &QMenu::triggered, this,
        [this](QAction *entry) { setAviType(entry->data().toInt()); });

    retakes_menu = new QMenu(this);
    retakes_menu->setObjectName(QStringLiteral("cap_view_retakes"));
    const char *const retakeTexts[] = {QT_TR_NOOP("1 retake"), QT_TR_NOOP("2 retakes"),
        QT_TR_NOOP("3 retakes"), QT_TR_NOOP("4 retakes"), QT_TR_NOOP("5 retakes")};
    // The loop reads retakeTexts[n - 1] for each n up to kMostRetakes, so raising that limit
    // without adding a text must not compile.
    static_assert(std::size(retakeTexts) == static_cast<std::size_t>(kMostRetakes));
    for (int n = 1; n <= kMostRetakes; ++n) {
        QAction *entry = retakes_menu->addAction(tr(retakeTexts[n - 1]));
        entry->setData(n);
        entry->setCheckable(true);
    }
    entryWithId(retakes_menu, 2)->setChecked(true);
    connect(retakes_menu, &QMenu::triggered, this,
        [this](QAction *entry) { setRetakes(entry->data().toInt()); });
}

// Keeps the pointers without owning them and runs grab once before it returns. With mode at
// kStarting and state_changed set, that single pass learns the video system and sizes the view,
// skips the frame loop and ends in kStopped, so the program comes up with the preview off.
void capturewindow::start(
    CaptureViewHost *host, int deviceFlag, DVieee1394Handler *receiver, DVPlayerToolbar *bar)
{
    window = host;
    devices = deviceFlag;
    handler = receiver;
    toolbar = bar;
    if (handler != nullptr) {
        handler->setReceiveTimeout(kReceiveTimeoutMs);
    }
    session_.setSource(handler);
    // A file-size limit must show as a failed write (EFBIG) that the capture
    // reports, not as a signal that kills the program with the take open.
    std::signal(SIGXFSZ, SIG_IGN);
    message = tr("Click on Preview to start/stop viewing the Preview.");
    window->showMessage(message);
    // A small black picture gives paintEvent something to draw until the first pass makes one of
    // the right size.
    image = QImage(80, 32, QImage::Format_RGB32);
    image.fill(Qt::black);
    state_changed = 1;
    mode = kStarting;
    running = 1;
    show();
    grab(true);
}

// ---- the grab loop -------------------------------------------------------

void capturewindow::grab(bool programStart)
{
    // For a preview or a take this call returns only when the loop ends. grabDepth stops a nested
    // call, made by a handler that processEvents runs, from starting a second loop; the one
    // further up the stack carries on if running is set.
    if (running == 0 || grabDepth > 0) {
        return;
    }
    // Handlers that run inside this loop may delete the view. self is null then, and the code
    // returns without touching a member, grabDepth included.
    QPointer<capturewindow> self(this);
    ++grabDepth;
    QString unavailable;
    if (window != nullptr && !window->streamStarting(unavailable)) {
        // The window did not get the stream flowing, so there is no streamEnded to report here;
        // only the depth is undone.
        receptionFailed(unavailable);
        --grabDepth;
        return;
    }
    const int ready = session_.waitForData(kStartWaitMs);
    if (ready <= 0) {
        // The device is there but sends nothing: at the start (the tape
        // stopped or at its end, a device that waits for a connection) the
        // window stays, so that Play on the transport bar and then Preview
        // can try again, as after data that stopped during a run.
        receptionFailed(programStart
                ? tr("DV-Device not responding: start the tape with Play on the transport bar, "
                     "then switch the preview on.")
                : QString());
        endStream();
        --grabDepth;
        return;
    }
    // The decode buffer lives as long as this call. rgb_buffer points to it during a pass and is
    // null otherwise, which convert_pic and show_pic take as nothing to draw.
    std::vector<unsigned char> rgb(kRgbBufferSize);
    bool takeGoesOn = false;
    while (running != 0) {
        setFocus();
        // A take that goes on into a new pass (the video system changed, the
        // preview was resized) continues with the frame whose start the
        // receiver holds: synchronising anew would skip that frame.
        const Reception received = takeGoesOn ? takeHeldFrame() : syncieeeframe();
        if (received == Reception::Failed) {
            receptionFailed();
            break;
        }
        // The preview is decoded at half size, 360 by 288 for PAL and 320 by 240 for NTSC, and its
        // width is the upper limit for the picture on screen.
        max_display_size = frame_width / 2;
        display_size = requested_size;
        rgb_buffer = rgb.data();
        // This may clamp requested_size: a saved width of 720 becomes 360 on PAL. The frame loop
        // below then finds it different from display_size and does not run, and the pass after
        // this one draws at 360.
        newWindowSize(display_size);
        // The picture of the pass before stays while the size does: a take
        // without the live picture shows the last frame seen, not black.
        const QSize pictureSize(display_size, display_size * frame_height / frame_width);
        if (image.size() != pictureSize) {
            image = QImage(pictureSize, QImage::Format_RGB32);
            if (image.isNull()) {
                error(52);
                break;
            }
            image.fill(Qt::black);
        }
        if (mode == kCapturing) {
            // A pass that starts during a capture (the video system changed)
            // writes its first frame too, into a file of its own system.
            convert_pic(false);
            copy_pic();
        }
        bool systemChanged = false;
        // Runs while nothing changes. A request sets state_changed, a resize changes
        // requested_size and a close clears running; all of them arrive in processEvents, after
        // the frame in hand has been shown and written.
        while (running != 0 && requested_size == display_size && state_changed == 0 &&
            mode != kStopped) {
            if (getieeepic() == Reception::Failed) {
                receptionFailed();
                break;
            }
            if (frame->IsPAL() != passIsPal) {
                systemChanged = true;
                // The old file is completed before the first frame of the new system is written,
                // so a file holds one system only. If completing it fails, the take has already
                // been ended and this frame is not written.
                if (mode == kCapturing && endCaptureFile()) {
                    learnSystem();
                    writeCaptureFrame();  // opens the next file, of the new system
                }
                break;
            }
            convert_pic(false);
            copy_pic();
            // copy_pic may have ended the take over a failed write. mode is kIdle then, and the
            // live picture resumes here without a new pass.
            if (mode != kCapturing || preview) {
                // The picture only: the lines and the strip under it
                // change far less often and repaint themselves.
                repaint(image.rect());
            } else if (frames_captured % kProgressEveryFrames == 1) {
                update();  // the take's progress over the last frame seen
            }
            // Menus, mouse and timers get their turn here once per frame; this is where most
            // requests reach mode.
            QCoreApplication::processEvents();
            if (!self) {
                return;
            }
        }
        if (systemChanged) {
            learnSystem();
        }
        // Read before the requests are served. A take that start_capture begins below has no held
        // frame to go on with, so its first pass must synchronise; only a take that was already
        // running may continue through takeHeldFrame.
        const bool wasCapturing = mode == kCapturing;
        // Requests are carried out here, between passes, when no frame is being decoded or drawn.
        // A saved still and a finished stop leave mode at kIdle, a start leaves it at kCapturing,
        // and the retakes leave it at kStopped, which ends the loop.
        if (mode == kPictureRequested) {
            save_picture();
        }
        if (mode == kCaptureRequested) {
            start_capture();
        }
        if (mode == kStopRequested) {
            stop_capture();
        }
        if (mode == kRetakeRequested) {
            runRetakes(true);
            if (!self) {
                return;
            }
        }
        update();
        // Cleared after the requests that set it have been served; left set, it would keep the
        // frame loop from running in the next pass.
        state_changed = 0;
        if (mode == kStopped) {
            running = 0;
        } else if (mode == kStarting) {
            // kStarting stands for the single pass at program start and for a close that came
            // while the loop ran; both end it here.
            mode = kStopped;
            running = 0;
        }
        rgb_buffer = nullptr;
        takeGoesOn = wasCapturing && mode == kCapturing && running != 0;
    }
    rgb_buffer = nullptr;
    endStream();
    --grabDepth;
}

void capturewindow::endStream()
{
    if (window != nullptr) {
        window->streamEnded();
    }
}

capturewindow::Reception capturewindow::syncieeeframe()
{
    // Frames are passed over: the session compares nothing across.
    if (!session_.sync()) {
        return Reception::Failed;
    }
    noteRecordingStart();
    learnSystem();
    return Reception::Ok;
}

capturewindow::Reception capturewindow::takeHeldFrame()
{
    if (getieeepic() == Reception::Failed) {
        return Reception::Failed;
    }
    learnSystem();
    return Reception::Ok;
}

// Sets everything that depends on the video system together, including passIsPal, against which
// the frame loop compares each new frame. These are the full decode sizes; the preview uses half
// of them, a still picture all of it.
void capturewindow::learnSystem()
{
    passIsPal = frame->IsPAL();
    frame_width = passIsPal ? 720 : 640;
    frame_height = passIsPal ? 576 : 480;
    frame_size = passIsPal ? dv::kPalFrameSize : dv::kNtscFrameSize;
}

capturewindow::Reception capturewindow::getieeepic()
{
    if (!session_.next()) {
        return Reception::Failed;
    }
    noteRecordingStart();
    return Reception::Ok;
}

// Goes by the recordingStart flag of the stamp alone, not by a count of lost frames. It writes to
// standard error and leaves the take as it is.
void capturewindow::noteRecordingStart()
{
    if (session_.facts().stamp.recordingStart) {
        std::fprintf(stderr, "DVCapture::Frame(s) lost\n");
    }
}

// The message is the caller's reason, else the window's word that the device has left, else the
// general text. A running take is ended first so that its files get completed. The view is left in
// kStopped, from where stop_grabbing(false) can try again.
void capturewindow::receptionFailed(const QString &reason)
{
    QString why = reason;
    if (why.isEmpty() && window != nullptr) {
        why = window->sourceLost();  // the device left the bus
    }
    if (why.isEmpty()) {
        why = tr("No DV data from the device: the preview has stopped.");
    }
    if (session_.capturing()) {
        finishOpenCapture(why);  // tells the window, with the take's result
    } else {
        // releaseWindow reads mode to tell which command was still pending, so it has to run
        // before mode becomes kStopped.
        releaseWindow();
        if (window != nullptr) {
            window->showMessage(why);
        }
    }
    mode = kStopped;
    running = 0;
    state_changed = 0;
    status_label->setText(tr("Ready"));
}

// ---- preview -------------------------------------------------------------

void capturewindow::convert_pic(bool full)
{
    // Nothing is drawn while capturing without the live picture: the decode
    // would be wasted.
    if (rgb_buffer == nullptr || (mode == kCapturing && !preview)) {
        return;
    }
    // Rows are packed at three bytes a pixel, 1080 bytes for PAL at half size. show_pic reads the
    // buffer with max_display_size as the row width, so it fits the half-size decode and not the
    // full one.
    const int width = full ? frame_width : frame_width / 2;
    const int height = full ? frame_height : frame_height / 2;
    DecompressBuffer_DV(
        frame->data, frame_size, rgb_buffer, 3 * width, width, height, 0, DV_FOURCC_BGR3, 0, 0);
}

void capturewindow::copy_pic()
{
    const bool capturing = mode == kCapturing;
    if (!capturing || preview) {
        show_pic();
    }
    if (capturing) {
        showCaptureTime();
        writeCaptureFrame();
    }
}

void capturewindow::show_pic()
{
    if (rgb_buffer == nullptr || image.isNull()) {
        return;
    }
    const int sourceWidth = max_display_size;
    const int width = image.width();
    const int height = image.height();
    // The decoder delivers blue, green, red, and the picture wants 0xffRRGGBB words: the bytes
    // 0x10, 0x20, 0x30 become 0xFF302010.
    auto pixel = [](const unsigned char *p) {
        return 0xFF000000u | p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    };
    if (display_size == max_display_size) {
        for (int r = 0; r < height; ++r) {
            const unsigned char *src = rgb_buffer + 3 * r * sourceWidth;
            auto *dst = reinterpret_cast<uint32_t *>(image.scanLine(r));
            for (int c = 0; c < width; ++c) {
                dst[c] = pixel(src + 3 * c);
            }
        }
        return;
    }
    // Nearest neighbour in thousandths of a pixel, integers only.
    const int step = 1000 * max_display_size / display_size + 1;
    // For a 200 wide picture from a 360 wide source, step is 1801: columns 0, 1 and 2 read source
    // pixels 0, 1 and 3, and column 199 reads pixel 358. The 1 added to step rounds it up, which
    // keeps the last index inside the source row.
    const int sourceRows = max_display_size * height / width;
    // One byte offset per picture column, worked out once for all rows. The picture must not be
    // wider than kMaxDisplaySize.
    int columns[kMaxDisplaySize];
    int columnCount = 0;
    for (int c = 0; c * step < 1000 * sourceWidth && columnCount < width; ++c) {
        columns[columnCount++] = 3 * (c * step / 1000);
    }
    for (int r = 0; (r + 1) * step < 1000 * sourceRows && r < height; ++r) {
        const unsigned char *src = rgb_buffer + 3 * (r * step / 1000) * sourceWidth;
        auto *dst = reinterpret_cast<uint32_t *>(image.scanLine(r));
        for (int c = 0; c < columnCount; ++c) {
            dst[c] = pixel(src + columns[c]);
        }
    }
}

// Stacks picture, strip and label from the top down and fits the parent around them with 10 pixels
// to spare. For PAL at width 360 the picture is 288 high, the strip begins at 289 and the label at
// 300. The strip is as wide as the picture, while the label takes the whole view.
void capturewindow::newWindowSize(int width)
{
    const int w = std::min(std::max(width, 80), std::max(max_display_size, 80));
    const int h = w * frame_height / frame_width;
    // The picture takes the width asked for (the next pass draws it so);
    // the view is as wide as its status lines need, whatever the picture.
    requested_size = w;
    const int viewWidth = std::max(w, statusWidth());
    const int lines = statusHeight();
    // Kept for the comparison below: this method runs at each pass, and the window should hear of
    // it only when the parent really changed its size.
    const QSize before = parentWidget() != nullptr ? parentWidget()->size() : QSize();
    resize(viewWidth, h + lines);
    damage_strip->setGeometry(0, h + 1, w, DamageStrip::kHeight);
    status_label->setGeometry(
        0, h + DamageStrip::kHeight + 2, viewWidth, lines - DamageStrip::kHeight - 2);
    if (parentWidget() != nullptr) {
        parentWidget()->resize(viewWidth + 10, h + lines + 10);
        if (window != nullptr && parentWidget()->size() != before) {
            window->viewResized();
        }
    }
}

// The widest status line the view shows, for any count and time it may
// hold (eight is the widest digit of most fonts), with a little room.
int capturewindow::statusWidth() const
{
    const QFontMetrics metrics(status_label->font());
    const QString lines[] = {
        captureTimeText(888888),
        takeCountsText(888888, 8888),
        takePlaceText(QStringLiteral("88:88:88:88"), int64_t {8888} * 1000 * 1000),
        damageKindsText(8888, 8888, 8888, 8888),
        tr("Ready"),
    };
    // Starts from the widest line that has outgrown the samples so far, so that the view does not
    // shrink below it at the next pass.
    int widest = widestShown_;
    for (const QString &line : lines) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    return widest + 2 * status_label->margin() + 8;
}

// Covers the strip with its gaps, kStatusLines lines of text and 4 pixels of room; newWindowSize
// gives the label what the strip leaves of it.
int capturewindow::statusHeight() const
{
    return DamageStrip::kHeight + 2 +
        kStatusLines * QFontMetrics(status_label->font()).lineSpacing() + 4;
}

void capturewindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(0, 0, image);
    if (mode == kCapturing && !preview) {
        // Without the live picture a take must not look dead.
        const QRect band(0, image.height() - 20, image.width(), 20);
        // Drawn on the widget and not into image, so the last frame seen stays as it was and the
        // band can be redrawn with a new count.
        painter.fillRect(band, QColor(0, 0, 0, 160));
        painter.setPen(Qt::white);
        painter.drawText(band, Qt::AlignCenter, tr("Capturing: %1 frames").arg(frames_captured));
    }
}

// ---- capturing -----------------------------------------------------------

void capturewindow::showCaptureTime()
{
    // The clock starts with the first frame and not with the command, so the wait for the stream
    // does not count. copy_pic must therefore call this before writeCaptureFrame raises
    // frames_captured.
    if (frames_captured == 0) {
        capture_clock.start();
    }
    capture_ms = static_cast<uint32_t>(capture_clock.elapsed()) + 1;
    // Redrawing the lines costs more than taking a frame: ten times a
    // second is enough to read them.
    if (frames_captured != 0 && capture_ms - status_shown_ms < kStatusEveryMs) {
        return;
    }
    // The first frame of a take gets here whatever the last take left in status_shown_ms, and sets
    // it afresh.
    status_shown_ms = capture_ms;
    status_label->setText(captureTimeText(capture_ms) + QLatin1Char('\n') +
        takeCountsText(frames_captured, session_.take().health.damagedFrames) + QLatin1Char('\n') +
        takePlaceText(timeCodeText(session_.facts().stamp.timeCode), session_.fileSize()));
}

QString capturewindow::captureTimeText(uint32_t ms) const
{
    // 83456 ms leaves rem at 23456 and gives 1:23.45: minutes, seconds, then tenths and
    // hundredths, cut off and not rounded.
    const uint32_t rem = ms % 60000;
    return tr("%1:%2.%3%4  Capturingtime in min.")
        .arg(ms / 60000)
        .arg(rem / 1000)
        .arg((rem / 100) % 10)
        .arg((rem / 10) % 10);
}

QString capturewindow::takeCountsText(int64_t frames, int64_t damaged) const
{
    return tr("%1 frames, %2 damaged").arg(frames).arg(damaged);
}

// A megabyte is a million bytes here: 12345678 shows as 12.3. A negative size, which is no size at
// all, shows as 0.0.
QString capturewindow::takePlaceText(const QString &timeCode, int64_t fileBytes) const
{
    return tr("TC %1, file %2 MB")
        .arg(timeCode)
        .arg(static_cast<double>(std::max<int64_t>(fileBytes, 0)) / 1e6, 0, 'f', 1);
}

// What the take's frames say about the tape, for the result line: how many
// were damaged and where the first runs of them begin; a report that could not be
// written. Empty for a clean take.
QString capturewindow::healthText(const TakeResult &take) const
{
    QString text;
    const HealthSummary &health = take.health;
    if (health.damagedFrames > 0) {
        // Where the first few runs of damaged frames begin on the tape.
        QStringList places;
        for (const DamageRun &run : health.firstRuns) {
            // Runs without a time code are passed over and do not use up one of the kRunsNamed
            // places.
            if (run.firstTimeCode && places.size() < kRunsNamed) {
                places << timeCodeText(run.firstTimeCode);
            }
        }
        text += QLatin1Char(' ') +
            (places.isEmpty() ? tr("%1 frames damaged.").arg(health.damagedFrames)
                              : tr("%1 frames damaged, first at %2.")
                                    .arg(health.damagedFrames)
                                    .arg(places.join(QStringLiteral(", "))));
    }
    if (!take.reportFailure.Ok()) {
        text += QLatin1Char(' ') +
            tr("The tape health report could not be written (%1).")
                .arg(QString::fromLocal8Bit(take.reportFailure.describe().c_str()));
    }
    return text;
}

// The damaged frames of a take by kind, for the line under the picture.
QString capturewindow::damageKindsText(
    int64_t concealed, int64_t missing, int64_t audio, int64_t breaks) const
{
    return tr("concealed %1, missing %2, audio %3, breaks %4")
        .arg(concealed)
        .arg(missing)
        .arg(audio)
        .arg(breaks);
}

QString capturewindow::timeCodeText(const std::optional<TapeTimeCode> &timeCode)
{
    // The leading :: picks the free function, which the member of the same name would otherwise
    // hide.
    return timeCode ? QString::fromStdString(::timeCodeText(*timeCode))
                    : QStringLiteral("--:--:--:--");
}

// Runs between two passes of grab and writes no frame itself: the next pass synchronises and,
// finding mode at kCapturing, writes its first frame. The type and split settings go to the
// session before startTake, so the take begins with the values chosen last.
void capturewindow::start_capture()
{
    file_bytes = 0;
    window->takeStarted();
    frames_captured = 0;
    frames_incomplete = 0;
    damage_strip->clear();
    mode = kCapturing;
    // The environment's old switch still forces type 1.
    const bool type1 = avi_type == 1 || std::getenv("VELMORA_DVCAP_AVI1") != nullptr;
    // It is enough that the variable is set: an empty value forces type 1 as well, whatever the
    // menu shows.
    session_.setFileType(type1 ? AVIFileSeries::Type::Type1 : AVIFileSeries::Type::Type2);
    session_.setSplitBytes(max_file_size);
    session_.setSplitAtNewRecording(auto_split);
    session_.startTake();
    // Follows the session's series for the length of the take; each way a take can end sets it
    // back to null.
    g_avi = session_.series();
    window->showMessage(tr("Click on stop or on the videoframe to stop capturing!"));
}

// Each path ends in endCapture, directly or through captureFailed, so the window gets its commands
// back whatever became of the files, and also when no take was open.
void capturewindow::stop_capture()
{
    if (!session_.capturing()) {
        g_avi = nullptr;
        endCapture(QString());
        return;
    }
    if (session_.stopTake()) {
        g_avi = nullptr;
        endCapture(QString());
    } else {
        captureFailed(session_.take().failure);
    }
}

// Completes the file in hand; the next frame written opens the next one.
bool capturewindow::endCaptureFile()
{
    // False means that captureFailed has already ended the take and told the window, so the caller
    // must not write on.
    if (!session_.endFile()) {
        captureFailed(session_.take().failure);
        return false;
    }
    file_bytes = 0;
    return true;
}

void capturewindow::writeCaptureFrame()
{
    if (!session_.capturing()) {
        return;
    }
    const int64_t framesBefore = session_.take().frames;
    const bool written = session_.writeFrame();
    // A count that rose shows that the session took the frame into the take; otherwise the strip
    // stays as it is. Lost frames go in before the frame that follows them, which keeps tape
    // order: after a gap of 3, three missing frames are added and then this one with its own kind.
    if (session_.take().frames > framesBefore) {
        const int perSecond = session_.facts().pal ? 25 : 30;
        damage_strip->addLostFrames(session_.continuity().framesLostBefore, perSecond);
        damage_strip->addFrame(session_.continuity().worst, perSecond);
    }
    frames_captured = static_cast<int>(session_.take().frames);
    frames_incomplete = session_.take().damaged;
    file_bytes = session_.fileFrameBytes();
    if (!written) {
        captureFailed(session_.take().failure);
    }
}

// A file could not be written. The series has completed the file in hand if
// it could (every frame already written stays readable); end the capture
// and say which file and why.
void capturewindow::captureFailed(const AVIFileSeries::Result &result)
{
    frames_captured = static_cast<int>(session_.take().frames);
    frames_incomplete = session_.take().damaged;
    g_avi = nullptr;
    // The text is put together before endCapture moves the names on, so that it names the file
    // this take was using.
    QString text;
    if (result.status == AVIFileSeries::Status::NoName) {
        text = tr("Capture stopped: no free file name after %1.").arg(session_.naming().takeFile());
    } else {
        const QString file = QFile::decodeName(result.file.c_str());
        text = tr("Capture stopped: %1 could not be written (%2).")
                   .arg(QDir::toNativeSeparators(file),
                       describeFailure(result.systemError, result.message));
        // Two failures can be told here: the write that stopped the take, and the attempt to
        // complete the file after it.
        if (!result.allCompleted) {
            text += QLatin1Char(' ') +
                tr("It could not be completed either (%1).")
                    .arg(describeFailure(result.completeSystemError, result.completeMessage));
        }
    }
    std::fprintf(stderr, "DVCapture::%s\n", text.toLocal8Bit().constData());
    endCapture(text);
    showLaterBox(this, tr("Ostrell Capture"), text);
}

// Does nothing when no take is open, so error can call it in any state. The reason goes in front
// of the result; if the files cannot be completed, that failure is told in its place.
void capturewindow::finishOpenCapture(const QString &reason)
{
    if (!session_.capturing()) {
        return;
    }
    if (session_.stopTake()) {
        g_avi = nullptr;
        endCapture(reason);
    } else {
        captureFailed(session_.take().failure);
    }
}

// What stop_capture does once the files are complete: buttons, flags and
// names back to the next take, the state back to idle, and the result told.
void capturewindow::endCapture(const QString &failure)
{
    // Reset from the three capture states alone; any other mode keeps its value.
    if (mode == kCapturing || mode == kStopRequested || mode == kCaptureRequested) {
        mode = kIdle;
    }
    // The take's counts stay under the picture until the next one.
    const HealthSummary &health = session_.take().health;
    QString lines =
        tr("Ready") + QLatin1Char('\n') + takeCountsText(frames_captured, health.damagedFrames);
    if (health.damagedFrames > 0) {
        const QString kinds =
            damageKindsText(health.with(DamageKind::Concealed), health.with(DamageKind::Missing),
                health.with(DamageKind::AudioError), health.with(DamageKind::Break));
        lines += QLatin1Char('\n') + kinds;
        // Counts past what the view was sized for widen it.
        const int needed = QFontMetrics(status_label->font()).horizontalAdvance(kinds);
        if (needed > status_label->contentsRect().width()) {
            // Remembered because newWindowSize measures through statusWidth, which starts from
            // this value. The picture keeps the width it had.
            widestShown_ = needed;
            newWindowSize(requested_size);
        }
    }
    status_label->setText(lines);
    if (window == nullptr) {
        return;
    }
    window->takeEnded();
    session_.naming().advance(false);
    QString result = tr("Capture finished: %1 frames written, %2 of them incomplete.")
                         .arg(frames_captured)
                         .arg(frames_incomplete);
    if (session_.take().lostFrames > 0) {
        result += QLatin1Char(' ') +
            tr("%1 frames of the tape were lost on the way (see the messages on standard error).")
                .arg(session_.take().lostFrames);
    }
    result += healthText(session_.take());
    const std::vector<std::string> &files = session_.take().files;
    const auto fileName = [](const std::string &name) {
        return QFileInfo(QFile::decodeName(name.c_str())).fileName();
    };
    if (files.size() == 1) {
        result += QLatin1Char(' ') + tr("Written: %1.").arg(fileName(files.front()));
    } else if (files.size() > 1) {
        result += QLatin1Char(' ') +
            tr("Written: %1 to %2 (%3 files).")
                .arg(fileName(files.front()), fileName(files.back()))
                .arg(files.size());
    }
    // The failure comes first, so the status bar opens with the reason and still tells what was
    // written.
    if (!failure.isEmpty()) {
        result = failure + QLatin1Char(' ') + result;
    }
    window->showMessage(result);
}

// The window's flags for a request that will not be carried out.
void capturewindow::releaseWindow()
{
    if (window == nullptr) {
        return;
    }
    window->requestsDropped(mode == kCaptureRequested, mode == kPictureRequested);
}

void capturewindow::save_picture()
{
    // The frame of the last pass, decoded at its full size; the preview
    // buffers stay as they are.
    TakeNaming &names = session_.naming();
    const StillPictureResult result =
        saveStillPicture(frame->data, frame_size, frame_width, frame_height, names.stillName());
    if (result.outcome == StillPictureResult::ImageFailed) {
        // No reset of mode is needed: error calls close, which clears running and ends the loop.
        error(53);
        return;
    }
    // A picture that was not saved still goes through the steps below: the window gets its still
    // command back, and the message is made from the same result.
    if (result.outcome != StillPictureResult::Saved) {
        std::fprintf(stderr, "capturewindow::Picture not saved: %s: %s\n",
            QFile::encodeName(result.name).constData(), result.reason.toLocal8Bit().constData());
    }
    // The name as written (extension and number), so that the names advance
    // from it.
    if (!result.name.isEmpty()) {
        names.setStillName(result.name);
    }
    mode = kIdle;
    status_label->setText(tr("Ready"));
    names.setLastWritten(names.stillName());
    names.advance(false);
    window->stillEnded();
    window->showMessage(stillPictureMessage(result, frame_width, frame_height));
}

// ---- requests ------------------------------------------------------------

void capturewindow::captureVideo()
{
    // Taken in kIdle alone, that is, with the preview running and nothing pending; in any other
    // state the request is dropped. state_changed ends the current pass, after which grab serves
    // the request. capturePicture follows the same rule.
    if (mode == kIdle) {
        mode = kCaptureRequested;
        state_changed = 1;
    }
}

void capturewindow::capturePicture()
{
    if (mode == kIdle) {
        mode = kPictureRequested;
        state_changed = 1;
    }
}

void capturewindow::stopcaptureVideo()
{
    if (mode == kCapturing) {
        mode = kStopRequested;
        state_changed = 1;
    } else if (mode == kRetaking) {
        // The progress callback in runRetakes looks at this flag. mode stays kRetaking until the
        // run has wound up, so that no capture or second retake can start meanwhile.
        retakeStopRequested_ = true;
    }
}

// True asks the loop to end, and is heeded in kIdle alone, so a take is not cut short. False
// starts the preview from kStopped; unless a loop is still on the stack, the call then returns
// only when that preview ends.
void capturewindow::stop_grabbing(bool stop)
{
    if (stop) {
        if (mode == kIdle) {
            mode = kStopped;
            state_changed = 1;
        }
        return;
    }
    if (mode != kStopped) {
        return;
    }
    running = 1;
    mode = kIdle;
    state_changed = 0;
    // A loop further up the stack (preview off and on within one event
    // pass) simply goes on; a second one would share its buffers.
    grab(false);
}

// With request set, any state but kIdle and kStopped refuses the close; otherwise the loop is told
// to end and the quitting is left to the caller. Without it nothing is refused, and the window is
// told to quit while the loop may still be unwinding.
bool capturewindow::close(bool request)
{
    if (request && mode != kIdle && mode != kStopped) {
        return false;
    }
    if (devices > 0) {
        // Has to come before mode is changed below, since saveSettings writes in kIdle and
        // kStopped alone.
        saveSettings();
    }
    running = 0;
    state_changed = 1;
    if (mode != kStopped) {
        mode = kStarting;
    }
    if (request) {
        return true;
    }
    if (window != nullptr) {
        window->quit();
    }
    return true;
}

void capturewindow::setSource() { }

void capturewindow::setCapSettings(int value)
{
    // 2 turns the live picture on, 8 turns it off, and other values change nothing. The flag
    // matters during a take; outside one the frames are shown either way.
    if (value == 2) {
        preview = true;
    } else if (value == 8) {
        preview = false;
    }
}

void capturewindow::showCapabilities()
{
    if (mode == kIdle || mode == kStopped) {
        QMessageBox::information(this, QStringLiteral("Ostrell Capture"), QString());
    }
}

void capturewindow::saveSettings()
{
    if (mode != kIdle && mode != kStopped) {
        return;
    }
    CaptureSettings settings;
    // One path is stored for both kinds of name: the constructor gives it to the still names and
    // to the video names.
    settings.savePath = session_.naming().stillName();
    settings.preview = preview;
    settings.language = language;
    settings.displaySize = display_size;
    settings.port = ieee1394_port;
    settings.device = ieee1394_device;
    settings.maxFileUnits = max_file_units;
    settings.autoSplit = auto_split;
    settings.aviType = avi_type;
    settings.deviceGuid = device_guid;
    settings.retakes = retakes;
    writeCaptureSettings(*config, settings);
}

void capturewindow::setLanguage(int n)
{
    // Refused during a take: the entry that flipped its mark shows the
    // language in force again.
    if (mode == kIdle || mode == kStopped) {
        language = n;
    }
    // Any value but 2 marks entry 1, so exactly one of the two is marked after each call, a
    // refused one included.
    entryWithId(language_menu, 2)->setChecked(language == 2);
    entryWithId(language_menu, 1)->setChecked(language != 2);
    // Refused: the label may be showing the progress of a take and is left alone.
    if (language != n) {
        return;
    }
    status_label->setText(tr("Ready"));
}

void capturewindow::setFileSize(int n)
{
    // Values below 0 become 0, which the menu lists as no limit.
    max_file_units = std::max(0, n);
    max_file_size = splitSizeBytes(max_file_units);
    checkFileSizeEntry(n);
    // A take that runs splits at the new size from its next frame on.
    session_.setSplitBytes(max_file_size);
}

void capturewindow::setAutoSplit(bool on)
{
    // Goes to the session at once in any mode, unlike the AVI type, which start_capture hands over
    // for the next take.
    auto_split = on;
    session_.setSplitAtNewRecording(on);
    entryWithId(file_size_menu, kAutoSplitEntry)->setChecked(on);
}

void capturewindow::setAviType(int type)
{
    // A take runs in the type it began with: the entry that flipped its mark
    // shows the type in force again.
    if (mode == kIdle || mode == kStopped) {
        // Any type but 1 counts as 2, so an odd value from the settings still gives a type that
        // exists.
        avi_type = type == 1 ? 1 : 2;
    }
    entryWithId(avi_type_menu, 1)->setChecked(avi_type == 1);
    entryWithId(avi_type_menu, 2)->setChecked(avi_type == 2);
}

void capturewindow::setRetakes(int n)
{
    // A number from the settings may lie outside the menu: 0 becomes 1, and 9 becomes 5, the
    // highest entry. One entry is therefore marked in any case.
    retakes = std::clamp(n, 1, static_cast<int>(kMostRetakes));
    for (QAction *entry : retakes_menu->actions()) {
        entry->setChecked(entry->data().toInt() == retakes);
    }
}

// ---- retakes ---------------------------------------------------------------

namespace {

// The retakes' transport commands, sent as the tool bar's buttons send
// them (to the chosen device).
class ToolbarTransport : public velmora::retake::RetakeTransport {
public:
    explicit ToolbarTransport(DVPlayerToolbar *toolbar) : toolbar_(toolbar) { }
    void send(velmora::retake::Command command) override
    {
        if (toolbar_ == nullptr) {
            return;
        }
        switch (command) {
        case velmora::retake::Command::FastReverse:
            toolbar_->slot_frew();
            break;
        case velmora::retake::Command::Play:
            toolbar_->slot_play();
            break;
        case velmora::retake::Command::Stop:
            toolbar_->slot_stop();
            break;
        case velmora::retake::Command::None:
            break;
        }
    }

private:
    // The retakes pump events while they run, and the tool bar may be deleted meanwhile. The
    // pointer is null then, and send does nothing.
    QPointer<DVPlayerToolbar> toolbar_;
};

}  // namespace

// True means that the request was accepted, not that the retakes worked. From kIdle it returns
// before they begin, since grab carries them out after the current pass; from kStopped it returns
// when they are over.
bool capturewindow::retakeDamaged()
{
    if (mode != kIdle && mode != kStopped) {
        window->showMessage(tr("Retakes can start once the capture has ended."));
        return false;
    }
    if (session_.take().files.empty()) {
        window->showMessage(tr("There is no take to retake yet: capture one first."));
        return false;
    }
    if (handler == nullptr || session_.source() == nullptr) {
        window->showMessage(tr("No DV device to retake from."));
        return false;
    }
    if (mode == kIdle) {
        // The loop carries it out between two passes, with the stream it has.
        mode = kRetakeRequested;
        state_changed = 1;
        return true;
    }
    // The view may have been deleted when this returns, so no member is touched after it.
    runRetakes(false);
    return true;
}

QString capturewindow::retakeProgressText(
    int stretch, int stretches, int pass, int passes, long recovered, long damaged) const
{
    return tr("Retaking stretch %1 of %2, pass %3 of %4: %5 of %6 damaged frames recovered "
              "(Stop ends the retakes).")
        .arg(stretch)
        .arg(stretches)
        .arg(pass)
        .arg(passes)
        .arg(recovered)
        .arg(damaged);
}

// With streaming set, grab is the caller and keeps charge of the stream and of grabDepth. Without
// it, no loop runs, and this method starts the stream, raises grabDepth and undoes both in finish.
// Either way the view ends in kStopped with the preview off.
void capturewindow::runRetakes(bool streaming)
{
    QPointer<capturewindow> self(this);
    mode = kRetaking;
    retakeStopRequested_ = false;
    state_changed = 0;
    // Every way out goes through here, except when the view has been deleted: its members may not
    // be touched then.
    const auto finish = [&](const QString &text) {
        mode = kStopped;
        running = 0;
        state_changed = 0;
        if (!streaming) {
            endStream();
            --grabDepth;
        }
        status_label->setText(tr("Ready"));
        window->takeEnded();
        window->showMessage(text);
    };
    if (!streaming) {
        // Keeps grab from starting a loop beside the retakes, which read from the same source.
        ++grabDepth;
        running = 1;
        QString unavailable;
        if (window != nullptr && !window->streamStarting(unavailable)) {
            finish(unavailable);
            return;
        }
    }
    window->takeStarted();
    window->showMessage(tr("Reading the take for its damaged frames..."));
    // Lets the message be painted before the files are read. User input is held back, so no new
    // command comes in between.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!self) {
        return;
    }

    // The damage is looked up in the files of the take and not in the counts on screen, so a
    // second retake starts from what the first one left.
    const velmora::retake::TakeIndex index = velmora::retake::indexTake(session_.take().files);
    if (!index.ok()) {
        finish(tr("The take could not be read for its retakes: %1.")
                   .arg(QString::fromLocal8Bit(index.error.c_str())));
        return;
    }
    if (index.damagedFrames() == 0) {
        finish(tr("The last take has no damaged frames: nothing to retake."));
        return;
    }

    velmora::retake::RetakeOptions options;
    options.retakes = retakes;
    options.program = "vmdvcap";
    options.version = VELMORA_VERSION;
    ToolbarTransport transport(toolbar);
    QElapsedTimer shown;
    shown.start();
    velmora::retake::RetakeProgress last;
    const velmora::retake::RetakeOutcome outcome = velmora::retake::retakeTake(index,
        *session_.source(), transport, options, [&](const velmora::retake::RetakeProgress &p) {
            const bool changed =
                p.stretch != last.stretch || p.pass != last.pass || p.recovered != last.recovered;
            // A new stretch, a new pass or a recovered frame shows at once; without one, the text
            // is renewed no more often than every kStatusEveryMs.
            if (changed || shown.elapsed() >= kStatusEveryMs) {
                last = p;
                shown.restart();
                const QString text = retakeProgressText(
                    p.stretch, p.stretches, p.pass, p.passes, p.recovered, p.damaged);
                window->showMessage(text);
                status_label->setText(tr("Stretch %1/%2, pass %3/%4")
                                          .arg(p.stretch)
                                          .arg(p.stretches)
                                          .arg(p.pass)
                                          .arg(p.passes));
            }
            QCoreApplication::processEvents();
            // Returning false stops the retakes. self is tested first, because the events just
            // handled may have deleted the view and the other two values are its members.
            return self && !retakeStopRequested_ && running != 0;
        });
    if (!self) {
        return;
    }
    QString text;
    if (!outcome.ok()) {
        text = tr("The retakes could not be merged into the take: %1. Files rewritten before: "
                  "%2; the others are as they were, and the passes stay beside them.")
                   .arg(QString::fromLocal8Bit(outcome.failure.c_str()))
                   .arg(outcome.rewritten.size());
    } else {
        text = (outcome.stopped ? tr("Retakes stopped.") : tr("Retakes done.")) + QLatin1Char(' ') +
            tr("Stretches: %1, passes: %2; damaged frames: %3 before, %4 after.")
                .arg(outcome.stretches)
                .arg(outcome.passes)
                .arg(outcome.damagedBefore)
                .arg(outcome.damagedAfter);
        if (outcome.framesAdded > 0) {
            text += QLatin1Char(' ') +
                tr("%1 frames lost in the take came back.").arg(outcome.framesAdded);
        }
        if (!outcome.rewritten.empty()) {
            text += QLatin1Char(' ') +
                tr("Files rewritten with their reports: %1.").arg(outcome.rewritten.size());
        }
    }
    // The status bar gets the first of these failures, standard error all of them.
    if (!outcome.passFailures.empty()) {
        text += QLatin1Char(' ') +
            tr("Not every pass went as planned (%1).")
                .arg(QString::fromLocal8Bit(outcome.passFailures.front().c_str()));
    }
    for (const std::string &failure : outcome.passFailures) {
        std::fprintf(stderr, "DVCapture::retake %s\n", failure.c_str());
    }
    // finish sets the label to the bare Ready text, so the counts below have to follow it. An
    // index of 1000 frames with 3 that came back shows as 1003 frames.
    finish(text);
    // The take as it is now under the picture (the strip keeps what the
    // take met on its way).
    status_label->setText(tr("Ready") + QLatin1Char('\n') +
        takeCountsText(static_cast<int64_t>(index.damaged.size()) + outcome.framesAdded,
            outcome.damagedAfter));
}

void capturewindow::checkFileSizeEntry(int n)
{
    for (QAction *entry : file_size_menu->actions()) {
        // The separator is not checkable and the split entry keeps a mark of its own, so both are
        // passed over.
        if (entry->isCheckable() && entry->data().toInt() != kAutoSplitEntry) {
            entry->setChecked(entry->data().toInt() == n);
        }
    }
}

// Ends the program after a failure it cannot work around. An open take is completed before the
// modal box appears, so its files do not wait for the user's answer. The text is English for
// language 1 and German for any other.
void capturewindow::error(int code)
{
    finishOpenCapture(QString());
    const QString text = language == 1
        ? QStringLiteral("An error has occured!\n\nError number: %1    \n%2\n\nThe program "
                         "terminates!\nIf the error persists try to reboot!")
              .arg(code)
              .arg(QStringLiteral("No explanation available "))
        : QStringLiteral("Ein Fehler ist aufgetreten\n\nFehler Nummer %1 .  \n%2\n\nDas "
                         "Programm wird beendet!\nWenn sich der Fehler wiederholt, versuchen "
                         "Sie zu rebooten!")
              .arg(code)
              .arg(QStringLiteral("Keine Erläuterung verfügbar"));
    QMessageBox::warning(nullptr, QStringLiteral("Ostrell Capture Error"), text);
    close(false);
}

// ---- keys and mouse ------------------------------------------------------

void capturewindow::keyPressEvent(QKeyEvent *event)
{
    // Escape is used up here whether or not there is something to stop; other keys get the usual
    // QWidget handling.
    if (event->key() == Qt::Key_Escape) {
        stopcaptureVideo();
        return;
    }
    QWidget::keyPressEvent(event);
}

void capturewindow::mousePressEvent(QMouseEvent *event)
{
    // Outside kIdle a click with any button is a stop request: it ends a take or the retakes and
    // does nothing in the remaining states. In kIdle the left button starts dragging the parent
    // widget instead.
    if (mode != kIdle) {
        stopcaptureVideo();
        return;
    }
    if (event->button() == Qt::LeftButton && parentWidget() != nullptr) {
        dragging = true;
        dragStartGlobal = event->globalPosition().toPoint();
        dragStartGeometry = parentWidget()->geometry();
        setCursor(Qt::SizeAllCursor);
    }
}

void capturewindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging || parentWidget() == nullptr) {
        return;
    }
    // Measured in global coordinates from the start of the drag: the view moves along with its
    // parent, so positions relative to it would shift under the pointer.
    const QPoint moved = event->globalPosition().toPoint() - dragStartGlobal;
    // Stops at the left and top edges: from x = 50, a move of -80 gives 0 and not -30. There is no
    // limit to the right or downwards.
    const QPoint position(std::max(0, dragStartGeometry.x() + moved.x()),
        std::max(0, dragStartGeometry.y() + moved.y()));
    parentWidget()->setGeometry(QRect(position, dragStartGeometry.size()));
}

void capturewindow::mouseReleaseEvent(QMouseEvent *)
{
    dragging = false;
    setCursor(Qt::ArrowCursor);
}
