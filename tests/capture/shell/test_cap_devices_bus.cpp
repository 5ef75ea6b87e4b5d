// The capture window and the devices on the virtual bus: the Source menu,
// the chosen camcorder among several, the output plug connection while the
// picture runs, and camcorders that leave and join the bus.
#include "tests/capture/view/capture_harness.h"

#include "capture/dv/DVieee1394Handler.h"
#include "capture/shell/capdevices.h"
#include "capture/shell/t_cap_window.h"
#include "capture/view/capturewindow.h"
#include "common/remote/DVPlayerToolbar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

#include <functional>

#include <libraw1394/raw1394.h>

using namespace capture_test;
using velmora::camsim::State;

namespace {

// The tests run the whole capture window against simulated camcorders on a virtual bus and judge
// it by what reached the simulator and what landed in the AVI files. A test describes its clicks
// as steps, each a condition to wait for and mostly an action, and hands them to runWithPreview.
// Afterwards it reads the simulator's state and compares hashes of the captured frames with those
// of the source tape. The simulator's unplug and replug commands change the bus in the middle of a
// take or between takes. The scratch home has to exist before the window, because it holds the
// settings and receives the captures.
std::string fileIn(const ScratchHome &home, const char *name)
{
    return QFile::encodeName(home.path()).toStdString() + "/" + name;
}

// True when the picture runs and no take is requested, running or being stopped. Steps use it
// before a take and again to wait for the end of one.
bool grabbingIdle(capturewindow *view)
{
    return view->isGrabbing() && view->mode == capturewindow::kIdle;
}

// The steps of one take of at least `frames` frames in a running preview.
std::vector<Script::Step> takeOf(
    t_cap_window *w, capturewindow *view, int frames, std::function<void()> whileCapturing = {})
{
    // The lambdas copy their values because they run long after takeOf has returned. The wait also
    // covers w->busy, so that the click does not come while the window is still occupied.
    return {when([=] { return grabbingIdle(view) && !w->busy; }, [=] { w->tool_c_vid->click(); }),
        when(
            [=] {
                // Compared with >= because several frames can arrive between two checks of the
                // condition.
                return view->mode == capturewindow::kCapturing && view->frames_captured >= frames;
            },
            [=] {
                // Calling an empty std::function would throw, and most takes pass none.
                if (whileCapturing) {
                    whileCapturing();
                }
                w->tool_c_stop->click();
            })};
}

// Turns a menu into a list of texts in menu order, with " [x]" after a checked entry, so that one
// comparison covers the entries, their order and the chosen one. Separators are left out.
QStringList entries(QMenu *menu)
{
    QStringList out;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator()) {
            out << action->text() + (action->isChecked() ? " [x]" : "");
        }
    }
    return out;
}

}  // namespace

// With channel 63 free the connection takes it, and the receiver stays
// there; with 63 taken by another controller the connection gets channel 0
// and the receiver follows it.
class ConnectedCapture : public ::testing::TestWithParam<bool> { };

// Runs once for each value of channel63Taken. A second bus handle plays the other controller: it
// may occupy channel 63 beforehand, and afterwards it probes whether the window gave its channel
// back.
TEST_P(ConnectedCapture, ACamcorderThatSendsOnlyWhenConnectedIsCapturedThroughItsOutputPlug)
{
    const bool channel63Taken = GetParam();
    ScratchHome home;
    velmora::camsim::Options options = tapeOptions(CAPTURE_PAL_TAPE);
    options.extraArguments = {"--no-broadcast"};
    velmora::camsim::CamSim sim(options);
    raw1394handle_t other = raw1394_new_handle();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(raw1394_set_port(other, 0), 0);
    if (channel63Taken) {
        // The channel has to be taken before the window exists, or the window could get it first.
        ASSERT_EQ(raw1394_channel_modify(other, 63, RAW1394_MODIFY_ALLOC), 0);
    }
    QPointer<t_cap_window> window = new t_cap_window(nullptr, nullptr);
    // The window must outlive its closing, since the test still reads its receiver and deletes it
    // by hand at the end.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    t_cap_window *w = window;
    capturewindow *view = w->captureView();
    EXPECT_EQ(entries(view->sourceMenu()),
        (QStringList {"&Automatic [x]", "Ostrell dvcamsim DV camcorder (0A4F570000D50001)"}));

    std::string opcrWhileCapturing;
    // The register is read just before the stop click, with at least 20 frames captured, so the
    // connection is certainly in use. The reference captures are sound because the steps run while
    // this test's locals still exist.
    std::vector<Script::Step> steps =
        takeOf(w, view, 20, [&] { opcrWhileCapturing = sim.state().raw["opcr"]; });
    // The same button that toggles the preview switches it off here, once the take is over, which
    // lets runWithPreview return.
    steps.push_back(
        when([&] { return grabbingIdle(view) && !w->busy; }, [&] { w->tool_s_prevover->click(); }));
    EXPECT_TRUE(runWithPreview(w, steps));
    // Online, one point-to-point connection on channel 63 (or 0), while
    // capturing; none once the picture has stopped.
    EXPECT_EQ(opcrWhileCapturing, channel63Taken ? "8100007A" : "813F007A");
    // The second byte of the register text carries the channel: 3F is 63 and 00 is 0. The receiver
    // must listen on that same channel.
    EXPECT_EQ(w->receiver()->channel, channel63Taken ? 0 : 63);
    const State after = sim.state();
    // Comparing the first byte alone ignores the channel number that may remain in the register.
    // 80 still means online, but the connection count that made it 81 is back to zero.
    EXPECT_EQ(after.raw.at("opcr").substr(0, 2), "80");
    EXPECT_EQ(after.raw.at("output_channel"), "-1");
    // The channel the connection took is free again.
    if (channel63Taken) {
        // Allocation succeeds only for a free channel, so a result of 0 proves the release. The
        // probe then frees what it has just taken.
        EXPECT_EQ(raw1394_channel_modify(other, 0, RAW1394_MODIFY_ALLOC), 0);
        raw1394_channel_modify(other, 0, RAW1394_MODIFY_FREE);
        // This is the channel the test itself occupied at the start.
        raw1394_channel_modify(other, 63, RAW1394_MODIFY_FREE);
    } else {
        EXPECT_EQ(raw1394_channel_modify(other, 63, RAW1394_MODIFY_ALLOC), 0);
        raw1394_channel_modify(other, 63, RAW1394_MODIFY_FREE);
    }
    raw1394_destroy_handle(other);

    const std::vector<std::string> frames = videoHashes(fileIn(home, "capture0000.avi"));
    EXPECT_GE(frames.size(), 20u);
    // findRun gives the position in the tape where the captured hashes begin as one unbroken run,
    // or a negative number if there is none. A lost, repeated or foreign frame would therefore
    // fail here.
    EXPECT_GE(findRun(videoHashes(CAPTURE_PAL_TAPE), frames), 0)
        << "the captured frames are not a contiguous run of the tape";
    // Deleting through the QPointer is harmless even if the window has already gone, as the
    // pointer is then null.
    delete window.data();
    QApplication::processEvents();
}

// The lambda gives the two runs readable name endings, Free and Taken, instead of index numbers.
INSTANTIATE_TEST_SUITE_P(Channel63, ConnectedCapture, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Taken" : "Free"; });

namespace {

// These texts must match the menu entries and the names in status messages to the letter. The
// number in brackets is the one stored in the settings under IEEE1394GUID.
constexpr const char *kFirst = "Ostrell dvcamsim DV camcorder (0A4F570000D50001)";
constexpr const char *kSecond = "Ostrell dvcamsim DV camcorder 2 (0A4F570000D50002)";

// Lets the window's events run until `condition` holds (a safety net of
// `limitMs`, not a measurement).
bool processUntil(const std::function<bool()> &condition, int limitMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    // Events are handled in slices of up to 20 ms, so the condition is looked at often while the
    // window keeps working.
    while (!condition() && clock.elapsed() < limitMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The condition is asked once more, so one that came true in the last slice still counts. A
    // timeout returns false and leaves the failure to the caller.
    return condition();
}

// Matches the full text, including any & that marks a shortcut key, and gives null if there is no
// such entry.
QAction *entryNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

QAction *transportButton(t_cap_window *w, const char *text)
{
    // Compares the icon text, not the action's text, and gives null when no button matches.
    for (QAction *action : w->transportToolbar()->actions()) {
        if (action->iconText() == QLatin1String(text)) {
            return action;
        }
    }
    return nullptr;
}

}  // namespace

// The two camcorders hold different tapes, so the frames themselves tell which one was captured.
// In State, the plain fields describe the first camcorder and camcorder(2) the second.
TEST(CaptureDevices, TheChosenOfTwoCamcordersAloneIsCommandedAndCaptured)
{
    // The choice is in the settings before the window starts, so the second camcorder is checked
    // from the beginning.
    ScratchHome home(ScratchHome::Keys {{"IEEE1394GUID", "0A4F570000D50002"}});
    velmora::camsim::Options options = tapeOptions(CAPTURE_PAL_TAPE);
    options.camcorders = {std::string("tape=") + SECOND_TAPE};
    Rig rig(options);
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    EXPECT_EQ(entries(view->sourceMenu()),
        (QStringList {"&Automatic", kFirst, QString(kSecond) + " [x]"}));

    std::vector<Script::Step> steps = takeOf(w, view, 20);
    steps.push_back(
        when([&] { return grabbingIdle(view) && !w->busy; }, [&] { w->tool_s_prevover->click(); }));
    EXPECT_TRUE(runWithPreview(w, steps));
    const std::vector<std::string> frames = videoHashes(fileIn(home, "capture0000.avi"));
    EXPECT_GE(frames.size(), 20u);
    EXPECT_GE(findRun(videoHashes(SECOND_TAPE), frames), 0)
        << "the frames are not a contiguous run of the second camcorder's tape";

    // Play at the start went to the second camcorder only.
    State state = rig.sim.state();
    ASSERT_NE(state.camcorder(2), nullptr);
    EXPECT_EQ(state.camcorder(2)->transport, "playing");
    EXPECT_FALSE(state.camcorder(2)->avcFrames.empty());
    EXPECT_EQ(state.transport, "stopped");
    EXPECT_TRUE(state.avcFrames.empty()) << "the first camcorder got a command";
    // Not one frame was sent by the first camcorder, so the picture cannot have come from it.
    EXPECT_EQ(state.framesSent, 0);

    // Choosing the first from the menu: the transport buttons reach it alone.
    QAction *first = entryNamed(view->sourceMenu(), kFirst);
    ASSERT_NE(first, nullptr);
    first->trigger();
    EXPECT_EQ(entries(view->sourceMenu()),
        (QStringList {"&Automatic", QString(kFirst) + " [x]", kSecond}));
    EXPECT_EQ(w->statusBar()->currentMessage(), QString("Using %1.").arg(kFirst));
    // The count is taken before the click, so that the later comparison shows whether Stop also
    // went to the second camcorder.
    const std::size_t secondsCommands = rig.sim.state().camcorder(2)->avcFrames.size();
    QAction *stop = transportButton(w, "Stop");
    // The null test comes first because isEnabled would otherwise be called on a missing button.
    ASSERT_TRUE(stop != nullptr && stop->isEnabled());
    stop->trigger();
    // The command reaches the simulator some time after the click. The test waits for it and then
    // fetches a fresh state, as the earlier one is a copy from before.
    EXPECT_TRUE(rig.sim.waitFor([](const State &s) { return !s.avcFrames.empty(); }));
    state = rig.sim.state();
    EXPECT_EQ(state.avcFrames.size(), 1u);
    EXPECT_EQ(state.camcorder(2)->avcFrames.size(), secondsCommands);

    w->menuItem(6)->trigger();  // Quit writes the settings
    // The home began with the number ending in 2, so finding the one ending in 1 proves that the
    // menu choice was saved.
    EXPECT_NE(home.settingsText().find("IEEE1394GUID=0A4F570000D50001"), std::string::npos)
        << home.settingsText();
}

// With no stored choice the window names the first camcorder as the one in use but sends it no
// Play, so a tape does not start unasked.
TEST(CaptureDevices, WithTwoCamcordersAndNoChoiceNeitherTapeStartsUntilOneIsChosen)
{
    ScratchHome home;
    velmora::camsim::Options options = tapeOptions(CAPTURE_PAL_TAPE);
    options.camcorders = {std::string("tape=") + SECOND_TAPE};
    Rig rig(options);
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    EXPECT_EQ(w->statusBar()->currentMessage(),
        QString("2 DV devices on the bus: using %1. Choose in the Source menu.").arg(kFirst));
    // Automatic stays checked: using the first device by default is not the same as choosing it.
    EXPECT_EQ(entries(view->sourceMenu()), (QStringList {"&Automatic [x]", kFirst, kSecond}));

    QAction *second = entryNamed(view->sourceMenu(), kSecond);
    ASSERT_NE(second, nullptr);
    second->trigger();
    EXPECT_EQ(w->statusBar()->currentMessage(), QString("Using %1.").arg(kSecond));
    QAction *play = transportButton(w, "Play");
    ASSERT_TRUE(play != nullptr && play->isEnabled());
    play->trigger();
    EXPECT_TRUE(rig.sim.waitFor([](const State &s) {
        return s.camcorder(2) != nullptr && s.camcorder(2)->transport == "playing";
    }));
    const State state = rig.sim.state();
    // An empty command list here covers the start of the window as well as the Play click, since
    // the list holds what arrived since the simulator began.
    EXPECT_TRUE(state.avcFrames.empty()) << "the first camcorder got a command";
    EXPECT_EQ(state.transport, "stopped");
}

TEST(CaptureDevices, UnpluggedDuringATakeTheFileIsCompleteAndAfterTheReplugTheNextTakeGoesOn)
{
    ScratchHome home;
    Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    // No step clicks stop or switches the preview off: losing the camcorder has to end both the
    // take and the preview.
    std::vector<Script::Step> steps {
        when([&] { return grabbingIdle(view) && !w->busy; }, [&] { w->tool_c_vid->click(); }),
        when([&] { return view->mode == capturewindow::kCapturing && view->frames_captured >= 30; },
            [&] { EXPECT_EQ(rig.sim.command("unplug"), "ok"); })};
    EXPECT_TRUE(runWithPreview(w, steps));  // the loop ends by itself
    EXPECT_FALSE(view->session().capturing());
    const QString message = w->statusBar()->currentMessage();
    EXPECT_TRUE(message.contains(QString("%1 has left the bus.").arg(kFirst)))
        << message.toStdString();
    EXPECT_TRUE(message.contains("capture0000.avi")) << message.toStdString();
    const std::string firstFile = fileIn(home, "capture0000.avi");
    std::string complaints;
    // The file must have been finished properly although its source vanished, so it is read back
    // in full and the complaints are shown on failure.
    EXPECT_TRUE(readsCleanly(firstFile, &complaints)) << complaints;
    const std::vector<std::string> tape = videoHashes(CAPTURE_PAL_TAPE);
    const std::vector<std::string> before = videoHashes(firstFile);
    EXPECT_GE(before.size(), 30u);
    // The position is kept to compare with where the second take begins.
    const long firstStart = findRun(tape, before);
    EXPECT_GE(firstStart, 0);

    // Preview without the camcorder says where it went.
    w->tool_s_prevover->click();
    EXPECT_FALSE(view->isGrabbing());
    EXPECT_EQ(w->statusBar()->currentMessage(), QString("%1 has left the bus.").arg(kFirst));

    ASSERT_EQ(rig.sim.command("replug"), "ok");
    // No preview loop is running now, so the test itself must let the window handle the events
    // that announce the camcorder.
    EXPECT_TRUE(processUntil([&] {
        return w->statusBar()->currentMessage() ==
            QString("%1 is ready: switch the preview on.").arg(kFirst);
    })) << w->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(rig.sim.waitFor([](const State &s) { return s.transport == "playing"; }))
        << "Play went out when the camcorder came back";

    // The same window goes on with a second take, which gets the next file number.
    steps = takeOf(w, view, 20);
    steps.push_back(
        when([&] { return grabbingIdle(view) && !w->busy; }, [&] { w->tool_s_prevover->click(); }));
    EXPECT_TRUE(runWithPreview(w, steps));
    const std::vector<std::string> after = videoHashes(fileIn(home, "capture0001.avi"));
    EXPECT_GE(after.size(), 20u);
    // The second take must lie behind the first. If the first file has 30 frames found at position
    // 5, it covers 5 to 34, and the second may start at 35 or later. A gap is allowed, because the
    // tape plays on between the takes.
    const long secondStart = findRun(tape, after);
    ASSERT_GE(secondStart, 0) << "the second take is not a contiguous run of the tape";
    // The tape went on from where the camcorder left the bus.
    EXPECT_GE(secondStart, firstStart + static_cast<long>(before.size()));
}

TEST(CaptureDevices, StartedWithoutADeviceTheWindowWaitsForOneToJoin)
{
    ScratchHome home;
    velmora::camsim::Options options = tapeOptions(CAPTURE_PAL_TAPE);
    // The camcorder is configured but off the bus until the replug command.
    options.absent = true;
    Rig rig(options);
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    ASSERT_FALSE(rig.window.isNull());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->statusBar()->currentMessage(),
        "No DV device on the bus: connect a camcorder or deck and switch it on.");
    // A placeholder entry stands where the devices would be listed.
    EXPECT_EQ(
        entries(view->sourceMenu()), (QStringList {"&Automatic [x]", "No DV device on the bus"}));
    EXPECT_EQ(home.exits(), 0);

    ASSERT_EQ(rig.sim.command("replug"), "ok");
    EXPECT_TRUE(processUntil([&] {
        return w->statusBar()->currentMessage() ==
            QString("%1 is ready: switch the preview on.").arg(kFirst);
    })) << w->statusBar()->currentMessage().toStdString();
    // The menu is made anew once the event that told of the device is done.
    const QStringList listed {"&Automatic [x]", kFirst};
    // The menu is read anew on each pass, since its contents change while events are handled.
    EXPECT_TRUE(processUntil([&] { return entries(view->sourceMenu()) == listed; }))
        << entries(view->sourceMenu()).join(", ").toStdString();
    std::vector<Script::Step> steps = takeOf(w, view, 10);
    steps.push_back(
        when([&] { return grabbingIdle(view) && !w->busy; }, [&] { w->tool_s_prevover->click(); }));
    EXPECT_TRUE(runWithPreview(w, steps));
    EXPECT_GE(
        findRun(videoHashes(CAPTURE_PAL_TAPE), videoHashes(fileIn(home, "capture0000.avi"))), 0);
}

// The second camcorder starts alone as node 0 and moves to node 1 when the first one joins. The
// take has to follow it without losing a frame or opening another connection.
TEST(CaptureDevices, ACamcorderJoiningDuringATakeRenumbersTheBusAndTheTakeGoesOn)
{
    // The chosen camcorder sends only when connected; the other joins the
    // bus in the middle of the take and takes node 0 from it.
    ScratchHome home(ScratchHome::Keys {{"IEEE1394GUID", "0A4F570000D50002"}});
    velmora::camsim::Options options = tapeOptions(CAPTURE_PAL_TAPE);
    options.absent = true;
    // The options after the tape belong to this camcorder alone and are separated by commas.
    options.camcorders = {std::string("tape=") + SECOND_TAPE + ",no-broadcast"};
    Rig rig(options);
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    std::string opcrBefore;
    std::vector<Script::Step> steps {
        when([&] { return grabbingIdle(view) && !w->busy; }, [&] { w->tool_c_vid->click(); }),
        when([&] { return view->mode == capturewindow::kCapturing && view->frames_captured >= 20; },
            [&] {
                const State state = rig.sim.state();
                // A failed ASSERT leaves only this lambda, not the test, but it does keep the
                // lines below from using a null pointer.
                ASSERT_NE(state.camcorder(2), nullptr);
                EXPECT_EQ(state.camcorder(2)->node, 0);
                // Kept from before the bus reset, so that the same register can be compared after
                // it.
                opcrBefore = state.camcorder(2)->raw.at("opcr");
                EXPECT_EQ(rig.sim.command("replug"), "ok");
            }),
        when([&] {
            // This step has no action and just holds the script until the first camcorder owns
            // node 0 and 60 frames are in, so the take demonstrably runs on past the reset.
            const State state = rig.sim.state();
            return state.node == 0 && view->frames_captured >= 60;
        }),
        when([&] { return true; },
            [&] {
                const State state = rig.sim.state();
                // The second camcorder had node 0 before, so this confirms that the renumbering
                // took place.
                EXPECT_EQ(state.camcorder(2)->node, 1);
                // Still one connection, not a second one on top.
                EXPECT_EQ(state.camcorder(2)->raw.at("opcr"), opcrBefore);
                w->tool_c_stop->click();
            }),
        when([&] { return grabbingIdle(view) && !w->busy; }, [&] { w->tool_s_prevover->click(); })};
    EXPECT_TRUE(runWithPreview(w, steps));
    EXPECT_EQ(opcrBefore.substr(0, 2), "81") << opcrBefore;  // online, one point-to-point
    const std::vector<std::string> frames = videoHashes(fileIn(home, "capture0000.avi"));
    EXPECT_GE(frames.size(), 60u);
    EXPECT_GE(findRun(videoHashes(SECOND_TAPE), frames), 0)
        << "frames were lost or came from elsewhere when the bus was reset";
    // The session's own count must agree with the unbroken run of hashes above.
    EXPECT_EQ(view->session().take().lostFrames, 0);
    const State after = rig.sim.state();
    EXPECT_EQ(after.camcorder(2)->raw.at("output_channel"), "-1");
    EXPECT_TRUE(after.avcFrames.empty()) << "the camcorder that joined got a command";
}

int main(int argc, char **argv)
{
    // Test discovery runs this program during the build, without the
    // test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // A platform set by the caller is left alone. It has to be in place before the
        // QApplication below, which needs it at construction.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
