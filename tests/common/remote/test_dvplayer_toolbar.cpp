// The transport tool bar on the offscreen platform, without a bus: what it
// shows, and how clicks, accelerators and slots change which buttons can be
// used.
#include "common/remote/DVPlayerToolbar.h"
#include "vbus/dvcamsim/camsim_fixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The window is the tool bar's Qt parent and deletes it, so the raw pointer is valid only as long
// as main is.
struct Window {
    std::unique_ptr<QMainWindow> main;
    DVPlayerToolbar *toolbar;
};

// Shows the window and waits until it is active, because Qt delivers shortcuts of this kind only
// in the active window. A failed wait is reported but does not stop the test, since a function
// that returns a value cannot use the ASSERT macros.
Window makeWindow()
{
    Window w {std::make_unique<QMainWindow>(), nullptr};
    w.toolbar = new DVPlayerToolbar(w.main.get(), "remote", 0);
    w.main->show();
    w.main->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(w.main.get()));
    return w;
}

// Keeps the order of the bar, so an index into the result matches the rows of the expectation
// tables below.
QList<QAction *> buttonsOf(DVPlayerToolbar *toolbar)
{
    QList<QAction *> buttons;
    for (QAction *action : toolbar->actions()) {
        if (!action->isSeparator()) {
            buttons.append(action);
        }
    }
    return buttons;
}

// Searches by icon text, the short label, because the menu text can differ: the button "Play" has
// the menu text "Playback video". An unknown label records a failure and gives a null pointer.
QAction *button(DVPlayerToolbar *toolbar, const char *text)
{
    for (QAction *action : buttonsOf(toolbar)) {
        if (action->iconText() == QLatin1String(text)) {
            return action;
        }
    }
    ADD_FAILURE() << "no button " << text;
    return nullptr;
}

// Enabled states of the groups wind, stop, play, pause, frame, record as
// a string of 1 and 0.
std::string states(DVPlayerToolbar *t)
{
    std::string s;
    for (QActionGroup *group :
        {t->windGroup, t->stopGroup, t->playGroup, t->pauseGroup, t->frameGroup, t->recordGroup}) {
        // For example "101001" means wind, play and record can be used, while stop, pause and
        // frame cannot.
        s += group->isEnabled() ? '1' : '0';
        for (QAction *action : group->actions()) {
            // The string tells only the group's state, so a button switched on or off apart from
            // its group is reported here.
            EXPECT_EQ(action->isEnabled(), group->isEnabled()) << action->iconText().toStdString();
        }
    }
    return s;
}

}  // namespace

TEST(DVPlayerToolbar, ShowsTenButtonsWithTheirTextsKeysAndGroups)
{
    Window w = makeWindow();
    DVPlayerToolbar *t = w.toolbar;
    // text serves three checks: the icon text, the tool tip of the action and the tool tip of the
    // button made for it. menuText is what the action's text() returns.
    struct Expected {
        const char *text, *menuText, *statusTip, *key;
        QActionGroup *group;
    };
    const Expected expected[] = {
        {"Rewind", "Rewind", "Rewind tape", "Ctrl+R", t->windGroup},
        {"Fast rewind", "Fast rewind", "Fast rewind tape", "Ctrl+E", t->windGroup},
        {"Stop", "Stop", "Stop playing or winding", "Ctrl+S", t->stopGroup},
        {"Play", "Playback video", "Playback video of DV-Device", "Ctrl+P", t->playGroup},
        {"Fast forward", "Wind fast forward", "Fast wind forward tape", "Ctrl+G", t->windGroup},
        {"Forward", "Forward", "Wind forward tape", "Ctrl+F", t->windGroup},
        {"Frame back", "One frame back", "Go one frame back in pause mode", "Ctrl+B",
            t->frameGroup},
        {"Pause", "Pause mode", "Pause playing", "Ctrl+V", t->pauseGroup},
        {"Frame forward", "One frame forward", "Go one frame forward in pause mode", "Ctrl+N",
            t->frameGroup},
        {"Record", "Record video", "Record incoming data on the DV device", "Ctrl+W",
            t->recordGroup},
    };
    const QList<QAction *> buttons = buttonsOf(t);
    // Stops the test on a wrong count, since the loop below indexes ten buttons and ten rows.
    ASSERT_EQ(buttons.size(), 10);
    for (int i = 0; i < 10; ++i) {
        QAction *a = buttons[i];
        const Expected &e = expected[i];
        SCOPED_TRACE(e.text);
        EXPECT_EQ(a->iconText().toStdString(), e.text);
        EXPECT_EQ(a->toolTip().toStdString(), e.text);
        EXPECT_EQ(a->text().toStdString(), e.menuText);
        EXPECT_EQ(a->statusTip().toStdString(), e.statusTip);
        EXPECT_EQ(a->shortcut().toString().toStdString(), e.key);
        EXPECT_EQ(a->actionGroup(), e.group);
        EXPECT_EQ(a->parent(), w.main.get()) << "accelerators work in the whole window";
        EXPECT_FALSE(a->isCheckable());
        EXPECT_FALSE(a->icon().isNull());
        // The bar creates this widget for the action. Checking it as well shows that the tip
        // reaches what the user points at.
        auto *toolButton = qobject_cast<QToolButton *>(t->widgetForAction(a));
        ASSERT_NE(toolButton, nullptr);
        EXPECT_EQ(toolButton->toolTip().toStdString(), e.text);
    }

    // Separators: one between neighbours, three after Forward and after
    // Frame forward.
    std::string layout;
    for (QAction *action : t->actions()) {
        layout += action->isSeparator() ? "|" : "B";
    }
    // Six buttons, then three, then one, with three separators between these runs and single ones
    // within them: 10 buttons and 13 separators.
    EXPECT_EQ(layout, "B|B|B|B|B|B|||B|B|B|||B");

    for (QActionGroup *group :
        {t->windGroup, t->stopGroup, t->playGroup, t->pauseGroup, t->frameGroup, t->recordGroup}) {
        EXPECT_EQ(group->parent(), t);
        // Without exclusion the groups serve to enable buttons together and to report them; none
        // of them keeps one button chosen.
        EXPECT_EQ(group->exclusionPolicy(), QActionGroup::ExclusionPolicy::None);
    }
    EXPECT_EQ(t->objectName(), "remote");
    EXPECT_EQ(t->windowTitle(), "Ostrell DV device remote control");
    EXPECT_EQ(t->whatsThis(),
        "This is the <b>DV Remote Control</b> Toolbar. It offers the remote control of a DV device. "
        "<b>Note:</b> If the DV device stops automatically after e.g. rewinding, you have to press the stop "
        "button first, before you can press record ");
    EXPECT_EQ(w.main->toolBarArea(t), Qt::TopToolBarArea);
    EXPECT_EQ(t->deviceNode(), 63);
}

// Two checks work together: a scan of every pixel proves that the pictures have hard edges and a
// single colour, and a few probes per button then tell the shapes and their directions apart.
TEST(DVPlayerToolbar, IconsAreTwoColourTransportPictures)
{
    Window w = makeWindow();
    const QList<QAction *> buttons = buttonsOf(w.toolbar);
    // Per button: size, colour, and pixels that must be painted (P) or
    // clear (c), chosen so that a triangle pointing the other way or a bar
    // on the other side fails.
    struct Probe {
        int x, y;
        char expect;
    };
    struct Expected {
        int width, height;
        QRgb colour;
        std::vector<Probe> probes;
    };
    const QRgb black = qRgb(0, 0, 0), red = qRgb(255, 0, 0);
    // The bar fills column 3 near top and bottom. The triangle's tip is at (6,8), so (8,3) above
    // it is clear, while its base at column 15 reaches up to row 3.
    const std::vector<Probe> barThenLeftTriangle = {
        {3, 3, 'P'}, {3, 13, 'P'}, {6, 8, 'P'}, {8, 3, 'c'}, {15, 3, 'P'}};
    // The tip is at the left edge in row 8, with nothing above it at (3,3). The base is painted at
    // (12,3) and the bar stands at column 15.
    const std::vector<Probe> leftTriangleThenBar = {
        {3, 8, 'P'}, {3, 3, 'c'}, {12, 3, 'P'}, {15, 3, 'P'}, {15, 13, 'P'}};
    // The base is at column 4, the tip at (13,8) with (13,3) clear above it, and the bar at column
    // 16.
    const std::vector<Probe> rightTriangleThenBar = {
        {4, 3, 'P'}, {13, 8, 'P'}, {13, 3, 'c'}, {16, 3, 'P'}, {16, 13, 'P'}};
    // The bar is at column 3 and the base at column 7. The tip reaches (16,8), and (16,3) is
    // clear; a picture facing the other way would be painted there.
    const std::vector<Probe> barThenRightTriangle = {
        {3, 3, 'P'}, {3, 13, 'P'}, {7, 3, 'P'}, {16, 8, 'P'}, {16, 3, 'c'}};
    // Row 9 is painted from column 3 to column 14 and clear just outside, at 2 and 15. The clear
    // corner (3,3) tells a disc from a square.
    const std::vector<Probe> disc = {
        {9, 9, 'P'}, {3, 9, 'P'}, {14, 9, 'P'}, {2, 9, 'c'}, {15, 9, 'c'}, {3, 3, 'c'}};
    // In bar order, as buttonsOf() returns them. Some buttons share a shape: Fast rewind with
    // Frame back, Fast forward with Frame forward. Pause and Record differ in colour alone.
    const Expected expected[] = {
        {20, 17, black, barThenLeftTriangle},  // Rewind
        {20, 17, black, leftTriangleThenBar},  // Fast rewind
        {20, 17, black,
            {{4, 3, 'P'}, {14, 13, 'P'}, {3, 8, 'c'}, {15, 8, 'c'}, {9, 2, 'c'},
                {9, 14, 'c'}}},  // Stop
        {20, 17, black,
            {{5, 3, 'P'}, {5, 13, 'P'}, {15, 8, 'P'}, {15, 4, 'c'}, {4, 8, 'c'}}},  // Play
        {20, 17, black, barThenRightTriangle},                                      // Fast forward
        {20, 17, black, rightTriangleThenBar},                                      // Forward
        {20, 17, black, leftTriangleThenBar},                                       // Frame back
        {18, 18, black, disc},                                                      // Pause
        {20, 17, black, barThenRightTriangle},                                      // Frame forward
        {18, 18, red, disc},                                                        // Record
    };
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(buttons[i]->iconText().toStdString());
        // An icon without any size gives an invalid QSize here, which fails the comparison instead
        // of reading past an empty list.
        const QSize size = buttons[i]->icon().availableSizes().value(0);
        ASSERT_EQ(size, QSize(expected[i].width, expected[i].height));
        // Asked for in its own size, so no scaling blends the edges. ARGB32 holds colours not
        // multiplied by alpha, so they compare directly.
        const QImage image =
            buttons[i]->icon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                const bool clear = qAlpha(pixel) == 0;
                const bool inColour = qAlpha(pixel) == 255 &&
                    qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel)) == expected[i].colour;
                // A half transparent pixel, as smoothed edges would have, is neither clear nor in
                // colour and fails. The first such pixel ends the test, which avoids hundreds of
                // messages for one picture.
                ASSERT_TRUE(clear || inColour) << x << "," << y << " " << std::hex << pixel;
            }
        }
        for (const Probe &probe : expected[i].probes) {
            // After the scan above alpha is either 0 or 255, so not being 255 means clear.
            EXPECT_EQ(qAlpha(image.pixel(probe.x, probe.y)) == 255, probe.expect == 'P')
                << probe.x << "," << probe.y;
        }
    }
    // The square is 11 by 11.
    const QImage stop =
        buttons[2]->icon().pixmap(QSize(20, 17)).toImage().convertToFormat(QImage::Format_ARGB32);
    int painted = 0;
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 20; ++x) {
            painted += qAlpha(stop.pixel(x, y)) == 255;
        }
    }
    // 11 times 11. The probes fix the edges at columns 4 to 14 and rows 3 to 13, and the count
    // shows that there are no holes and no stray pixels.
    EXPECT_EQ(painted, 121);
}

// Calls the slots directly, so they run even when their button is disabled, and compares all six
// groups after every call.
TEST(DVPlayerToolbar, SlotsSetTheEnabledStatesOfTheGroups)
{
    Window w = makeWindow();
    DVPlayerToolbar *t = w.toolbar;
    // Columns: wind, stop, play, pause, frame, record.
    EXPECT_EQ(states(t), "101001") << "after construction";
    // The table is one chain: a row starts from the state the row above left. Inserting or moving
    // a row therefore changes what the later ones test.
    struct Step {
        void (DVPlayerToolbar::*slot)();
        const char *after;
    };
    // Each slot is reached from states where its unchanged columns are on
    // and where they are off.
    const Step steps[] = {
        {&DVPlayerToolbar::slot_play, "110100"},  // wind, frame kept (on, off)
        {&DVPlayerToolbar::slot_pause, "111010"},
        {&DVPlayerToolbar::slot_oneFrameForward, "111010"},
        {&DVPlayerToolbar::slot_oneFrameBack, "111010"},
        {&DVPlayerToolbar::slot_play, "110110"},  // frame kept on
        {&DVPlayerToolbar::slot_forward, "111000"},
        {&DVPlayerToolbar::slot_recordVideo, "010000"},
        {&DVPlayerToolbar::slot_play, "010100"},  // wind kept off
        {&DVPlayerToolbar::slot_oneFrameBack, "010100"},
        {&DVPlayerToolbar::slot_rewind, "011000"},  // wind kept off
        {&DVPlayerToolbar::slot_stop, "101001"},
        {&DVPlayerToolbar::slot_ffor, "111000"},
        {&DVPlayerToolbar::slot_pause, "111010"},
        {&DVPlayerToolbar::slot_frew, "111000"},
        {&DVPlayerToolbar::slot_recordVideo, "010000"},
        {&DVPlayerToolbar::slot_stop, "101001"},
        {&DVPlayerToolbar::slot_stop, "101001"},
        {&DVPlayerToolbar::slot_recordVideo, "010000"},
        {&DVPlayerToolbar::slot_frew, "011000"},
        {&DVPlayerToolbar::slot_ffor, "011000"},
        {&DVPlayerToolbar::slot_forward, "011000"},
    };
    // For example, play after pause turns "111010" into "110110" and leaves frame on, while play
    // after record turns "010000" into "010100" and leaves wind off. The counter starts at 0 and
    // names the failing row.
    int n = 0;
    for (const Step &step : steps) {
        (t->*step.slot)();
        EXPECT_EQ(states(t), step.after) << "step " << n;
        ++n;
    }
}

// Goes through the real widgets and shortcuts, unlike the test of the slots, so here a disabled
// button must swallow the input and the state string must stay as it was.
TEST(DVPlayerToolbar, ClicksAndAcceleratorsActOnlyOnEnabledButtons)
{
    Window w = makeWindow();
    DVPlayerToolbar *t = w.toolbar;
    // Clicks the widget the bar made for the action, so the enabled state counts as it does for a
    // user.
    auto click = [&](const char *text) {
        QTest::mouseClick(t->widgetForAction(button(t, text)), Qt::LeftButton);
    };
    // The key goes to the main window and not to the bar, since the accelerators are meant for the
    // whole window.
    auto key = [&](Qt::Key k) { QTest::keyClick(w.main.get(), k, Qt::ControlModifier); };

    key(Qt::Key_V);  // Pause is off at first: nothing happens
    EXPECT_EQ(states(t), "101001");
    click("Pause");
    EXPECT_EQ(states(t), "101001");

    click("Rewind");
    EXPECT_EQ(states(t), "111000") << "Record needs Stop first";
    // Record is off after a wind, so both the click and Ctrl+W must be ignored; if either got
    // through, the state would be "010000".
    click("Record");
    key(Qt::Key_W);
    EXPECT_EQ(states(t), "111000");
    // Stop returns to the state after construction, the one state in this test with Record on, so
    // the next Ctrl+W takes effect.
    key(Qt::Key_S);
    EXPECT_EQ(states(t), "101001");
    key(Qt::Key_W);
    EXPECT_EQ(states(t), "010000") << "Record leaves only Stop";
    click("Stop");
    click("Play");
    EXPECT_EQ(states(t), "110100");
    key(Qt::Key_V);
    EXPECT_EQ(states(t), "111010");
    // Both frame buttons can be used in pause mode and leave the states alone, so they can be
    // repeated.
    key(Qt::Key_N);
    click("Frame back");
    EXPECT_EQ(states(t), "111010");
    key(Qt::Key_G);
    EXPECT_EQ(states(t), "111000");
    // Play gives "110100", which enables Pause; Pause gives "111010"; Ctrl+E, Fast rewind, then
    // switches frame off again and ends at "111000".
    key(Qt::Key_P);
    key(Qt::Key_V);
    key(Qt::Key_E);
    EXPECT_EQ(states(t), "111000");
    // The wind buttons stay usable while winding, so going from one to another needs no Stop and
    // ends in the same state.
    click("Forward");
    key(Qt::Key_R);
    key(Qt::Key_F);
    EXPECT_EQ(states(t), "111000");
    click("Stop");
    EXPECT_EQ(states(t), "101001");
}

// Listens to the wind group's signal alone. It must name the button for a key and for a click, and
// stay silent for buttons of other groups.
TEST(DVPlayerToolbar, GroupsReportTheirButtons)
{
    Window w = makeWindow();
    DVPlayerToolbar *t = w.toolbar;
    QStringList triggered;
    QObject::connect(t->windGroup, &QActionGroup::triggered,
        [&](QAction *action) { triggered << action->iconText(); });
    QTest::keyClick(w.main.get(), Qt::Key_R, Qt::ControlModifier);
    QTest::mouseClick(t->widgetForAction(button(t, "Fast forward")), Qt::LeftButton);
    // Play is enabled after winding and so does fire, but it belongs to playGroup and must not
    // appear in the list.
    QTest::keyClick(w.main.get(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(triggered, QStringList({"Rewind", "Fast forward"}));
}

TEST(DVPlayerToolbar, WithoutABusItSaysSoOnceAndOnlyChangesStates)
{
    unsetenv("VELMORA_VBUS");  // the bus double then acts like a machine without an adapter
    // Started before the window is built, because the constructor is what looks for the bus and
    // prints the message.
    testing::internal::CaptureStderr();
    Window w = makeWindow();
    DVPlayerToolbar *t = w.toolbar;
    EXPECT_FALSE(t->isConnected());
    // All ten slots run without a bus. recordVideo comes last on purpose: it leaves just Stop
    // enabled from any state, which fixes the result expected below.
    for (auto slot : {&DVPlayerToolbar::slot_play, &DVPlayerToolbar::slot_pause,
             &DVPlayerToolbar::slot_stop, &DVPlayerToolbar::slot_forward,
             &DVPlayerToolbar::slot_rewind, &DVPlayerToolbar::slot_ffor,
             &DVPlayerToolbar::slot_frew, &DVPlayerToolbar::slot_oneFrameForward,
             &DVPlayerToolbar::slot_oneFrameBack, &DVPlayerToolbar::slot_recordVideo}) {
        (t->*slot)();
    }
    EXPECT_EQ(states(t), "010000");
    // Without a handle the command is refused with -1. The number is the play frame 00 20 C3 75
    // packed into 32 bits.
    EXPECT_EQ(t->send_dv_command(nullptr, 63, 0x0020C375), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string message =
        "DVPlayerToolbar::Could not connect to raw1394 device\nRemote control of DV device not available\n";
    const size_t first = err.find(message);
    EXPECT_NE(first, std::string::npos) << err;
    // The second search starts one character after the first hit, so it finds a repeated message
    // but not the same one again.
    EXPECT_EQ(err.find(message, first + 1), std::string::npos) << "only once";
    // The slots still write their trace lines without a device; three of them stand for the rest.
    for (const char *line :
        {"DVPlayerToolbar::play", "DVPlayerToolbar::recordVideo", "DVPlayerToolbar::rew <<"}) {
        EXPECT_NE(err.find(line), std::string::npos) << line;
    }
}

TEST(DVPlayerToolbar, ButtonsSendTheirAvcFramesToTheBroadcastNode)
{
    // SIGALRM ends the whole program by default, so a blocked call cannot hold up the test run for
    // longer than a minute.
    alarm(60);  // a safety net against a bus that never answers
    velmora::camsim::Options options;
    options.tape = TOOLBAR_TAPE;
    // Must exist before the window, whose constructor connects to the bus. Being declared first,
    // it also outlives the window.
    velmora::camsim::CamSim sim(options);
    testing::internal::CaptureStderr();
    Window w = makeWindow();
    DVPlayerToolbar *t = w.toolbar;
    // The capture ends before the assertion, so the text is at hand if the connection failed and
    // stderr is normal again in either case.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(t->isConnected()) << err;
    EXPECT_EQ(err.find("Could not connect"), std::string::npos);

    // The order follows the enabled states: Pause can be clicked only after Play, and Frame
    // forward only after Pause.
    QTest::mouseClick(t->widgetForAction(button(t, "Play")), Qt::LeftButton);
    QTest::mouseClick(t->widgetForAction(button(t, "Pause")), Qt::LeftButton);
    QTest::mouseClick(t->widgetForAction(button(t, "Frame forward")), Qt::LeftButton);
    velmora::camsim::State state = sim.state();
    EXPECT_EQ(
        state.avcFrames, (std::vector<std::string> {"00 20 C3 75", "00 20 C3 7D", "00 20 C3 30"}));
    EXPECT_EQ(state.transport, "paused");
    EXPECT_EQ(state.position, 1) << "one frame on from the start";

    // Node 63 is 0xFFFF, the broadcast node: nobody acknowledges, so the
    // write is not reported as accepted. Node 0 (0xFFC0) is the camcorder,
    // which acknowledges; node 5 does not exist.
    EXPECT_EQ(t->send_dv_command(t->busHandle(), 63, 0x0020C460), -1);
    // 0x10000 is what an acknowledged write returns. The two other nodes give negative values, so
    // a caller can tell acceptance by the sign.
    EXPECT_EQ(t->send_dv_command(t->busHandle(), 0, 0x0020C460), 0x10000);
    EXPECT_LT(t->send_dv_command(t->busHandle(), 5, 0x0020C460), 0);
    // Three frames from the clicks and two from the direct sends: the broadcast reaches the
    // camcorder though nobody acknowledges it, while the frame to node 5 reaches nobody.
    EXPECT_EQ(sim.state().avcFrames.size(), 5u);
}

// Shows both outcomes of opening the bus early: a good handle is used as it is, and a failed one
// is accepted as final.
TEST(DVPlayerToolbar, ABusOpenedBeforehandIsTakenOver)
{
    alarm(60);
    velmora::camsim::Options options;
    options.tape = TOOLBAR_TAPE;
    velmora::camsim::CamSim sim(options);
    // As a program started with root rights does: open, give the rights up,
    // then build the window.
    const DVPlayerToolbar::Bus bus = DVPlayerToolbar::openBus(0);
    ASSERT_NE(bus.handle, nullptr);
    ASSERT_TRUE(bus.portSet);
    QMainWindow main;
    // Owned by the window on the stack, which deletes both bars at the end of the test.
    auto *t = new DVPlayerToolbar(&main, "remote", 0, bus);
    EXPECT_TRUE(t->isConnected());
    // The same pointer, so the bar did not open a second connection of its own.
    EXPECT_EQ(t->busHandle(), bus.handle);
    t->slot_play();
    EXPECT_EQ(sim.state().avcFrames, std::vector<std::string> {"00 20 C3 75"});

    // A bus that could not be opened: the message, and nothing is sent.
    testing::internal::CaptureStderr();
    // The simulated bus is still running, so a bar that tried to open it by itself would succeed.
    // Staying unconnected shows that the failed bus handed over is taken at its word.
    auto *other = new DVPlayerToolbar(&main, "other", 0, DVPlayerToolbar::Bus {nullptr, false});
    other->slot_stop();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(other->isConnected());
    EXPECT_NE(err.find("DVPlayerToolbar::Could not connect to raw1394 device"), std::string::npos)
        << err;
    // Still just the play frame from the first bar; the stop of the second one sent nothing.
    EXPECT_EQ(sim.state().avcFrames.size(), 1u);
}

// Calls the slots directly, so the order of the table need not follow the enabled states, which
// would block most of these buttons in this order.
TEST(DVPlayerToolbar, EverySlotSendsItsTransportCommand)
{
    alarm(60);
    velmora::camsim::Options options;
    options.tape = TOOLBAR_TAPE;
    velmora::camsim::CamSim sim(options);
    Window w = makeWindow();
    DVPlayerToolbar *t = w.toolbar;
    ASSERT_TRUE(t->isConnected());
    // Frames of the AV/C tape recorder/player subunit: control, subunit
    // 0x20, opcode (C2 RECORD, C3 PLAY, C4 WIND), operand.
    const std::pair<void (DVPlayerToolbar::*)(), const char *> commands[] = {
        {&DVPlayerToolbar::slot_play, "00 20 C3 75"},
        {&DVPlayerToolbar::slot_pause, "00 20 C3 7D"},
        {&DVPlayerToolbar::slot_oneFrameForward, "00 20 C3 30"},
        {&DVPlayerToolbar::slot_oneFrameBack, "00 20 C3 40"},
        {&DVPlayerToolbar::slot_ffor, "00 20 C3 3F"},
        {&DVPlayerToolbar::slot_frew, "00 20 C3 4F"},
        {&DVPlayerToolbar::slot_stop, "00 20 C4 60"},
        {&DVPlayerToolbar::slot_forward, "00 20 C4 75"},
        {&DVPlayerToolbar::slot_rewind, "00 20 C4 65"},
        {&DVPlayerToolbar::slot_recordVideo, "00 20 C2 75"},
    };
    std::vector<std::string> expected;
    for (const auto &[slot, frame] : commands) {
        (t->*slot)();
        expected.push_back(frame);
    }
    // Compares the whole list at once: a lost frame, a doubled one or two in the wrong order all
    // fail, as a wrong byte does.
    EXPECT_EQ(sim.state().avcFrames, expected);
}

// The user may hide the bar through the window's context menu: its keys
// still work anywhere in the window, and each key press sends one command.
TEST(DVPlayerToolbar, KeysWorkWhileTheBarIsHiddenAndFireOnce)
{
    alarm(60);
    velmora::camsim::Options options;
    options.tape = TOOLBAR_TAPE;
    velmora::camsim::CamSim sim(options);
    Window w = makeWindow();
    DVPlayerToolbar *t = w.toolbar;
    ASSERT_TRUE(t->isConnected());
    // Gets one entry per trigger, so an accelerator that fires twice shows up here as a repeated
    // name.
    QStringList fired;
    for (QAction *action : buttonsOf(t)) {
        QObject::connect(
            action, &QAction::triggered, [&fired, action] { fired << action->iconText(); });
    }
    auto key = [&](Qt::Key k) { QTest::keyClick(w.main.get(), k, Qt::ControlModifier); };

    // The view action is what the context menu offers. It toggles, so this call hides the bar and
    // the next one shows it again.
    t->toggleViewAction()->trigger();
    ASSERT_FALSE(t->isVisible());
    // Stop has to come between the two: Play switches Record off, and Ctrl+W would otherwise do
    // nothing.
    key(Qt::Key_P);
    key(Qt::Key_S);
    key(Qt::Key_W);
    EXPECT_EQ(fired, QStringList({"Play", "Stop", "Record"}));
    EXPECT_EQ(sim.state().avcFrames,
        (std::vector<std::string> {"00 20 C3 75", "00 20 C4 60", "00 20 C2 75"}));

    t->toggleViewAction()->trigger();
    ASSERT_TRUE(t->isVisible());
    // After Record, Stop is the one button left enabled. A single new entry and a fourth frame
    // show that hiding and showing the bar did not register its keys twice.
    key(Qt::Key_S);
    EXPECT_EQ(fired, QStringList({"Play", "Stop", "Record", "Stop"}));
    EXPECT_EQ(sim.state().avcFrames.size(), 4u);
}

// A main of its own, because widgets need a QApplication before the first of them is made. All
// tests of this program share this one.
int main(int argc, char **argv)
{
    // Test discovery runs this program during the build, without the
    // test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Has to be set before the QApplication is constructed, which picks the platform plugin. A
        // value given from outside is kept.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    // Comes after Qt has taken its own options out of argv, so GoogleTest sees what remains.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
