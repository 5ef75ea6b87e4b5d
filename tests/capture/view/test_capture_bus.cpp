// The capture view in the real main window, driven through its buttons
// while the grab loop runs, against the simulated camcorder. FFmpeg reads
// the files the capture wrote and compares them with the tape.
#include "capture_harness.h"

#include "capture/riff/avi.h"
#include "capture/shell/shutdown.h"
#include "capture/shell/t_cap_controller_linux.h"
#include "capture/shell/t_cap_window.h"
#include "capture/view/DamageStrip.h"
#include "capture/view/capturewindow.h"
#include "tests/capture/health/report_reader.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <sys/resource.h>

using namespace capture_test;
namespace fs = std::filesystem;

namespace {

std::string fileIn(const ScratchHome &home, const char *name)
{
    return QFile::encodeName(home.path()).toStdString() + "/" + name;
}

bool exists(const std::string &file)
{
    return QFile::exists(QFile::decodeName(file.c_str()));
}

struct SplitCase {
    const char *tape;
    int framesPerFile;  // "10 MB": the first frame count beyond 10,000,000 bytes
    int stopAfter;      // frames captured when Stop is pressed
    bool type1;
};

void PrintTo(const SplitCase &c, std::ostream *out)
{
    *out << (c.framesPerFile == 70 ? "PAL" : "NTSC") << (c.type1 ? " type 1" : " type 2");
}

class SplitCapture : public ::testing::TestWithParam<SplitCase> { };

// A take of more than two files' worth: three files with 70 (84), 70 (84)
// and the rest of the frames; together a contiguous run of the tape with its
// audio, nothing lost or repeated at a split.
TEST_P(SplitCapture, TakeSplitsIntoNumberedFilesWithoutLosingAFrame)
{
    const SplitCase c = GetParam();
    if (c.type1) {
        setenv("VELMORA_DVCAP_AVI1", "", 1);
    } else {
        unsetenv("VELMORA_DVCAP_AVI1");
    }
    ScratchHome home(ScratchHome::Keys {{"MAXVIDEOFILESIZE", "1"}});
    {
        Rig rig(tapeOptions(c.tape));
        t_cap_window *w = rig.window;
        capturewindow *view = rig.view;
        ASSERT_NE(w->controller, nullptr);
        EXPECT_EQ(view->mode, capturewindow::kStopped);
        EXPECT_EQ(w->tool_f_name->text(), "capture0000");

        const bool ran = runWithPreview(w,
            {when([&] { return view->isGrabbing() && view->mode == capturewindow::kIdle; },
                 [&] { w->tool_c_vid->click(); }),
                when([&] { return view->frames_captured >= c.stopAfter; },
                    [&] { w->tool_c_stop->click(); }),
                when([&] { return view->mode == capturewindow::kIdle && !w->busy; },
                    [&] { w->tool_s_prevover->click(); })});
        ASSERT_TRUE(ran);
        EXPECT_EQ(view->mode, capturewindow::kStopped);
        EXPECT_EQ(g_avi, nullptr);
        EXPECT_FALSE(w->cap_vid_active);
        EXPECT_FALSE(w->tool_c_vid->isChecked());
        EXPECT_TRUE(w->tool_s_prevover->isEnabled());
        EXPECT_EQ(w->tool_f_name->text(), "capture0003");
        EXPECT_EQ(w->n_last_cap.toStdString(), fileIn(home, "capture0002.avi"));
        EXPECT_EQ(view->frames_incomplete, 0);
    }
    unsetenv("VELMORA_DVCAP_AVI1");

    const std::vector<std::string> tape = videoHashes(c.tape);
    const std::vector<long> tapeAudio = tapeAudioSizes(c.tape);
    ASSERT_FALSE(tape.empty());
    std::vector<std::string> captured;
    std::string audio;
    const char *names[] = {"capture0000.avi", "capture0001.avi", "capture0002.avi"};
    for (int i = 0; i < 3; ++i) {
        const std::string file = fileIn(home, names[i]);
        std::string messages;
        EXPECT_TRUE(readsCleanly(file, &messages)) << file << ": " << messages;
        const std::vector<std::string> hashes = videoHashes(file);
        if (i < 2) {
            EXPECT_EQ(static_cast<int>(hashes.size()), c.framesPerFile) << file;
        } else {
            EXPECT_GT(hashes.size(), 0u);
            EXPECT_LE(static_cast<int>(hashes.size()), c.framesPerFile);
        }
        captured.insert(captured.end(), hashes.begin(), hashes.end());
        audio += audioBytes(file);
    }
    EXPECT_FALSE(exists(fileIn(home, "capture0003.avi")));
    EXPECT_GE(static_cast<int>(captured.size()), c.stopAfter);

    const long start = findRun(tape, captured);
    ASSERT_GE(start, 0) << "the captured frames are not a contiguous run of the tape";
    const std::string tapeSamples = audioBytes(c.tape);
    const long offset = std::accumulate(tapeAudio.begin(), tapeAudio.begin() + start, 0L);
    const long length =
        std::accumulate(tapeAudio.begin() + start, tapeAudio.begin() + start + captured.size(), 0L);
    ASSERT_EQ(static_cast<long>(audio.size()), length);
    EXPECT_TRUE(audio == tapeSamples.substr(offset, length)) << "audio differs from the tape";
}

INSTANTIATE_TEST_SUITE_P(Systems, SplitCapture,
    ::testing::Values(SplitCase {CAPTURE_PAL_TAPE, 70, 180, false},
        SplitCase {CAPTURE_NTSC_TAPE, 84, 200, false}, SplitCase {CAPTURE_PAL_TAPE, 70, 180, true}),
    [](const auto &info) {
        return std::string(info.param.framesPerFile == 70 ? "PAL" : "NTSC") +
            (info.param.type1 ? "Type1" : "Type2");
    });

// A size chosen in the menu during a take splits that take from its next
// frame on, as the check mark shows; a language chosen during a take is
// refused, and the marks show the language in force.
TEST(CaptureMenus, ASizeChosenDuringATakeCountsAndALanguageIsRefused)
{
    ScratchHome home(ScratchHome::Keys {{"MAXVIDEOFILESIZE", "0"}});
    {
        Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
        t_cap_window *w = rig.window;
        capturewindow *view = rig.view;
        auto entry = [](QMenu *menu, int id) -> QAction * {
            for (QAction *action : menu->actions()) {
                if (action->isCheckable() && action->data().toInt() == id) {
                    return action;
                }
            }
            return nullptr;
        };
        QAction *tenMegabytes = entry(view->fileSizeMenu(), 1);
        QAction *english = entry(view->languageMenu(), 1);
        QAction *german = entry(view->languageMenu(), 2);
        ASSERT_TRUE(tenMegabytes && english && german);
        bool marksDuringTake = false;
        const bool ran = runWithPreview(w,
            {when([&] { return view->isGrabbing() && view->mode == capturewindow::kIdle; },
                 [&] { w->tool_c_vid->click(); }),
                when([&] { return view->frames_captured >= 20; },
                    [&] {
                        tenMegabytes->trigger();
                        german->trigger();
                        marksDuringTake = english->isChecked() && !german->isChecked();
                    }),
                when(
                    [&] { return view->frames_captured >= 100; }, [&] { w->tool_c_stop->click(); }),
                when([&] { return view->mode == capturewindow::kIdle && !w->busy; },
                    [&] { w->tool_s_prevover->click(); })});
        ASSERT_TRUE(ran);
        EXPECT_TRUE(tenMegabytes->isChecked());
        EXPECT_TRUE(marksDuringTake);
        EXPECT_EQ(view->language, 1);
    }
    // 10 MB of frame bytes: 70 PAL frames a file.
    EXPECT_EQ(videoHashes(fileIn(home, "capture0000.avi")).size(), 70u);
    EXPECT_GE(videoHashes(fileIn(home, "capture0001.avi")).size(), 30u);
}

// A take without the live picture keeps the last frame seen and draws its
// progress over it: the picture area is never black while it runs.
TEST(CapturePicture, WithoutThePreviewATakeShowsTheLastFrameAndItsProgress)
{
    ScratchHome home;
    Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    view->preview = false;  // "Don't show Preview"
    QImage shown;
    const bool ran = runWithPreview(w,
        {when([&] { return view->isGrabbing() && view->mode == capturewindow::kIdle; },
             [&] { w->tool_c_vid->click(); }),
            when([&] { return view->frames_captured >= 30; },
                [&] {
                    shown = static_cast<QWidget *>(view)->grab().toImage();
                    w->tool_c_stop->click();
                }),
            when([&] { return view->mode == capturewindow::kIdle && !w->busy; },
                [&] { w->tool_s_prevover->click(); })});
    ASSERT_TRUE(ran);
    ASSERT_FALSE(shown.isNull());
    // The upper half: the tape's picture (its test pattern), hardly black.
    int dark = 0;
    int pixels = 0;
    for (int y = 0; y < shown.height() / 2; ++y) {
        for (int x = 0; x < shown.width(); ++x, ++pixels) {
            dark += qGray(shown.pixel(x, y)) < 16 ? 1 : 0;
        }
    }
    EXPECT_LT(dark, pixels / 2) << dark << " of " << pixels << " pixels black";
}

// ---- a take that ends by itself ------------------------------------------

Script::Step previewRunning(capturewindow *view, std::function<void()> action)
{
    return when([view] { return view->isGrabbing() && view->mode == capturewindow::kIdle; },
        std::move(action));
}

Script::Step captured(capturewindow *view, int frames, std::function<void()> action)
{
    return when([view, frames] { return view->frames_captured >= frames; }, std::move(action));
}

// One take of at least `frames` frames from the camcorder of `options`,
// started and stopped by the capture buttons, and what the window showed
// at its end.
struct ClickedTake {
    int written = 0;
    int incomplete = 0;
    QString message;
    std::vector<DamageKind> strip;
};

ClickedTake takeByClicks(const velmora::camsim::Options &options, int frames)
{
    ClickedTake take;
    Rig rig(options);
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    EXPECT_TRUE(runWithPreview(w,
        {previewRunning(view, [&] { w->tool_c_vid->click(); }),
            captured(view, frames, [&] { w->tool_c_stop->click(); }),
            when([&] { return view->mode == capturewindow::kIdle && !w->busy; },
                [&] {
                    take.message = w->statusBar()->currentMessage();
                    take.strip = view->damageStrip()->seconds();
                    w->tool_s_prevover->click();
                })}));
    take.written = view->frames_captured;
    take.incomplete = view->frames_incomplete;
    return take;
}

// The loop ended by itself; the window shows the preview off and the next
// name, and the file it was writing is complete.
void expectEndedInOrder(const ScratchHome &home, t_cap_window *w, capturewindow *view)
{
    EXPECT_EQ(view->mode, capturewindow::kStopped);
    EXPECT_FALSE(view->isGrabbing());
    EXPECT_EQ(g_avi, nullptr);
    EXPECT_FALSE(w->busy);
    EXPECT_FALSE(w->cap_vid_active);
    EXPECT_FALSE(w->tool_c_vid->isChecked());
    EXPECT_FALSE(w->tool_s_prevover->isChecked());
    EXPECT_EQ(w->tool_f_name->text(), "capture0001");
    EXPECT_EQ(home.exits(), 0);
    EXPECT_FALSE(w->statusBar()->currentMessage().isEmpty());
}

struct EndCase {
    const char *name;
    long unplugAfter;  // -1: the transport tool bar's Stop instead
};

class TakeEndsByItself : public ::testing::TestWithParam<EndCase> { };

// The device stops sending in the middle of a take: the receiver's time-out
// ends the capture, the file is complete, the program goes on.
TEST_P(TakeEndsByItself, FileIsCompleteAndTheProgramGoesOn)
{
    const EndCase c = GetParam();
    ScratchHome home(ScratchHome::Keys {{"MAXVIDEOFILESIZE", "0"}});
    velmora::camsim::Options options = tapeOptions(CAPTURE_PAL_TAPE);
    options.unplugAfter = c.unplugAfter;
    int written = 0;
    {
        Rig rig(options);
        t_cap_window *w = rig.window;
        capturewindow *view = rig.view;
        std::vector<Script::Step> steps {previewRunning(view, [&] { w->tool_c_vid->click(); })};
        if (c.unplugAfter < 0) {
            steps.push_back(captured(view, 30, [&] { rig.sim.command("stop"); }));
        }
        steps.push_back(when([&] { return !view->isGrabbing(); }));
        ASSERT_TRUE(runWithPreview(w, steps, 30000));
        expectEndedInOrder(home, w, view);
        written = view->frames_captured;
        EXPECT_GT(written, 0);
    }
    const std::string file = fileIn(home, "capture0000.avi");
    std::string messages;
    EXPECT_TRUE(readsCleanly(file, &messages)) << messages;
    const std::vector<std::string> hashes = videoHashes(file);
    EXPECT_EQ(static_cast<int>(hashes.size()), written);
    EXPECT_GE(findRun(videoHashes(CAPTURE_PAL_TAPE), hashes), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, TakeEndsByItself,
    ::testing::Values(EndCase {"Unplugged", 60}, EndCase {"TransportStop", -1}),
    [](const auto &info) { return std::string(info.param.name); });

// A file-size limit of the process is reached during a take: no crash, a
// message naming the file, and every frame written before stays readable.
TEST(CaptureFailure, FileSizeLimitEndsTheTakeWithAReadableFile)
{
    ScratchHome home(ScratchHome::Keys {{"MAXVIDEOFILESIZE", "0"}});
    rlimit previous {};
    getrlimit(RLIMIT_FSIZE, &previous);
    int written = 0;
    QString message;
    {
        Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
        t_cap_window *w = rig.window;
        capturewindow *view = rig.view;
        const bool ran = runWithPreview(w,
            {previewRunning(view,
                 [&] {
                     rlimit limit = previous;
                     limit.rlim_cur = 6000000;  // about 40 PAL frames
                     setrlimit(RLIMIT_FSIZE, &limit);
                     w->tool_c_vid->click();
                 }),
                when(
                    [&] {
                        return view->mode == capturewindow::kIdle && !w->busy &&
                            view->frames_captured > 0;
                    },
                    [&] {
                        setrlimit(RLIMIT_FSIZE, &previous);
                        message = w->statusBar()->currentMessage();
                        w->tool_s_prevover->click();
                    })},
            30000);
        setrlimit(RLIMIT_FSIZE, &previous);
        ASSERT_TRUE(ran);
        written = view->frames_captured;
        EXPECT_EQ(g_avi, nullptr);
        EXPECT_FALSE(w->cap_vid_active);
        EXPECT_EQ(w->tool_f_name->text(), "capture0001");
        EXPECT_EQ(home.exits(), 0);
    }
    EXPECT_TRUE(message.contains("capture0000.avi")) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << message.toStdString();
    const std::string file = fileIn(home, "capture0000.avi");
    std::string messages;
    EXPECT_TRUE(readsCleanly(file, &messages)) << messages;
    const std::vector<std::string> hashes = videoHashes(file);
    EXPECT_GT(written, 20);
    EXPECT_EQ(static_cast<int>(hashes.size()), written);
    EXPECT_GE(findRun(videoHashes(CAPTURE_PAL_TAPE), hashes), 0);
}

// Preview off and on again within one event pass while the loop runs: the
// running loop goes on, no second one starts inside it.
TEST(GrabLoop, PreviewOffAndOnWithinOneEventPassKeepsOneLoop)
{
    ScratchHome home;
    Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    int framesAtToggle = 0;
    long sentAtToggle = 0;
    const bool ran = runWithPreview(w,
        {previewRunning(view,
             [&] {
                 w->tool_s_prevover->click();  // off: the loop is asked to stop
                 w->tool_s_prevover->click();  // on again before it could
                 EXPECT_TRUE(w->tool_s_prevover->isChecked());
                 EXPECT_EQ(view->mode, capturewindow::kIdle);
                 sentAtToggle = rig.sim.state().framesSent;
                 w->tool_c_vid->click();
                 framesAtToggle = view->frames_captured;
             }),
            captured(view, 20, [&] { w->tool_c_stop->click(); }),
            when([&] { return view->mode == capturewindow::kIdle && !w->busy; },
                [&] { w->tool_s_prevover->click(); })});
    ASSERT_TRUE(ran);
    EXPECT_EQ(framesAtToggle, 0);
    EXPECT_GT(rig.sim.state().framesSent, sentAtToggle);
    EXPECT_EQ(view->mode, capturewindow::kStopped);
    EXPECT_FALSE(view->isGrabbing());
}

// A stream that loses one data packet in 700: every frame is written in its
// place, and those with a lost packet are counted and told.
TEST(CaptureDamage, LostPacketsKeepEveryFrameAndAreCounted)
{
    ScratchHome home(ScratchHome::Keys {{"MAXVIDEOFILESIZE", "0"}});
    velmora::camsim::Options options = tapeOptions(CAPTURE_PAL_TAPE);
    options.dropEvery = 700;
    const ClickedTake take = takeByClicks(options, 100);
    const int written = take.written;
    const int incomplete = take.incomplete;
    const QString &message = take.message;
    const std::vector<std::string> tape = videoHashes(CAPTURE_PAL_TAPE);
    const std::vector<std::string> hashes = videoHashes(fileIn(home, "capture0000.avi"));
    ASSERT_EQ(static_cast<int>(hashes.size()), written);
    // 300 data packets a frame, one in 700 lost: most frames lose none,
    // none loses two.
    EXPECT_GT(incomplete, written / 4);
    EXPECT_LT(incomplete, written * 3 / 4);
    // Frames without loss equal the tape at their place.
    long start = -1;
    for (std::size_t i = 0; i < hashes.size() && start < 0; ++i) {
        const auto at = std::find(tape.begin(), tape.end(), hashes[i]);
        if (at != tape.end()) {
            start = static_cast<long>(at - tape.begin()) - static_cast<long>(i);
        }
    }
    ASSERT_GE(start, 0);
    int equal = 0;
    for (std::size_t i = 0; i < hashes.size() && start + i < tape.size(); ++i) {
        equal += hashes[i] == tape[start + i] ? 1 : 0;
    }
    // (A lost packet whose blocks did not change since the frame before
    // leaves an incomplete frame equal to the tape.)
    EXPECT_GE(equal, written - incomplete);
    EXPECT_TRUE(message.contains(QString::number(written))) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::number(incomplete))) << message.toStdString();
}

// A tape damaged at known places, played through the bus: the take's
// report names exactly the damaged frames with their counts, the strip
// shows them, the result line tells them; vmdv2avi --report on the
// captured file finds the same frames, the data that never arrived as the
// blocks the capture marked in error.
TEST(CaptureDamage, TheReportNamesExactlyTheDamagedFramesOfTheTape)
{
    ScratchHome home(ScratchHome::Keys {{"MAXVIDEOFILESIZE", "0"}});
    enum Kind { TimeCodeJump, Concealed, AudioError, Dropped };
    std::map<long, Kind> damage;
    testsupport::DamageRecipe recipe;
    for (long f = 20; f < 250; f += 20) {
        const Kind kind = static_cast<Kind>(f / 20 % 4);
        damage[f] = kind;
        if (kind == Concealed) {
            recipe.Sta(f, 10, 3);
        } else if (kind == AudioError) {
            recipe.AudioError(f, 1);
        } else if (kind == Dropped) {
            recipe.Drop(f, 4, 5);
        } else {
            recipe.TimecodeJump(f, 25);
        }
    }
    velmora::camsim::Options options = tapeOptions(CAPTURE_PAL_TAPE);
    options.damage = recipe.Write(fs::path(home.path().toStdString()) / "damage.txt").string();
    const ClickedTake take = takeByClicks(options, 150);
    const int written = take.written;
    const QString &message = take.message;
    const std::vector<DamageKind> &strip = take.strip;
    const std::string file = fileIn(home, "capture0000.avi");
    const std::vector<std::string> tape = videoHashes(CAPTURE_PAL_TAPE);
    const std::vector<std::string> hashes = videoHashes(file);
    ASSERT_EQ(static_cast<int>(hashes.size()), written);
    long start = -1;
    for (std::size_t i = 0; i < hashes.size() && start < 0; ++i) {
        const auto at = std::find(tape.begin(), tape.end(), hashes[i]);
        if (at != tape.end()) {
            start = static_cast<long>(at - tape.begin()) - static_cast<long>(i);
        }
    }
    ASSERT_GE(start, 0);

    // Frame numbers in the file of the damaged tape frames, by kind.
    std::map<long long, Kind> expected;
    for (const auto &[f, kind] : damage) {
        if (f >= start && f < start + written) {
            expected[f - start] = kind;
        }
    }
    ASSERT_GE(expected.size(), 5u) << "tape frames " << start << " to " << start + written;

    auto check = [&](const reportxml::Document &doc, bool capture) {
        std::map<long long, Kind> found;
        for (const reportxml::Element *frame : reportxml::framesOf(doc.root)) {
            const long long n = frame->number("n");
            const auto at = expected.find(n);
            if (at == expected.end()) {
                ADD_FAILURE() << "frame " << n << " is not damaged";
                continue;
            }
            found[n] = at->second;
            const reportxml::Element *sequence = frame->first("dseq");
            switch (at->second) {
            case Concealed:
                ASSERT_NE(sequence, nullptr) << n;
                EXPECT_EQ(sequence->number("n"), 3) << n;
                ASSERT_NE(sequence->first("sta"), nullptr) << n;
                EXPECT_EQ(sequence->first("sta")->number("t"), 10) << n;
                EXPECT_EQ(sequence->first("sta")->number("n"), 135) << n;
                ASSERT_NE(frame->first("sta"), nullptr) << n;
                EXPECT_EQ(frame->first("sta")->number("n_even"), 0) << n;
                break;
            case AudioError:
                ASSERT_NE(sequence, nullptr) << n;
                EXPECT_EQ(sequence->number("n"), 1) << n;
                ASSERT_NE(sequence->first("aud"), nullptr) << n;
                EXPECT_EQ(sequence->first("aud")->number("n"), 9) << n;
                break;
            case Dropped:
                if (capture) {
                    ASSERT_EQ(frame->comments.size(), 1u) << n;
                    EXPECT_TRUE(frame->comments[0].contains("DIF sequences 4 5"))
                        << frame->comments[0].toStdString();
                } else {
                    // The file shows the sequences the bus lost as blocks
                    // in error: every video block STA 0xF, every audio
                    // block the error code.
                    ASSERT_NE(sequence, nullptr) << n;
                    EXPECT_EQ(sequence->number("n"), 4) << n;
                    ASSERT_NE(sequence->first("sta"), nullptr) << n;
                    EXPECT_EQ(sequence->first("sta")->number("t"), 15) << n;
                    EXPECT_EQ(sequence->first("sta")->number("n"), 135) << n;
                    ASSERT_NE(frame->first("sta"), nullptr) << n;
                    EXPECT_EQ(frame->first("sta")->number("n"), 270) << n;
                    ASSERT_NE(frame->first("aud"), nullptr) << n;
                    EXPECT_EQ(frame->first("aud")->number("n"), 18) << n;
                }
                break;
            case TimeCodeJump:
                EXPECT_EQ(frame->attr("tc_nc"), "1") << n;
                EXPECT_EQ(sequence, nullptr) << n;
                break;
            }
        }
        EXPECT_EQ(found, expected) << (capture ? "capture" : "vmdv2avi");
    };
    const reportxml::Document captureReport = reportxml::parseFile(file + ".dvrescue.xml");
    ASSERT_TRUE(captureReport.ok) << captureReport.error;
    check(captureReport, true);

    const std::string again = fileIn(home, "again.xml");
    const Command c = run(std::string(VMDV2AVI) + " --report " + file + " " + again);
    ASSERT_EQ(c.status, 0) << c.err;
    const reportxml::Document fileReport = reportxml::parseFile(again);
    ASSERT_TRUE(fileReport.ok) << fileReport.error;
    check(fileReport, false);

    // One mark a second, the worst of it; the result counts the damage.
    EXPECT_EQ(static_cast<int>(strip.size()), (written + 24) / 25);
    for (const auto &[n, kind] : expected) {
        ASSERT_LT(n / 25, static_cast<long long>(strip.size()));
        EXPECT_NE(strip[n / 25], DamageKind::None) << "second " << n / 25;
    }
    EXPECT_TRUE(message.contains(QString("%1 frames damaged").arg(expected.size())))
        << message.toStdString();
}

// SIGTERM during a take ends it in order, then the program, as Quit does.
TEST(Termination, SignalDuringATakeCompletesTheFileThenEnds)
{
    ScratchHome home(ScratchHome::Keys {{"MAXVIDEOFILESIZE", "0"}});
    int written = 0;
    {
        Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
        t_cap_window *w = rig.window;
        capturewindow *view = rig.view;
        Script script(w,
            {previewRunning(view, [&] { w->tool_c_vid->click(); }),
                captured(view, 25, [&] { ::raise(SIGTERM); })},
            30000);
        QTimer::singleShot(0, w, [&script] { script.start(); });
        w->tool_s_prevover->click();
        ASSERT_TRUE(script.finish());
        EXPECT_TRUE(QTest::qWaitFor([&] { return home.exits() > 0; }, 10000));
        EXPECT_EQ(home.exits(), 1);
        EXPECT_EQ(g_avi, nullptr);
        EXPECT_EQ(w->captureView(), nullptr);
        EXPECT_EQ(w->controller, nullptr);
        written = 25;
    }
    const std::string file = fileIn(home, "capture0000.avi");
    std::string messages;
    EXPECT_TRUE(readsCleanly(file, &messages)) << messages;
    EXPECT_GE(static_cast<int>(videoHashes(file).size()), written);
    // The settings were saved on the way out.
    EXPECT_NE(home.settingsText().find("SAVEPATH="), std::string::npos);
}

// shutdownApp in the middle of a take completes the file first.
TEST(Termination, ShutdownDuringATakeCompletesTheFile)
{
    ScratchHome home(ScratchHome::Keys {{"MAXVIDEOFILESIZE", "0"}});
    int written = 0;
    {
        Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
        t_cap_window *w = rig.window;
        capturewindow *view = rig.view;
        ASSERT_TRUE(runWithPreview(
            w, {previewRunning(view, [&] { w->tool_c_vid->click(); }), captured(view, 15, [&] {
                    shutdownApp();
                    written = view->frames_captured;
                    EXPECT_EQ(g_avi, nullptr);
                    w->tool_s_prevover->click();
                })}));
        EXPECT_EQ(home.exits(), 1);
    }
    const std::string file = fileIn(home, "capture0000.avi");
    EXPECT_TRUE(readsCleanly(file));
    EXPECT_EQ(static_cast<int>(videoHashes(file).size()), written);
}

// Names: a ".bmp" takes its number, a video name that exists by the time
// the take starts is passed over, and a directory outside Latin-1 works.
TEST(CaptureNames, TakeNeverEmptiesAFileAndWorksInAnyDirectory)
{
    ScratchHome home;
    const QString dir = home.path() + QString::fromUtf8("/Кадры ü");
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile bmp(dir + "/take0000.bmp");
    ASSERT_TRUE(bmp.open(QIODevice::WriteOnly));
    bmp.close();
    QDir().mkpath(home.path() + "/.ostrell");
    {
        std::ofstream out(QFile::encodeName(home.settingsFile()).toStdString());
        out << "[DVCapture]\nSAVEPATH=" << QFile::encodeName(dir + "/take0000").toStdString()
            << "\nMAXVIDEOFILESIZE=0\n";
    }
    const QString older = dir + "/take0001.avi";
    {
        Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
        t_cap_window *w = rig.window;
        capturewindow *view = rig.view;
        EXPECT_EQ(w->tool_f_name->text(), "take0001");
        EXPECT_EQ(w->tool_f_path->text(), dir + "/");
        ASSERT_TRUE(runWithPreview(w,
            {previewRunning(view,
                 [&] {
                     QFile file(older);
                     ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                     file.write("an older take");
                     file.close();
                     w->tool_c_vid->click();
                 }),
                captured(view, 10, [&] { w->tool_c_stop->click(); }),
                when([&] { return view->mode == capturewindow::kIdle && !w->busy; },
                    [&] { w->tool_s_prevover->click(); })}));
        EXPECT_EQ(w->n_last_cap, dir + "/take0002.avi");
        EXPECT_EQ(w->tool_f_name->text(), "take0003");
    }
    QFile file(older);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("an older take"));
    const std::string take = QFile::encodeName(dir + "/take0002.avi").toStdString();
    EXPECT_TRUE(readsCleanly(take));
    EXPECT_GE(videoHashes(take).size(), 10u);
}

// Settings: a first start writes all seven keys on close; clamped values
// keep the program running; the split size is read and written back as it
// was.
TEST(CaptureSettings, FirstStartWritesTheSevenKeysOnClose)
{
    ScratchHome home;
    {
        Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
        EXPECT_EQ(rig.view->max_file_size, 2000000000u);
        EXPECT_EQ(rig.view->session().naming().stillName(), home.path() + "/capture0000");
        rig.window->close();
        EXPECT_EQ(home.exits(), 1);
    }
    const std::string text = home.settingsText();
    for (const char *key : {"SAVEPATH=", "PREVIEW=true", "LANGUAGE=1", "DISPLAYSIZE=160",
             "IEEE1394PORT=0", "IEEE1394DEVICE=63", "MAXVIDEOFILESIZE=200"}) {
        EXPECT_NE(text.find(key), std::string::npos) << key << " missing in\n" << text;
    }
}

TEST(CaptureSettings, OddValuesAreClampedAndWrittenBackAsRead)
{
    ScratchHome home(ScratchHome::Keys {{"DISPLAYSIZE", "0"}, {"MAXVIDEOFILESIZE", "500"},
        {"IEEE1394PORT", "1"}, {"IEEE1394DEVICE", "7"}});
    {
        Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
        capturewindow *view = rig.view;
        EXPECT_EQ(view->max_file_size, 5000000000u);
        ASSERT_TRUE(runWithPreview(
            rig.window, {previewRunning(view, [&] { rig.window->tool_s_prevover->click(); })}));
        EXPECT_EQ(view->display_size, 80);
        EXPECT_EQ(view->previewImage().width(), 80);
        EXPECT_EQ(home.exits(), 0);
        rig.window->close();
    }
    const std::string text = home.settingsText();
    EXPECT_NE(text.find("MAXVIDEOFILESIZE=500"), std::string::npos) << text;
    EXPECT_NE(text.find("IEEE1394PORT=1"), std::string::npos) << text;
    EXPECT_NE(text.find("IEEE1394DEVICE=7"), std::string::npos) << text;
    EXPECT_NE(text.find("DISPLAYSIZE=80"), std::string::npos) << text;
}

}  // namespace

int main(int argc, char **argv)
{
    // Test discovery runs this program during the build, without the
    // test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
