// What the capture view tests share: a scratch home with a settings file,
// the simulated camcorder, the real main window built on it, a timer-run
// script that drives the window while the grab loop blocks the slot that
// started it, and FFmpeg as the reader of the files the capture wrote.
#pragma once

#include "vbus/dvcamsim/camsim_fixture.h"

#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class t_cap_window;
class capturewindow;

namespace capture_test {

// A home directory of its own with ".ostrell/vmdvcaprc" holding `keys` in
// the group "DVCapture"; HOME points at it while the object lives. The
// program's final exit is replaced by a counter.
class ScratchHome {
public:
    using Keys = std::map<std::string, std::string>;
    explicit ScratchHome(const Keys &keys = Keys());
    ~ScratchHome();

    QString path() const { return dir_.path(); }
    QString settingsFile() const;
    std::string settingsText() const;
    int exits() const { return exits_; }

private:
    QTemporaryDir dir_;
    QByteArray previousHome_;
    int exits_ = 0;
};

// Steps run one after the other from a 5 ms timer, inside the grab loop's
// event processing. A step returns true when it is done; after `limitMs` the
// script gives up, stops any capture and switches the preview off so that
// the loop unwinds and the test can fail.
class Script {
public:
    using Step = std::function<bool()>;
    Script(t_cap_window *window, std::vector<Step> steps, int limitMs = 60000);

    void start();
    bool done() const { return next_ >= steps_.size() || gaveUp_; }
    bool gaveUp() const { return gaveUp_; }
    // Waits (processing events) until the script is done.
    bool finish();

private:
    void tick();

    t_cap_window *window_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    int limitMs_;
    bool gaveUp_ = false;
    QTimer timer_;
    qint64 startedAt_ = 0;
};

// A step that waits for `condition`, then runs `action` once.
Script::Step when(std::function<bool()> condition, std::function<void()> action = {});

// The camcorder with `tape`, and the window built on it (started, preview
// off, names set).
struct Rig {
    explicit Rig(const velmora::camsim::Options &options);
    ~Rig();

    velmora::camsim::CamSim sim;
    // Null once the window was deleted (the close protocol deletes it later).
    QPointer<t_cap_window> window;
    capturewindow *view;
};

velmora::camsim::Options tapeOptions(const char *tape);

// Clicks the preview button on and runs `steps` inside the grab loop;
// returns when the loop has unwound and the script is done.
bool runWithPreview(t_cap_window *window, std::vector<Script::Step> steps, int limitMs = 60000);

// ---- FFmpeg as the checker ----------------------------------------------

struct Command {
    int status;
    std::string out;
    std::string err;
};
// Runs a shell command without the bus double on the library path.
Command run(const std::string &command);

// Per-frame hashes of the raw DV frames of a file's video stream.
std::vector<std::string> videoHashes(const std::string &file);
// The file's audio as 16-bit little-endian stereo.
std::string audioBytes(const std::string &file);
// Bytes of audio in each frame of a raw DV tape.
std::vector<long> tapeAudioSizes(const std::string &tape);
// FFmpeg reads the whole file without a message.
bool readsCleanly(const std::string &file, std::string *messages = nullptr);
// Where `part` lies as a contiguous run inside `whole`, or -1.
long findRun(const std::vector<std::string> &whole, const std::vector<std::string> &part);

}  // namespace capture_test
