/*
 * Drives the real capture window from a timer, gives it a throwaway home for its settings, and has
 * FFmpeg read what it recorded. The home has to be set up before the window is built, so that the
 * window finds its settings there. Clicking the preview button blocks in the grab loop, so a
 * script's steps run from timer events which that loop processes, and the outcome is collected
 * once the click has returned. The FFmpeg helpers share one shell runner and reduce its text to
 * hashes or sizes that tests can compare.
 */
#include "capture_harness.h"

#include "capture/shell/shutdown.h"
#include "capture/shell/t_cap_window.h"
#include "capture/view/capturewindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace capture_test {

ScratchHome::ScratchHome(const Keys &keys)
{
    previousHome_ = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(dir_.path()));
    setExitHook([this](int) { ++exits_; });
    // With no keys neither the directory nor the file is made, which is the state of a first
    // start.
    if (!keys.empty()) {
        QDir().mkpath(dir_.path() + "/.ostrell");
        std::ofstream out(QFile::encodeName(settingsFile()).toStdString());
        out << "[DVCapture]\n";
        for (const auto &[key, value] : keys) {
            out << key << '=' << value << '\n';
        }
    }
}

ScratchHome::~ScratchHome()
{
    // The hook captured this object's address, so it must go before the counter it increments
    // does.
    setExitHook({});
    qputenv("HOME", previousHome_);
}

QString ScratchHome::settingsFile() const
{
    return dir_.path() + "/.ostrell/vmdvcaprc";
}

std::string ScratchHome::settingsText() const
{
    std::ifstream in(QFile::encodeName(settingsFile()).toStdString());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Script::Script(t_cap_window *window, std::vector<Step> steps, int limitMs)
    : window_(window), steps_(std::move(steps)), limitMs_(limitMs)
{
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

void Script::start()
{
    startedAt_ = QDateTime::currentMSecsSinceEpoch();
    timer_.start();
}

void Script::tick()
{
    if (done()) {
        timer_.stop();
        return;
    }
    // Checked before the steps, so a condition that never comes true still ends the script.
    if (QDateTime::currentMSecsSinceEpoch() - startedAt_ > limitMs_) {
        ADD_FAILURE() << "script gave up at step " << next_;
        gaveUp_ = true;
        timer_.stop();
        if (window_->captureView() != nullptr) {
            window_->captureView()->stopcaptureVideo();
        }
        // Captures the window and not the script, which may be gone after 200 ms; as context
        // object, the window cancels the call if it is deleted first. The button toggles, so it is
        // clicked only while still on.
        QTimer::singleShot(200, window_, [w = window_] {
            if (w->tool_s_prevover->isChecked()) {
                w->tool_s_prevover->click();
            }
        });
        return;
    }
    // Finished steps follow each other within one tick; the first that returns false is tried
    // again 5 ms later.
    while (!done() && steps_[next_]()) {
        ++next_;
    }
}

// Waits 5 seconds beyond the script's own limit so that tick() gives up first. Giving up also
// makes done() true, hence the second test.
bool Script::finish()
{
    (void)QTest::qWaitFor([this] { return done(); }, limitMs_ + 5000);
    return done() && !gaveUp_;
}

Script::Step when(std::function<bool()> condition, std::function<void()> action)
{
    return [condition = std::move(condition), action = std::move(action)] {
        if (!condition()) {
            return false;
        }
        // Calling an empty std::function would throw, and steps that only wait have no action.
        if (action) {
            action();
        }
        return true;
    };
}

velmora::camsim::Options tapeOptions(const char *tape)
{
    velmora::camsim::Options options;
    options.tape = tape;
    return options;
}

Rig::Rig(const velmora::camsim::Options &options)
    : sim(options), window(new t_cap_window(nullptr, nullptr)), view(window->captureView())
{
    // Closing must not delete the window, because the destructor does; if it was deleted anyway,
    // the QPointer is null and the delete does nothing.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
}

Rig::~Rig()
{
    delete window.data();
    QApplication::processEvents();
}

bool runWithPreview(t_cap_window *window, std::vector<Script::Step> steps, int limitMs)
{
    Script script(window, std::move(steps), limitMs);
    // Queued before the click, because the click does not return while the loop runs.
    QTimer::singleShot(0, window, [&script] { script.start(); });
    window->tool_s_prevover->click();  // returns when the grab loop has stopped
    return script.finish();
}

Command run(const std::string &command)
{
    // popen() hands over standard output only, so errors take a detour through a file; the process
    // id keeps parallel test programs apart.
    const std::string errFile =
        QDir::tempPath().toStdString() + "/capture_test_err_" + std::to_string(::getpid());
    const std::string full = "env -u LD_LIBRARY_PATH -u LD_BIND_NOW " + command + " 2>" + errFile;
    Command result {-1, {}, {}};
    if (FILE *pipe = ::popen(full.c_str(), "r")) {
        std::array<char, 65536> buffer;
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
            result.out.append(buffer.data(), n);
        }
        // This is a wait status, not an exit code: exit code 1 arrives as 256 on Linux. It stays
        // -1 if the shell could not be started.
        result.status = ::pclose(pipe);
    }
    std::ifstream err(errFile);
    std::stringstream text;
    text << err.rdbuf();
    result.err = text.str();
    std::remove(errFile.c_str());
    return result;
}

namespace {

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') {
            out.push_back(line);
        }
    }
    return out;
}

std::string quoted(const std::string &file)
{
    return "'" + file + "'";
}

}  // namespace

std::vector<std::string> videoHashes(const std::string &file)
{
    const Command c =
        run("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:v -c copy -f framemd5 -");
    std::vector<std::string> hashes;
    for (const std::string &line : lines(c.out)) {
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

std::string audioBytes(const std::string &file)
{
    return run("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:a -f s16le -").out;
}

std::vector<long> tapeAudioSizes(const std::string &tape)
{
    const Command c =
        run("ffmpeg -nostdin -v error -i " + quoted(tape) + " -map 0:a -c copy -f framecrc -");
    std::vector<long> sizes;
    for (const std::string &line : lines(c.out)) {
        // stream, dts, pts, duration, size, crc
        std::istringstream fields(line);
        std::string field;
        // Stops after the fifth field: "0, 0, 0, 1, 7680, 0x1234" leaves " 7680", whose leading
        // blank std::stol skips.
        for (int i = 0; i < 5 && std::getline(fields, field, ','); ++i) { }
        sizes.push_back(std::stol(field));
    }
    return sizes;
}

bool readsCleanly(const std::string &file, std::string *messages)
{
    const Command c = run("ffmpeg -nostdin -v error -i " + quoted(file) + " -f null -");
    if (messages != nullptr) {
        *messages = c.err;
    }
    // FFmpeg can report errors and still exit with 0, so any message counts as a failure.
    return c.status == 0 && c.err.empty();
}

long findRun(const std::vector<std::string> &whole, const std::vector<std::string> &part)
{
    // An empty part would match anywhere, so a file without frames is treated as not found.
    if (part.empty() || part.size() > whole.size()) {
        return -1;
    }
    for (std::size_t start = 0; start + part.size() <= whole.size(); ++start) {
        if (std::equal(part.begin(), part.end(), whole.begin() + start)) {
            return static_cast<long>(start);
        }
    }
    return -1;
}

}  // namespace capture_test
