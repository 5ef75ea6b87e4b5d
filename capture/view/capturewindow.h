// The capture view: the live picture of the camcorder inside the main
// window's frame widget, and the grab loop that takes every frame from the
// receiver, shows it and, while capturing, writes it into numbered DV AVI
// files. Requests (capture, stop, still picture, preview, close) only change
// the view's state; the loop, which keeps the toolkit's events running,
// carries them out between two frames.
#pragma once

#include "capture/riff/aviseries.h"
#include "capture/session/CaptureSession.h"
#include "capture/view/CaptureViewHost.h"
#include "common/dv/dvformat.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class DVPlayerToolbar;
class DamageStrip;
class DVieee1394Handler;
class Frame;
class QConfig;
class QLabel;
class QMenu;
class capturewindow;

// Process-wide objects of the capture program, defined by its globals file:
// views into the capture view's session.
extern Frame *frame;          // the frame every received frame is assembled in
extern AVIFileSeries *g_avi;  // the files of the running capture, null otherwise
extern capturewindow *cw;     // the capture view, for the controller

class capturewindow : public QWidget {
    Q_OBJECT

public:
    // The states of the view (`mode`).
    enum Mode {
        kIdle = 0,              // grabbing, nothing pending
        kPictureRequested = 1,  // a still picture at the end of the pass
        kCaptureRequested = 2,  // a capture starts at the end of the pass
        kStopRequested = 3,     // the capture ends at the end of the pass
        kCapturing = 4,
        kStarting = 5,  // the first pass, or a close in progress
        kStopped = 6,   // not grabbing
        kRetakeRequested = 7,  // the last take's damaged parts are retaken at the end of the pass
        kRetaking = 8,
    };

    // The receiver waits this long for the next packets before the loop
    // reports that the device stopped sending.
    static constexpr int kReceiveTimeoutMs = 2000;
    // The loop's first wait for data when the program starts.
    static constexpr int kStartWaitMs = 1000;
    // Decoder output: large enough for a full-size 625/50 picture.
    static constexpr int kRgbBufferSize = 0x1B0000;
    // How often the take's progress is drawn over the picture while the
    // live picture is off (once a second of PAL).
    static constexpr int kProgressEveryFrames = 25;
    // Identifier of "Split at new recording" in the file-size menu, apart
    // from the sizes (which are never negative).
    static constexpr int kAutoSplitEntry = -1;
    // Lines of the status area under the picture: the capture time (or
    // "Ready"), the frames written and damaged, the time code and the file's
    // size.
    static constexpr int kStatusLines = 3;
    static constexpr uint32_t kStatusEveryMs = 100;
    // Runs of damaged frames whose time codes the result line names.
    static constexpr int kRunsNamed = 2;

    capturewindow(QWidget *parent, const char *name);
    ~capturewindow() override;

    // Called once by the main window when a device was found: makes one
    // pass that learns the video system, then stops.
    void start(
        CaptureViewHost *host, int devices, DVieee1394Handler *handler, DVPlayerToolbar *toolbar);

    // true: asks a running loop to stop. false: runs the loop and returns
    // when grabbing has stopped again (or at once when a loop is already
    // running further up the stack, which then simply goes on).
    void stop_grabbing(bool stop);

    // With `request` true: refused (false) while a picture or a capture is
    // pending or running; otherwise saves the settings and asks the loop to
    // end. With false: the same without asking, then the program ends.
    bool close(bool request);

    // Preview width `width`, kept between 80 and half the decode width;
    // sizes the view and the frame widget to fit the picture and the status
    // lines under it, and asks the window for room.
    void newWindowSize(int width);
    // The area under the picture (the damage strip and the status lines):
    // its width for the widest line it may show, and its height.
    int statusWidth() const;
    int statusHeight() const;

    // The still picture, taken between two passes.
    virtual void save_picture();

    // Completes an open capture file and ends the capture as a stop does,
    // telling the user `reason` when it is not empty. For paths that end
    // the program or the loop. Does nothing without an open file.
    void finishOpenCapture(const QString &reason);

    bool isGrabbing() const { return grabDepth > 0; }
    // The capture core: the frames, their facts, the take and its names.
    CaptureSession &session() { return session_; }
    QMenu *languageMenu() const { return language_menu; }
    QMenu *fileSizeMenu() const { return file_size_menu; }
    QMenu *sourceMenu() const { return source_menu; }
    QMenu *aviTypeMenu() const { return avi_type_menu; }
    QMenu *retakesMenu() const { return retakes_menu; }
    QLabel *statusLabel() const { return status_label; }
    DamageStrip *damageStrip() const { return damage_strip; }
    const QImage &previewImage() const { return image; }

    CaptureViewHost *window = nullptr;  // the window the view reports to
    int devices = 0;
    int mode = kIdle;
    int running = 0;
    int state_changed = 0;
    uint16_t frame_width = 720;  // set before the first pass, so sizes never divide by 0
    uint16_t frame_height = 576;
    int frame_size = dv::kPalFrameSize;
    int frames_captured = 0;
    int frames_incomplete = 0;
    int language = 1;
    int display_size = 160;
    int requested_size = 160;
    int max_display_size = 360;
    bool preview = true;
    int ieee1394_port = 0;
    int ieee1394_device = 63;
    // The chosen DV device's GUID as the settings keep it ("" automatic):
    // the window chooses, the view keeps it with the other settings.
    QString device_guid;
    long max_file_units = 200;   // the MAXVIDEOFILESIZE value as read or chosen
    uint64_t max_file_size = 0;  // split size in bytes; 0 = only below the 2 GB limit
    uint64_t file_bytes = 0;     // frame bytes in the current file
    bool auto_split = false;     // a new file at each new recording on the tape
    int avi_type = 2;            // DV AVI type (1 or 2) of the next take
    int retakes = 2;             // passes over each damaged stretch of a take
    QConfig *config = nullptr;
    DVieee1394Handler *handler = nullptr;
    DVPlayerToolbar *toolbar = nullptr;
    QString message;
    uint32_t capture_ms = 0;
    uint32_t status_shown_ms = 0;  // capture_ms when the status lines were last drawn

    // Capture parameters the controller sets and reports; the capture itself
    // takes the audio inside the DV frames.
    bool audio_capture = false;
    unsigned long audio_rate = 22050;
    unsigned long audio_bits = 16;
    unsigned long audio_channels = 1;
    unsigned long audio_block_size = 2;
    unsigned long max_frames = 324000;
    long frame_period_ms = 40;

public slots:
    void captureVideo();
    void stopcaptureVideo();
    void capturePicture();
    void setSource();
    void setCapSettings(int value);
    void showCapabilities();
    void saveSettings();
    void setLanguage(int n);
    void setFileSize(int n);
    void setAutoSplit(bool on);
    // Type 1 or 2 for the next take; refused while a take runs.
    void setAviType(int type);
    // Captures the damaged stretches of the last take again and merges
    // them into its files: at the end of the pass while the preview runs,
    // at once when it does not. Refused (false, told in the status bar)
    // while a take, a still or a retake runs, and without a take.
    bool retakeDamaged();
    // Passes over each stretch, 1 to 5.
    void setRetakes(int n);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    enum class Reception { Ok, Failed };

    void grab(bool programStart);
    Reception syncieeeframe();
    Reception takeHeldFrame();
    Reception getieeepic();
    void noteRecordingStart();
    void learnSystem();
    void convert_pic(bool full);
    void copy_pic();
    void show_pic();
    void showCaptureTime();
    QString captureTimeText(uint32_t ms) const;
    QString takeCountsText(int64_t frames, int64_t damaged) const;
    QString healthText(const TakeResult &take) const;
    QString damageKindsText(
        int64_t concealed, int64_t missing, int64_t audio, int64_t breaks) const;
    QString takePlaceText(const QString &timeCode, int64_t fileBytes) const;
    static QString timeCodeText(const std::optional<TapeTimeCode> &timeCode);
    void start_capture();
    void stop_capture();
    void error(int code);
    bool endCaptureFile();
    void writeCaptureFrame();
    void captureFailed(const AVIFileSeries::Result &result);
    void endCapture(const QString &failure);
    // The data stopped or never came: the loop ends, an open take is
    // completed, and the window says `reason` (by default that the preview
    // stopped).
    // The loop stops receiving: the window may release the device's plug.
    void endStream();
    void receptionFailed(const QString &reason = QString());
    void releaseWindow();
    void buildMenus();
    // The retakes themselves; `streaming`: the grab loop has the stream
    // flowing already.
    void runRetakes(bool streaming);
    QString retakeProgressText(int stretch, int stretches, int pass, int passes, long recovered,
        long damaged) const;
    void checkFileSizeEntry(int n);

    QLabel *status_label = nullptr;
    DamageStrip *damage_strip = nullptr;
    int widestShown_ = 0;  // the widest status line shown that the samples did not cover
    QMenu *language_menu = nullptr;
    QMenu *file_size_menu = nullptr;
    QMenu *source_menu = nullptr;
    QMenu *avi_type_menu = nullptr;
    QMenu *retakes_menu = nullptr;
    bool retakeStopRequested_ = false;
    QImage image;
    unsigned char *rgb_buffer = nullptr;  // the running pass's decoder output
    QElapsedTimer capture_clock;
    bool passIsPal = true;  // video system of the running pass
    CaptureSession session_;
    int grabDepth = 0;

    // Drag state of the picture (moving the frame widget).
    bool dragging = false;
    QPoint dragStartGlobal {-1, -1};
    QRect dragStartGeometry {-1, -1, -1, -1};
};
