// The capture program's main window, built as the program builds it, with
// the simulated camcorder on the virtual bus and without a device: menus,
// tool bars, the name field, the close protocol, keys, help and the German
// catalogue. The window is driven through its widgets, menu entries and
// keys while the grab loop runs.
#include "tests/capture/view/capture_harness.h"

#include "capture/shell/capmenubar.h"
#include "capture/shell/helplauncher.h"
#include "capture/shell/shutdown.h"
#include "capture/shell/t_cap_window.h"
#include "capture/view/capturewindow.h"
#include "capture/view/myframe.h"
#include "common/remote/DVPlayerToolbar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <cstdlib>
#include <vector>

using namespace capture_test;

namespace {

std::string fileIn(const ScratchHome &home, const char *name)
{
    return QFile::encodeName(home.path()).toStdString() + "/" + name;
}

QStringList titles(const QList<QAction *> &actions)
{
    QStringList out;
    for (QAction *action : actions) {
        if (!action->isSeparator()) {
            out << action->text();
        }
    }
    return out;
}

QMenu *submenu(QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions()) {
        if (action->menu() != nullptr && action->text() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

QAction *entryWithData(QMenu *menu, int id)
{
    for (QAction *action : menu->actions()) {
        if (action->data().toInt() == id) {
            return action;
        }
    }
    return nullptr;
}

// Closes every message box that comes up, noting caption and text.
class BoxCloser {
public:
    BoxCloser()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box != nullptr && !seen.contains(box)) {
                seen.append(box);
                captions << box->windowTitle();
                texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        timer.start();
    }
    QTimer timer;
    QList<QMessageBox *> seen;
    QStringList captions;
    QStringList texts;
};

// Records the exit statuses, and whether the capture view was already gone
// when the program ended (the grab loop had unwound).
struct ExitRecorder {
    ExitRecorder()
    {
        setExitHook([this](int status) {
            statuses.push_back(status);
            viewGoneAtExit = cw == nullptr;
        });
    }
    ~ExitRecorder() { setExitHook({}); }
    std::vector<int> statuses;
    bool viewGoneAtExit = false;
};

void pressKey(t_cap_window *w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
{
    QWidget *target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : w;
    QTest::keyClick(target, key, modifiers);
}

void activate(t_cap_window *w)
{
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
}

bool grabbingIdle(capturewindow *view)
{
    return view->isGrabbing() && view->mode == capturewindow::kIdle;
}

}  // namespace

// ---- construction ----------------------------------------------------------

TEST(CaptureWindow, MenusToolBarsAndStatesAfterConstructionWithADevice)
{
    ScratchHome home;
    Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
    t_cap_window *w = rig.window;
    ASSERT_NE(w->controller, nullptr);
    EXPECT_EQ(w->device_found, 1);
    EXPECT_FALSE(w->busy);
    EXPECT_EQ(w->windowTitle(), "Ostrell DV-Capture");
    EXPECT_FALSE(w->windowIcon().isNull());
    EXPECT_EQ(w->statusBar()->objectName(), "cap_status");
    EXPECT_EQ(w->centralWidget()->objectName(), "cap_main");
    EXPECT_TRUE(rig.view->isVisible());
    // Play went out at once, so that the tape runs before the first wait.
    EXPECT_EQ(rig.sim.state().transport, "playing");

    EXPECT_EQ(w->menuBar()->objectName(), "cap_menu");
    EXPECT_EQ(titles(w->menuBar()->actions()),
        QStringList({"&File", "S&ource", "&Capture", "&Settings", "&Help"}));
    EXPECT_EQ(w->menuBar()->actions().at(1)->data().toInt(), 2);
    // The Source menu lists the devices on the bus (test_cap_devices_bus).
    EXPECT_EQ(titles(w->menuBar()->actions().at(1)->menu()->actions()),
        QStringList({"&Automatic", "Ostrell dvcamsim DV camcorder (0A4F570000D50001)"}));

    struct Entry {
        int id;
        const char *text;
        const char *key;
        QMenu *menu;
        bool enabled;
    };
    const Entry entries[] = {
        {4, "&File name", "", w->menu_file, true},
        {6, "&Quit", "Ctrl+Q", w->menu_file, true},
        {27, "Capture &Video", "Ctrl+A", w->menu_cap, true},
        {28, "Capture single &Frame", "Ctrl+B", w->menu_cap, true},
        {29, "Capture &Multiple frames", "Ctrl+M", w->menu_cap, false},
        {30, "Stop Capture", "Ctrl+E", w->menu_cap, true},
        {32, "&Retake damaged parts", "Ctrl+T", w->menu_cap, true},
        {31, "&Preview", "", w->menu_set, true},
        {38, "Video &Other settings", "", w->menu_set, true},
        {101, "&Help", "F1", w->menu_help, true},
    };
    for (const Entry &e : entries) {
        QAction *action = w->menuItem(e.id);
        ASSERT_NE(action, nullptr) << e.id;
        EXPECT_EQ(action->text(), e.text) << e.id;
        EXPECT_EQ(action->shortcut().toString(), e.key) << e.id;
        EXPECT_EQ(entryWithData(e.menu, e.id), action) << e.id;
        EXPECT_EQ(action->isEnabled(), e.enabled) << e.id;
    }
    EXPECT_FALSE(w->menuItem(31)->isChecked());
    EXPECT_EQ(w->menu_file->objectName(), "cap_menu_file");
    EXPECT_EQ(w->menu_cap->objectName(), "cap_menu_cap");
    EXPECT_EQ(w->menu_set->objectName(), "cap_menu_set");
    EXPECT_EQ(w->menu_help->objectName(), "cap_menu_help");
    EXPECT_EQ(titles(w->menu_set->actions()),
        QStringList(
            {"&Preview", "Video &Other settings", "MaxFileSize", "Language", "AVI type", "Retakes"}));
    EXPECT_EQ(submenu(w->menu_set, "MaxFileSize"), rig.view->fileSizeMenu());
    EXPECT_EQ(submenu(w->menu_set, "Language"), rig.view->languageMenu());
    EXPECT_EQ(submenu(w->menu_set, "AVI type"), rig.view->aviTypeMenu());
    EXPECT_EQ(submenu(w->menu_set, "Retakes"), rig.view->retakesMenu());
    // The window's own source menu is built, not shown.
    EXPECT_EQ(w->menu_src->objectName(), "cap_menu_src");
    EXPECT_EQ(titles(w->menu_src->actions()), QStringList({"Source #&1"}));
    EXPECT_EQ(w->menuItem(7)->data().toInt(), 7);

    const std::pair<const char *, const char *> bars[] = {
        {"cap_tool_file", "Filename"}, {"cap_tool_cap", "Capture"}, {"cap_tool_set", "Settings"}};
    for (const auto &[name, label] : bars) {
        auto *bar = w->findChild<QToolBar *>(name);
        ASSERT_NE(bar, nullptr) << name;
        EXPECT_EQ(bar->windowTitle(), label);
        EXPECT_EQ(w->toolBarArea(bar), Qt::BottomToolBarArea) << name;
    }
    // The file bar's line above the line of the capture and settings bars.
    const auto *fileBar = w->findChild<QToolBar *>("cap_tool_file");
    const auto *captureBar = w->findChild<QToolBar *>("cap_tool_cap");
    const auto *settingsBar = w->findChild<QToolBar *>("cap_tool_set");
    EXPECT_LT(fileBar->geometry().bottom(), captureBar->geometry().top());
    EXPECT_EQ(captureBar->geometry().top(), settingsBar->geometry().top());
    EXPECT_LT(captureBar->geometry().right(), settingsBar->geometry().left());
    // Every tool bar is shown in full: nothing behind an extension arrow.
    for (const QToolBar *bar :
        {fileBar, captureBar, settingsBar, static_cast<const QToolBar *>(w->transportToolbar())}) {
        EXPECT_GE(bar->width(), bar->sizeHint().width()) << bar->objectName().toStdString();
    }

    EXPECT_EQ(w->tool_f_dlg->objectName(), "cap_tool_f_dlg");
    EXPECT_FALSE(w->tool_f_dlg->icon().isNull());
    EXPECT_EQ(w->tool_f_path->objectName(), "cap_tool_f_path");
    EXPECT_EQ(w->tool_f_name->objectName(), "cap_tool_f_path");
    EXPECT_FALSE(w->tool_f_path->isEnabled());
    EXPECT_EQ(w->tool_f_path->text(), home.path() + "/");
    EXPECT_EQ(w->tool_f_name->text(), "capture0000");
    for (QToolButton *button : {w->tool_c_vid, w->tool_c_fr, w->tool_c_fr2vid}) {
        EXPECT_TRUE(button->isCheckable()) << button->objectName().toStdString();
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
        // Grey for off, red for on: two different pictures.
        const QImage off = button->icon().pixmap(18, 18, QIcon::Normal, QIcon::Off).toImage();
        const QImage on = button->icon().pixmap(18, 18, QIcon::Normal, QIcon::On).toImage();
        EXPECT_EQ(off.size(), QSize(18, 18));
        EXPECT_EQ(QColor(off.pixel(9, 2)), QColor("#808080"));
        EXPECT_EQ(QColor(on.pixel(9, 2)), QColor("#ff0000"));
    }
    EXPECT_FALSE(w->tool_c_stop->isCheckable());
    EXPECT_TRUE(w->tool_c_stop->isEnabled());
    EXPECT_EQ(w->tool_s_prevover->objectName(), "cap_tool_s_prevover");
    EXPECT_EQ(w->tool_s_prevover->text(), "Preview");
    EXPECT_TRUE(w->tool_s_prevover->isCheckable());
    EXPECT_TRUE(w->tool_s_prevover->isEnabled());
    EXPECT_FALSE(w->tool_s_prevover->isChecked());

    // The transport tool bar leaves Ctrl+E and Ctrl+B to the window.
    QStringList keys;
    for (QAction *action : w->transportToolbar()->actions()) {
        if (!action->isSeparator()) {
            keys << action->shortcut().toString();
        }
    }
    keys.sort();
    EXPECT_EQ(keys,
        QStringList({"", "", "Ctrl+F", "Ctrl+G", "Ctrl+N", "Ctrl+P", "Ctrl+R", "Ctrl+S", "Ctrl+V",
            "Ctrl+W"}));
}

TEST(CaptureWindow, WithoutADeviceWarnsOnceAndOnlyQuitAndHelpAct)
{
    ScratchHome home;
    ExitRecorder exits;
    unsetenv("VELMORA_VBUS");
    BoxCloser boxes;
    QPointer<t_cap_window> w = new t_cap_window(nullptr, nullptr);
    w->show();
    QApplication::processEvents();
    ASSERT_EQ(boxes.captions.size(), 1);
    EXPECT_EQ(boxes.captions[0], "Ostrell Capture: FATAL ERROR");
    EXPECT_EQ(boxes.texts[0],
        "No VideoCapture Device found!\n\nThe device may be switched off, not connected or "
        "busy,\nor this user may not use the FireWire bus.\nDo not run the program as root: "
        "install the udev rule\nand add the user to the group \"video\" (see the README).");
    EXPECT_EQ(w->device_found, 0);
    EXPECT_EQ(w->controller, nullptr);
    EXPECT_TRUE(w->busy);
    EXPECT_EQ(w->transportToolbar(), nullptr);
    EXPECT_FALSE(w->captureView()->isVisible());
    EXPECT_EQ(
        titles(w->menuBar()->actions()), QStringList({"&File", "&Capture", "&Settings", "&Help"}));
    EXPECT_EQ(titles(w->menu_set->actions()), QStringList({"&Preview", "Video &Other settings"}));

    // Commands do nothing, and the toggle buttons do not stay pressed.
    w->tool_c_vid->click();
    w->tool_c_fr->click();
    w->tool_s_prevover->click();
    w->menuItem(31)->trigger();
    EXPECT_FALSE(w->tool_c_vid->isChecked());
    EXPECT_FALSE(w->tool_c_fr->isChecked());
    EXPECT_FALSE(w->tool_s_prevover->isChecked());
    EXPECT_FALSE(w->menuItem(31)->isChecked());
    w->tool_f_name->setText("take");
    QTest::keyClick(w->tool_f_name, Qt::Key_Return);
    EXPECT_EQ(w->tool_f_path->text(), "");
    QTest::qWait(100);
    EXPECT_EQ(boxes.captions.size(), 1);

    // A hover tip over a menu entry or button does not wipe the message.
    w->set_message("Capture finished");
    QStatusTipEvent hover("Rewind tape");
    QApplication::sendEvent(w, &hover);
    EXPECT_EQ(w->statusBar()->currentMessage(), "Rewind tape");
    QStatusTipEvent leave("");
    QApplication::sendEvent(w, &leave);
    EXPECT_EQ(w->statusBar()->currentMessage(), "Capture finished");
    EXPECT_TRUE(exits.statuses.empty());

    w->menuItem(6)->trigger();
    EXPECT_EQ(exits.statuses, std::vector<int>({0}));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

// ---- the name field and the file dialog ------------------------------------

TEST(CaptureWindow, NameFieldKeepsOrMovesTheDirectoryAndDropsTheExtension)
{
    ScratchHome home;
    QDir(home.path()).mkpath("x");
    QFile(home.path() + "/take0000.avi").open(QIODevice::WriteOnly);
    Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
    t_cap_window *w = rig.window;
    const QString dir = home.path() + "/";
    struct Case {
        QString typed;
        QString path;
        QString name;
    };
    const Case cases[] = {
        {"take", dir, "take0001"},  // take0000.avi exists
        {"take0012.xyz", dir, "take0012"}, {"other", dir, "other0000"},
        {home.path() + "/x/shot", home.path() + "/x/", "shot0000"},
        {"back", home.path() + "/x/", "back0000"},
        {"", home.path() + "/x/", "back0000"},  // nothing typed: the name stays
    };
    for (const Case &c : cases) {
        w->tool_f_name->setText(c.typed);
        QTest::keyClick(w->tool_f_name, Qt::Key_Return);
        EXPECT_EQ(w->tool_f_path->text(), c.path) << c.typed.toStdString();
        EXPECT_EQ(w->tool_f_name->text(), c.name) << c.typed.toStdString();
        EXPECT_EQ(w->file_nr, c.name.right(4).toLong()) << c.typed.toStdString();
    }
    EXPECT_FALSE(w->busy);

    // "File name" and its button open no dialog while the preview is off.
    int dialogs = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            ++dialogs;
            modal->close();
        }
    });
    watch.start(10);
    w->menuItem(4)->trigger();
    w->tool_f_dlg->click();
    QTest::qWait(200);
    EXPECT_EQ(dialogs, 0);
}

// ---- preview, transport, menus -----------------------------------------------

TEST(CaptureWindow, PreviewEntryTransportStopAndPlayAndTheMenuBarsIdentifiers)
{
    ScratchHome home;
    Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    QAction *stop = w->transportToolbar()->stopGroup->actions().value(0);
    QAction *play = w->transportToolbar()->playGroup->actions().value(0);
    ASSERT_NE(stop, nullptr);
    ASSERT_NE(play, nullptr);

    // "Preview" switches the loop on; while grabbing, the capture buttons
    // are enabled and the entry checked.
    Script script(w,
        {when([&] { return grabbingIdle(view); },
            [&] {
                EXPECT_TRUE(w->tool_s_prevover->isChecked());
                EXPECT_TRUE(w->menuItem(31)->isChecked());
                EXPECT_TRUE(w->tool_c_vid->isEnabled());
                EXPECT_TRUE(w->tool_c_fr->isEnabled());
                // The transport tool bar's Stop ends the preview for good.
                stop->trigger();
            })});
    QTimer::singleShot(0, w, [&] { script.start(); });
    w->menuItem(31)->trigger();  // returns when the loop has stopped
    ASSERT_TRUE(script.finish());
    EXPECT_EQ(view->mode, capturewindow::kStopped);
    EXPECT_FALSE(w->tool_s_prevover->isChecked());
    EXPECT_FALSE(w->tool_s_prevover->isEnabled());
    EXPECT_FALSE(w->menuItem(31)->isChecked());
    EXPECT_FALSE(w->tool_c_vid->isEnabled());
    EXPECT_FALSE(w->tool_c_fr->isEnabled());
    // The preview cannot be switched on while the tape stands.
    w->menuItem(31)->trigger();
    EXPECT_EQ(view->mode, capturewindow::kStopped);
    EXPECT_FALSE(w->menuItem(31)->isChecked());
    play->trigger();
    EXPECT_TRUE(w->tool_s_prevover->isEnabled());

    // Every entry chosen reaches slot_src_menu with its identifier: "100 MB"
    // (10) sets the source number 3 and unchecks "Source #1"; 7 checks it.
    QAction *hundred = entryWithData(view->fileSizeMenu(), 10);
    ASSERT_NE(hundred, nullptr);
    w->menuItem(7)->setChecked(true);
    hundred->trigger();
    EXPECT_EQ(w->source_nr, 3);
    EXPECT_FALSE(w->menuItem(7)->isChecked());
    EXPECT_EQ(view->max_file_units, 10);
    static_cast<CapMenuBar *>(w->menuBar())->activated(7);
    EXPECT_EQ(w->source_nr, 0);
    EXPECT_TRUE(w->menuItem(7)->isChecked());
    entryWithData(view->languageMenu(), 2)->trigger();  // 2: out of the source range
    EXPECT_EQ(w->source_nr, 0);
    EXPECT_TRUE(w->menuItem(7)->isChecked());
}

// ---- closing -------------------------------------------------------------

TEST(CaptureWindow, QuitWhilePreviewingEndsWithStatusZeroAfterTheLoopUnwound)
{
    ScratchHome home;
    ExitRecorder exits;
    Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
    QPointer<t_cap_window> w = rig.window.data();
    capturewindow *view = rig.view;
    const bool ran = runWithPreview(w,
        {when([&] { return grabbingIdle(view); },
            [&] {
                w->menuItem(6)->trigger();
                // The loop is still on the stack: nothing has ended yet.
                EXPECT_TRUE(exits.statuses.empty());
                EXPECT_TRUE(w->closing);
            })});
    EXPECT_TRUE(ran);
    EXPECT_EQ(exits.statuses, std::vector<int>({0}));
    EXPECT_TRUE(exits.viewGoneAtExit);
    EXPECT_NE(home.settingsText().find("SAVEPATH="), std::string::npos);
    // The window goes through deferred deletion, once.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

// After a name typed and Return in the name field, which keeps the focus,
// Ctrl+A starts a capture under that name and Ctrl+E stops it: the field
// does not take the keys for its own select all.
TEST(CaptureWindow, CaptureKeysWorkWhileTheNameFieldHasTheFocus)
{
    ScratchHome home;
    ExitRecorder exits;
    Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    activate(w);
    const bool ran = runWithPreview(w,
        {when([&] { return grabbingIdle(view); },
             [&] {
                 w->tool_f_name->setFocus();
                 w->tool_f_name->setText("typed");
                 QTest::keyClick(w->tool_f_name, Qt::Key_Return);
                 ASSERT_EQ(QApplication::focusWidget(), w->tool_f_name);
                 QTest::keyClick(w->tool_f_name, Qt::Key_A, Qt::ControlModifier);
             }),
            when([&] { return view->frames_captured >= 10; },
                [&] { QTest::keyClick(w->tool_f_name, Qt::Key_E, Qt::ControlModifier); }),
            when([&] { return view->mode == capturewindow::kIdle && !w->busy; },
                [&] { w->tool_s_prevover->click(); })});
    EXPECT_TRUE(ran);
    EXPECT_EQ(w->tool_f_name->selectedText(), QString()) << "nothing selected by the keys";
    EXPECT_GE(videoHashes(fileIn(home, "typed0000.avi")).size(), 10u);
    rig.window->close();
}

// A camcorder whose tape stands at its end sends nothing at the start: the
// window stays open with the preview off and says so; Play on the transport
// bar, then Preview, and a capture works.
TEST(CaptureWindow, NoDataAtTheStartLeavesTheWindowOpenForPlayAndPreview)
{
    ScratchHome home;
    ExitRecorder exits;
    velmora::camsim::CamSim sim(tapeOptions(CAPTURE_PAL_TAPE));
    ASSERT_EQ(sim.command("forward"), "ok");  // winds to the end of the tape
    ASSERT_TRUE(sim.waitFor(
        [](const velmora::camsim::State &s) { return s.transport == "stopped"; }, 10000));
    QPointer<t_cap_window> w = new t_cap_window(nullptr, nullptr);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->show();
    QApplication::processEvents();
    EXPECT_TRUE(exits.statuses.empty());
    capturewindow *view = w->captureView();
    EXPECT_EQ(view->mode, capturewindow::kStopped);
    EXPECT_FALSE(view->isGrabbing());
    EXPECT_FALSE(w->tool_s_prevover->isChecked());
    EXPECT_EQ(w->statusBar()->currentMessage(),
        "DV-Device not responding: start the tape with Play on the transport bar, then switch the "
        "preview on.");

    // As the user would: Rewind, then Play, on the transport tool bar.
    DVPlayerToolbar *bar = w->transportToolbar();
    ASSERT_NE(bar, nullptr);
    QAction *rewind = nullptr;
    for (QAction *action : bar->windGroup->actions()) {
        rewind = action->text() == "Rewind" ? action : rewind;
    }
    ASSERT_TRUE(rewind && rewind->isEnabled());
    rewind->trigger();
    ASSERT_TRUE(sim.waitFor(
        [](const velmora::camsim::State &s) { return s.transport == "stopped"; }, 10000));
    const auto play = bar->playGroup->actions();
    ASSERT_FALSE(play.isEmpty());
    ASSERT_TRUE(play.first()->isEnabled());
    play.first()->trigger();
    ASSERT_TRUE(sim.waitFor(
        [](const velmora::camsim::State &s) { return s.transport == "playing"; }, 10000));
    const bool ran = runWithPreview(w,
        {when([&] { return grabbingIdle(view); }, [&] { w->tool_c_vid->click(); }),
            when([&] { return view->frames_captured >= 10; }, [&] { w->tool_c_stop->click(); }),
            when([&] { return view->mode == capturewindow::kIdle && !w->busy; },
                [&] { w->tool_s_prevover->click(); })});
    EXPECT_TRUE(ran);
    EXPECT_GE(videoHashes(fileIn(home, "capture0000.avi")).size(), 10u);
    EXPECT_TRUE(exits.statuses.empty());
    delete w.data();
    QApplication::processEvents();
}

struct CloseCase {
    const char *name;
    void (*close)(t_cap_window *);
};

void PrintTo(const CloseCase &c, std::ostream *out)
{
    *out << c.name;
}

class CloseDuringCapture : public ::testing::TestWithParam<CloseCase> { };

// Quit and the window manager's close are refused while a take runs; the
// take goes on and its file is complete. Ctrl+E stops it (the window's key,
// not the transport's Fast rewind), Ctrl+B takes a still (not Frame back),
// and then the close ends the program.
TEST_P(CloseDuringCapture, IsRefusedAndWorksAfterTheTakeStopped)
{
    ScratchHome home;
    ExitRecorder exits;
    Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    activate(w);
    const CloseCase c = GetParam();
    int framesAtClose = 0;
    const bool ran = runWithPreview(w,
        {when([&] { return grabbingIdle(view); }, [&] { pressKey(w, Qt::Key_A); }),
            when([&] { return view->frames_captured >= 10; },
                [&] {
                    framesAtClose = view->frames_captured;
                    c.close(w);
                    EXPECT_FALSE(w->closing);
                }),
            when([&] { return view->frames_captured >= framesAtClose + 10; },
                [&] {
                    EXPECT_EQ(view->mode, capturewindow::kCapturing);
                    EXPECT_TRUE(exits.statuses.empty());
                    pressKey(w, Qt::Key_E);
                }),
            when([&] { return view->mode == capturewindow::kIdle && !w->busy; },
                [&] { pressKey(w, Qt::Key_B); }),
            when([&] { return !w->busy && !w->cap_fr_active; },
                [&] {
                    EXPECT_EQ(rig.sim.state().transport, "playing");
                    c.close(w);
                })});
    EXPECT_TRUE(ran);
    EXPECT_EQ(exits.statuses, std::vector<int>({0}));
    const std::string take = fileIn(home, "capture0000.avi");
    std::string messages;
    EXPECT_TRUE(readsCleanly(take, &messages)) << messages;
    EXPECT_GE(videoHashes(take).size(), 20u);
    EXPECT_TRUE(QFile::exists(home.path() + "/capture0001.bmp"));
    // The settings written at the end hold the next free name.
    EXPECT_NE(home.settingsText().find("SAVEPATH=" + fileIn(home, "capture0002") + "\n"),
        std::string::npos)
        << home.settingsText();
}

INSTANTIATE_TEST_SUITE_P(Closes, CloseDuringCapture,
    ::testing::Values(CloseCase {"Quit", [](t_cap_window *w) { w->menuItem(6)->trigger(); }},
        CloseCase {"WindowManager", [](t_cap_window *w) { static_cast<QWidget *>(w)->close(); }}),
    [](const auto &info) { return std::string(info.param.name); });

// A toggle button or the Preview entry chosen while the window is busy
// shows the state the program is in again.
TEST(CaptureWindow, IgnoredTogglesShowTheRealStateAgain)
{
    ScratchHome home;
    Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    const bool ran = runWithPreview(w,
        {when([&] { return grabbingIdle(view); }, [&] { w->tool_c_vid->click(); }),
            when([&] { return view->mode == capturewindow::kCapturing; },
                [&] {
                    w->tool_c_vid->click();  // busy: the take goes on
                    EXPECT_TRUE(w->tool_c_vid->isChecked());
                    w->tool_c_fr->click();
                    EXPECT_FALSE(w->tool_c_fr->isChecked());
                    w->menuItem(31)->trigger();
                    EXPECT_TRUE(w->menuItem(31)->isChecked());
                    EXPECT_TRUE(w->tool_s_prevover->isChecked());
                    // The take keeps its AVI type, and the menu says so.
                    const QList<QAction *> types = view->aviTypeMenu()->actions();
                    ASSERT_EQ(types.size(), 2);
                    types[0]->trigger();
                    EXPECT_FALSE(types[0]->isChecked());
                    EXPECT_TRUE(types[1]->isChecked());
                    EXPECT_EQ(view->avi_type, 2);
                    w->tool_c_stop->click();
                }),
            when([&] { return view->mode == capturewindow::kIdle && !w->busy; },
                [&] {
                    EXPECT_FALSE(w->tool_c_vid->isChecked());
                    w->tool_c_fr->click();
                    // The still is pending: the preview cannot stop now.
                    w->tool_s_prevover->click();
                    EXPECT_TRUE(w->tool_s_prevover->isChecked());
                    EXPECT_TRUE(w->menuItem(31)->isChecked());
                    EXPECT_TRUE(w->tool_c_fr->isChecked());
                }),
            when([&] { return !w->busy; }, [&] { EXPECT_FALSE(w->tool_c_fr->isChecked()); }),
            when([] { return true; }, [&] { w->tool_s_prevover->click(); })});
    EXPECT_TRUE(ran);
    EXPECT_EQ(view->mode, capturewindow::kStopped);
    EXPECT_FALSE(w->tool_s_prevover->isChecked());
    EXPECT_FALSE(w->menuItem(31)->isChecked());
}

// Every line under the picture, the picture and its frame, and the result
// in the status bar are shown whole, at the smallest, the usual and the
// largest preview width.
TEST(CaptureWindow, TheWindowFitsWhatItShows)
{
    ScratchHome home;
    Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    auto linesFit = [](const QLabel *label) {
        const QFontMetrics metrics(label->font());
        const QStringList lines = label->text().split(QLatin1Char('\n'));
        bool fit = lines.size() * metrics.lineSpacing() <= label->contentsRect().height();
        for (const QString &line : lines) {
            fit = fit && metrics.horizontalAdvance(line) <= label->contentsRect().width();
        }
        return fit;
    };
    auto wholeInside = [](const QWidget *inner) {
        return inner->parentWidget()->rect().contains(inner->geometry());
    };
    auto checkLayout = [&](int pictureWidth, const char *when) {
        const QLabel *status = view->statusLabel();
        EXPECT_TRUE(linesFit(status))
            << when << " " << pictureWidth << ": " << status->text().toStdString();
        EXPECT_TRUE(wholeInside(status)) << when << " " << pictureWidth;
        EXPECT_TRUE(wholeInside(view)) << when << " " << pictureWidth;
        EXPECT_TRUE(wholeInside(w->frameWidget())) << when << " " << pictureWidth;
        EXPECT_EQ(view->previewImage().width(), pictureWidth) << when;
        EXPECT_LE(view->previewImage().height(), status->y()) << when;
    };
    for (const int pictureWidth : {80, 160, 360}) {
        QString result;
        const bool ran = runWithPreview(w,
            {when([&] { return grabbingIdle(view); },
                 [&] {
                     view->newWindowSize(pictureWidth);  // as the frame's border does
                     w->tool_c_vid->click();
                 }),
                when(
                    [&] {
                        return view->mode == capturewindow::kCapturing &&
                            view->frames_captured >= 30;
                    },
                    [&] {
                        checkLayout(pictureWidth, "capturing");
                        w->tool_c_stop->click();
                    }),
                when([&] { return view->mode == capturewindow::kIdle && !w->busy; },
                    [&] {
                        checkLayout(pictureWidth, "after the take");
                        result = w->statusBar()->currentMessage();
                        w->tool_s_prevover->click();
                    })});
        ASSERT_TRUE(ran) << pictureWidth;
        EXPECT_TRUE(result.contains(QStringLiteral("Written: "))) << result.toStdString();
        const QFontMetrics metrics(w->statusBar()->font());
        EXPECT_LE(metrics.horizontalAdvance(result), w->statusBar()->width())
            << result.toStdString();
    }
    rig.window->close();
}

// The first stream header's type in an AVI file ("iavs" for type 1, "vids"
// for type 2): the four bytes after the first "strh" chunk's size.
std::string firstStreamType(const std::string &file)
{
    QFile avi(QString::fromStdString(file));
    if (!avi.open(QIODevice::ReadOnly)) {
        return "unreadable";
    }
    const QByteArray head = avi.read(4096);
    const qsizetype at = head.indexOf("strh");
    return at < 0 || at + 12 > head.size() ? "none" : head.mid(at + 8, 4).toStdString();
}

// The AVI type comes from the settings and from the Settings menu, holds
// for the next take and is written back.
TEST(CaptureWindow, AviTypeFromTheSettingsAndTheMenu)
{
    ScratchHome home(ScratchHome::Keys {{"AVITYPE", "1"}});
    ExitRecorder exits;
    Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    const QList<QAction *> types = view->aviTypeMenu()->actions();
    ASSERT_EQ(types.size(), 2);
    EXPECT_TRUE(types[0]->isChecked());
    EXPECT_FALSE(types[1]->isChecked());
    auto takeOf = [&](int frames) {
        return std::vector<Script::Step> {
            when([&] { return grabbingIdle(view) && !w->busy; }, [&] { w->tool_c_vid->click(); }),
            when(
                [&, frames] {
                    return view->mode == capturewindow::kCapturing &&
                        view->frames_captured >= frames;
                },
                [&] { w->tool_c_stop->click(); })};
    };
    std::vector<Script::Step> steps = takeOf(10);
    steps.push_back(when([&] { return grabbingIdle(view) && !w->busy; },
        [&] {
            types[1]->trigger();
            EXPECT_TRUE(types[1]->isChecked());
            EXPECT_FALSE(types[0]->isChecked());
        }));
    for (Script::Step &step : takeOf(10)) {
        steps.push_back(std::move(step));
    }
    steps.push_back(
        when([&] { return grabbingIdle(view) && !w->busy; }, [&] { w->tool_s_prevover->click(); }));
    EXPECT_TRUE(runWithPreview(w, steps));
    for (const auto &[name, type] :
        {std::pair {"capture0000.avi", "iavs"}, std::pair {"capture0001.avi", "vids"}}) {
        const std::string take = fileIn(home, name);
        EXPECT_EQ(firstStreamType(take), type) << name;
        std::string messages;
        EXPECT_TRUE(readsCleanly(take, &messages)) << name << ": " << messages;
    }
    w->menuItem(6)->trigger();  // Quit writes the settings
    EXPECT_NE(home.settingsText().find("AVITYPE=2"), std::string::npos) << home.settingsText();
}

// ---- help and German ---------------------------------------------------------

TEST(CaptureWindow, F1OpensTheOverviewPageAndTheViewerEndsWithTheProgram)
{
    ScratchHome home;
    ExitRecorder exits;
    const QString stage = home.path() + "/opt/";
    QDir().mkpath(stage);
    ASSERT_TRUE(QFile::copy(FAKE_VMHELP, stage + "vmhelp"));
    const QString log = home.path() + "/viewer.log";
    qputenv("FAKE_VMHELP_LOG", QFile::encodeName(log));
    setHelpInstallDir(stage);
    setupHelpIds();
    {
        Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
        activate(rig.window);
        pressKey(rig.window, Qt::Key_F1, Qt::NoModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(log); }, 5000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QFile file(log);
                return file.open(QIODevice::ReadOnly) &&
                    file.readAll().contains("doc/english/vm_enoverview_of_the_capture_window.htm");
            },
            5000));
        const int viewer = HelpBrowserPID;
        EXPECT_GT(viewer, 0);
        rig.window->close();
        EXPECT_EQ(exits.statuses, std::vector<int>({0}));
        EXPECT_EQ(::kill(viewer, 0), -1);  // killed and reaped
    }
    setHelpInstallDir(QStringLiteral(VELMORA_INSTALL_DIR));
}

TEST(CaptureWindow, LanguageTwoWithTheCatalogueInstalledGivesGermanTexts)
{
    ScratchHome home(ScratchHome::Keys {{"LANGUAGE", "2"}});
    const QString stage = home.path() + "/opt/";
    QDir().mkpath(stage);
    ASSERT_TRUE(QFile::copy(VMCAP_QM_DIR "/vmcap_de.qm", stage + "vmcap_de.qm"));
    setHelpInstallDir(stage);
    {
        Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
        t_cap_window *w = rig.window;
        EXPECT_EQ(titles(w->menuBar()->actions()),
            QStringList({"&Datei", "&Quelle", "&Aufnahme", "&Einstellungen", "&Hilfe"}));
        EXPECT_EQ(w->menuItem(6)->text(), "&Beenden");
        EXPECT_EQ(w->tool_s_prevover->text(), "Vorschau");
        EXPECT_EQ(w->windowTitle(), "Ostrell DV-Aufnahme");
        EXPECT_EQ(
            titles(rig.view->languageMenu()->actions()), QStringList({"Englisch", "Deutsch"}));
        // The transport tool bar, built before the catalogue, stays English.
        const auto playActions = w->transportToolbar()->playGroup->actions();
        ASSERT_FALSE(playActions.isEmpty());
        EXPECT_EQ(playActions.first()->text(), "Playback video");
        // Help pages follow the language.
        EXPECT_TRUE(helpPagePath(1).contains("/doc/german/"));
    }
    setHelpInstallDir(QStringLiteral(VELMORA_INSTALL_DIR));
}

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
