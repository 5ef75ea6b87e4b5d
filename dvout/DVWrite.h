// The output program's main window: an ordered list of DV AVI files, a
// preview of the selected one, play-out of the list to a DV device over the
// IEEE 1394 bus, the transport remote control, and the project files that
// keep a list.
#pragma once

#include "common/dv/dvformat.h"
#include "common/remote/DVPlayerToolbar.h"
#include "dvout/DVFileCheck.h"
#include "dvout/MasteringDialog.h"

#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DVieee1394VideoDevice;
class DVPreview;
class DeviceMenu;
class ImportedFile;
class PlayListModel;
namespace velmora::bus {
class DeviceLink;
}
class QAction;
class QConfig;
class QLabel;
class QListView;
class QMenu;

// The dialogs the window opens, replaceable so that tests can answer them.
struct DVWriteDialogs {
    // Several existing files: (parent, caption, start, filter).
    std::function<QStringList(QWidget *, const QString &, const QString &, const QString &)>
        openFiles;
    // One existing project file: (parent, start, filter).
    std::function<QString(QWidget *, const QString &, const QString &)> openProject;
    // A project file to write: (parent, caption, start, filter).
    std::function<QString(QWidget *, const QString &, const QString &, const QString &)>
        saveProject;
    // The question before closing with unsaved changes: Yes, No or Cancel.
    std::function<QMessageBox::StandardButton(QWidget *, const QString &, const QString &)> askSave;
    // An information box: (parent, caption, text).
    std::function<void(QWidget *, const QString &, const QString &)> inform;
    // A question answered Yes (true) or No: (parent, caption, text).
    std::function<bool(QWidget *, const QString &, const QString &)> confirm;
    // The mastering choices, starting from the current ones: the new ones,
    // or nothing when the dialog was cancelled.
    std::function<std::optional<Mastering>(QWidget *, const Mastering &)> mastering;

    // The toolkit's own dialogs.
    static DVWriteDialogs standard();
};

class DVWrite : public QMainWindow {
    Q_OBJECT

public:
    // A window with its own bus handle for the remote control and its own
    // transmitter (File, New).
    DVWrite();
    // A window on a bus handle and a transmitter opened before the
    // application existed (the program's first window). A null transmitter
    // is made and opened here.
    DVWrite(DVPlayerToolbar::Bus bus, std::unique_ptr<DVieee1394VideoDevice> transmitter);
    ~DVWrite() override;

    void readConfig();
    void writeConfig();

    // Checks pendingFiles and inserts the valid ones after list row
    // `current` (at the top when `current` is 0 or less).
    void insertValidFiles(int current);

    // Whether a long loop (of any window) is running.
    static bool isBusy();
    bool isModified() const { return modified; }
    QString projectFile() const { return projectFileName; }
    QStringList entries() const;
    bool isPal() const { return dvMode != 0; }
    const Mastering &masteringChoice() const { return mastering; }

    // The dialogs every window opens from now on.
    static DVWriteDialogs &dialogs();

    // Shows frame `frameIndex` of the file open for the preview; the bytes
    // the import layer delivered, 0 when there is no such frame.
    int displayFrame(int frameIndex);
    // Takes source lines 0, 2, 4, ... and their pixels 0, 2, 4, ... of the
    // half-size picture `bgr` into the 32-bit picture at `imageBits`.
    static int copy_frame_to_image(
        unsigned char *imageBits, unsigned char *bgr, int count, int halfWidth);
    // Whether frames of this size fit the preview's buffers.
    static bool previewSizeFits(int width, int height);
    static constexpr int kPreviewMaxWidth = 720;
    static constexpr int kPreviewMaxHeight = 576;

    // Where the settings file of the user lives.
    static QString settingsFileName();

    // The clock that paces the preview playback: now() on a steady clock,
    // and a wait until a time of it that lets the program's events run.
    // Replaceable so that tests can see the schedule.
    struct PreviewClock {
        std::function<std::chrono::nanoseconds()> now;
        std::function<void(std::chrono::nanoseconds until)> waitUntil;
        static PreviewClock standard();
    };
    static PreviewClock &previewClock();
    // The time between two frames of the system: 40 ms for 625/50, 1001/30
    // ms for 525/60.
    static std::chrono::nanoseconds framePeriod(bool pal);
    // "m:ss" for that many frames of the system.
    static QString playTime(long frames, bool pal);
    // The progress line of a play-out while file `file` (from 1) of `count`
    // goes out and `played` of its frames have gone: with the time
    // remaining when the play-out's `total` frames are known.
    static QString progressLine(
        int file, int count, long played, std::optional<long> total, bool pal);

    // The message that stays until the next one: refused files, a refused
    // close, how the last play-out ended.
    QString notice() const;

public slots:
    void newDoc();
    void choose();
    void load(const QString &fileName);
    bool save();
    bool saveAs();
    void about();
    void firewireInstall();
    void slot_remove();
    void slot_fileOpenTop();
    void slot_filedown();
    void slot_fileup();
    void slot_play_to_DV();
    void slot_play_to_widget();
    void slot_play_stop();
    void chooseMastering();
    void displayImage(int index);
    void slot_PAL();
    void slot_NTSC();
    void slot_english();
    void slot_german();
    void paintImage();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void loadTranslation();
    void buildFileToolBar();
    void buildMenus();
    void buildCentralArea();
    void showEntry(int index);
    bool beginPreviewFile(const ImportedFile &file);
    // The list's current row (-1: none), and a row made current and
    // selected without showing it.
    int currentRow() const;
    void setCurrentRowQuietly(int row);
    void moveCurrent(int step);
    // displayFrame in two steps: the frame's bytes (their count, 0 when
    // there is no such frame), then its picture.
    int loadFrame(int frameIndex);
    void showLoadedFrame();
    void quitAll();
    void switchFormat(int mode);
    void showFormat();
    void setNotice(const QString &text);
    void finishNotice(QStringList lines);
    bool oneAudioMode(const QStringList &names, std::optional<dvfilecheck::AudioMode> &sound);
    static QString closeRefusedText();
    QString refusalText(const QString &name, int why) const;
    void setUpDevices();
    void applyTarget();
    void chooseDevice(std::optional<std::uint64_t> guid);
    bool connectDevice();

    QMenu *languageMenu = nullptr;
    QMenu *formatMenu = nullptr;
    std::unique_ptr<QConfig> config;
    QStringList pendingFiles;
    bool modified = false;
    std::unique_ptr<DVieee1394VideoDevice> transmitter;
    bool stopRequested = false;
    QString projectFileName;
    QListView *fileList = nullptr;
    PlayListModel *listModel = nullptr;
    bool rowsQuiet = false;  // a change of the current row shows nothing
    DVPreview *preview = nullptr;
    QLabel *noticeLabel = nullptr;
    bool closeRefused = false;  // during the running long loop
    QImage previewImage;
    std::vector<unsigned char> frameData = std::vector<unsigned char>(dv::kMaxFrameSize);
    std::vector<unsigned char> bgrData =
        std::vector<unsigned char>(kPreviewMaxWidth * kPreviewMaxHeight);
    const ImportedFile *previewFile = nullptr;  // open for the preview
    int frameWidth = 0;
    int frameHeight = 0;
    int language = 0;
    QString lastProjectPath;
    QString lastFilePath;
    int dvMode = 1;
    Mastering mastering;
    int ieee1394Port = 63;
    int ieee1394Device = 0;
    QString deviceGuid;  // "IEEE1394GUID": the chosen device; empty: automatic

    DVPlayerToolbar *remote = nullptr;
    velmora::bus::DeviceLink *link = nullptr;
    QMenu *deviceMenu = nullptr;
    DeviceMenu *devices = nullptr;
    bool playingOut = false;  // this window's play-out runs
    // The device that left the bus while a play-out ran: it stops there.
    QString deviceLeft;

    QAction *palItem = nullptr;
    QAction *ntscItem = nullptr;
    QAction *englishItem = nullptr;
    QAction *germanItem = nullptr;
};
