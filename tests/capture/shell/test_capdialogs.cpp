// The capture settings dialogs run modally as the main window runs them,
// driven through their widgets, against a controller that records every call
// they make; their help key against a stand-in viewer.
#include "capture/shell/helplauncher.h"
#include "capture/shell/t_cap_au_fmt_dialog.h"
#include "capture/shell/t_cap_controller_linux.h"
#include "capture/shell/t_cap_vid_other_dialog.h"
#include "capture/view/capturewindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

// Each test here builds a dialog over a recording controller, feeds it starting values, works its
// widgets and compares the calls that come back with an exact list. The fixture first redirects
// HOME, then builds the view, then the controller on that view. `run` supplies the modal loop: it
// queues the test's actions, enters `exec` and pushes the parameters after acceptance. The help
// tests add a temporary install directory holding a fake viewer, and learn what it was asked for
// by reading its log file. Googletest finds this printer by argument lookup, so a failed
// comparison shows QString values as readable text.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Polls `done` every 20 ms for up to a minute and returns false on timeout. It sleeps without
// running the Qt event loop, so it suits conditions another process brings about, such as lines
// appearing in the viewer's log, and not ones that need a Qt event delivered here.
bool waitUntil(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition is tested before the deadline, so one that already holds returns at once, and
    // one that came true during the last sleep still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The stand-in viewer's log lines that start with `prefix`, without it.
QStringList linesStartingWith(const QString &path, const QString &prefix)
{
    QFile file(path);
    QStringList found;
    // A log that does not exist yet reads as no lines, which lets callers poll before the viewer
    // has written anything.
    if (!file.open(QIODevice::ReadOnly))
        return found;
    // A final newline leaves an empty last piece after the split; the prefix test drops it.
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(prefix))
            found << line.mid(prefix.size());
    return found;
}

// Creates the one QApplication on the first call and returns the same object afterwards. Widgets
// cannot be constructed before it exists, so ScratchHome calls this before the fixture builds its
// view.
QApplication &application()
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these must
    // be static and not locals of the first call.
    static int argc = 1;
    static char name[] = "test_capdialogs";
    static char *argv[] = {name, nullptr};
    // Never destroyed: the toolkit's input devices must not outlive it at exit.
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

// Keeps the values itself and writes down every call the dialogs make, in
// order. The audio and synchronisation switches can be made to answer true,
// which the controller of this platform never does.
class RecordingController : public t_cap_controller_linux {
public:
    explicit RecordingController(capturewindow *view) : t_cap_controller_linux(view) { }

    // The setters note the call first and then store the value, so a dialog opened later reads
    // back what an earlier one pushed.
    void set_max_fr(unsigned long v) override { record("set_max_fr", v), maxFrames = v; }
    unsigned long max_fr() override { return maxFrames; }
    void show_preview(bool on) override { record("show_preview", on), preview = on; }
    bool is_showing_preview() override { return preview; }
    // Only noted, not stored: `is_au_cap` keeps answering from `auCap`, whatever a dialog pushes.
    // `enable_av_sync` and `avSync` work the same way.
    void enable_au_cap(bool on) override { record("enable_au_cap", on); }
    bool is_au_cap() override { return auCap.value_or(false); }
    void enable_av_sync(bool on) override { record("enable_av_sync", on); }
    bool is_av_sync() override { return avSync.value_or(false); }
    void set_au_rate(unsigned long v) override { record("set_au_rate", v), rate = v; }
    unsigned long au_rate() override { return rate; }
    void set_au_sample(unsigned long v) override { record("set_au_sample", v), bits = v; }
    unsigned long au_sample() override { return bits; }
    void set_au_channels(unsigned long v) override { record("set_au_channels", v), channels = v; }
    unsigned long au_channels() override { return channels; }

    // Sets values as the program would before a dialog opens, unrecorded.
    void given(unsigned long r, unsigned long b, unsigned long c)
    {
        // The fields are written directly and not through the setters, so `calls` holds only what
        // the dialogs did.
        rate = r, bits = b, channels = c;
    }
    void given(unsigned long m, bool p) { maxFrames = m, preview = p; }

    // Calls in order of arrival, as text such as "set_au_rate(8000)". Tests clear it before the
    // part they measure, because it keeps growing for the life of the fixture.
    QStringList calls;
    // Left unset, both switches answer false through `value_or`; a test assigns true to imitate a
    // driver that has them.
    std::optional<bool> auCap, avSync;

private:
    // Overloaded with the bool version below, so the argument's type picks the format: numbers
    // appear in decimal, switches as "true" or "false".
    void record(const char *name, unsigned long v)
    {
        calls << QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(v);
    }
    void record(const char *name, bool on)
    {
        calls << QStringLiteral("%1(%2)").arg(
            QLatin1String(name), on ? QStringLiteral("true") : QStringLiteral("false"));
    }
    unsigned long maxFrames = 0, rate = 0, bits = 0, channels = 0;
    bool preview = true;
};

// Searches the whole tree below `parent` by type and object name, and returns null when nothing
// matches. The name is therefore only looked up within the dialog passed in.
template <typename T> T *child(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

QStringList itemsOf(QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// Runs the dialog modally, as the window does, doing `inside` once it is up;
// on acceptance push_params follows, as the window's protocol has it.
template <typename Dialog> int run(Dialog &dialog, const std::function<void()> &inside)
{
    bool ran = false;
    // Queued before `exec` because `exec` blocks; the zero timer fires once the dialog's own event
    // loop is running. With the dialog as context, the call is dropped if the dialog is destroyed
    // first. Capturing by reference is sound because `run` does not return before `exec` does.
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
        ran = true;
        inside();
        // A failed check inside must not leave the dialog waiting for a user.
        if (::testing::Test::HasFatalFailure() && dialog.isVisible())
            dialog.reject();
    });
    // Returns only when something closes the dialog, so `inside` has to end by accepting or
    // rejecting it. A fatal failure is handled above, but an `inside` that simply forgets to close
    // would hang the test.
    const int result = dialog.exec();
    // Guards against a dialog that closed before the timer fired, in which case none of the checks
    // in `inside` would have run.
    EXPECT_TRUE(ran);
    // A rejected dialog is not pushed, so an empty call list after Cancel shows that the widgets
    // wrote nothing on their own. After Ok, the exact lists in the tests also show that nothing
    // was written twice.
    if (result == QDialog::Accepted)
        dialog.push_params();
    return result;
}

// Chooses an item as a user does: opening the list, moving to the item by
// keys and taking it with Return.
void choose(QComboBox *box, const QString &text)
{
    // The match is exact and case-sensitive, so the trailing space in the rate texts, as in
    // "32000Hz ", is part of what callers must pass.
    const int target = box->findText(text);
    // Without this check a missing text would give -1 and the second loop below would wait for an
    // index that Up cannot reach. A failure here leaves only this function; `run` then sees the
    // fatal failure and rejects the dialog.
    ASSERT_GE(target, 0) << text.toStdString();
    box->setFocus();
    // One of the two loops does the work, depending on where the item lies. From "22050Hz " at
    // index 4 to "32000Hz " at index 2, the first is skipped and the second presses Up twice.
    while (box->currentIndex() < target)
        QTest::keyClick(box, Qt::Key_Down);
    while (box->currentIndex() > target)
        QTest::keyClick(box, Qt::Key_Up);
    ASSERT_EQ(box->currentText(), text);
}

// Points HOME at a directory of its own while it lives, so that the capture
// view reads and writes no real settings.
struct ScratchHome {
    ScratchHome() : previous(qgetenv("HOME"))
    {
        // The application has to exist before the fixture's next member, a widget, is constructed.
        application();
        qputenv("HOME", QFile::encodeName(dir.path()));
    }
    ~ScratchHome() { qputenv("HOME", previous); }
    QTemporaryDir dir;
    QByteArray previous;
};

// The controller keeps its values in a capture view, as in the program.
class Dialogs : public ::testing::Test {
protected:
    // Declaration order matters: HOME is redirected before the view is built, and the view exists
    // before the controller that takes its address. Destruction runs backwards, so HOME is
    // restored only after both are gone.
    ScratchHome home;
    capturewindow view {nullptr, "capwindow"};
    RecordingController controller {&view};
};

// ---- audio format -------------------------------------------------------

TEST_F(Dialogs, AudioDialogIsBuiltAsDescribed)
{
    t_cap_au_fmt_dialog dialog(nullptr, &controller);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("cap_au"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Capture Audio Format"));
    EXPECT_TRUE(dialog.isModal());
    // `value(0)` yields an invalid size when the icon is missing, so the check fails instead of
    // reading past an empty list.
    EXPECT_EQ(dialog.windowIcon().availableSizes().value(0), QSize(16, 16));

    auto *rate = child<QComboBox>(&dialog, "cap_au_rate");
    auto *size = child<QComboBox>(&dialog, "cap_au_size");
    auto *channels = child<QComboBox>(&dialog, "cap_au_channels");
    ASSERT_TRUE(rate && size && channels);
    EXPECT_EQ(itemsOf(rate),
        (QStringList {"48000Hz ", "44100Hz ", "32000Hz ", "24000Hz ", "22050Hz ", "16000Hz ",
            "12000Hz ", "11025Hz ", "8000Hz "}));
    EXPECT_EQ(itemsOf(size), (QStringList {"16bit", "8bit"}));
    EXPECT_EQ(itemsOf(channels), (QStringList {"Stereo", "Mono"}));

    auto *grid = child<QGridLayout>(&dialog, "cap_au_items");
    ASSERT_TRUE(grid);
    // Each row pairs a label with the control beside it. The loop takes the row number as the grid
    // row, so the order of the entries is part of the check.
    const struct {
        const char *label;
        QComboBox *control;
    } rows[] = {{"Sampling Rate", rate}, {"Sample size", size}, {"Channels", channels}};
    for (int row = 0; row < 3; ++row) {
        ASSERT_TRUE(grid->itemAtPosition(row, 0)) << row;
        auto *label = qobject_cast<QLabel *>(grid->itemAtPosition(row, 0)->widget());
        ASSERT_TRUE(label) << row;
        EXPECT_EQ(label->text(), QLatin1String(rows[row].label));
        // The buddy is the widget a label's mnemonic moves the focus to, so a label tied to the
        // wrong box would misdirect keyboard users.
        EXPECT_EQ(label->buddy(), rows[row].control);
        EXPECT_EQ(grid->itemAtPosition(row, 1)->widget(), rows[row].control);
    }
    EXPECT_TRUE(child<QVBoxLayout>(&dialog, "cap_au_main"));
    EXPECT_TRUE(child<QHBoxLayout>(&dialog, "cap_au_btn"));
    EXPECT_EQ(child<QPushButton>(&dialog, "cap_au_ok")->text(), QStringLiteral("&Ok"));
    EXPECT_EQ(child<QPushButton>(&dialog, "cap_au_cancel")->text(), QStringLiteral("&Cancel"));
    EXPECT_EQ(dialog.findChildren<QPushButton *>().size(), 2);  // no Help button
    auto *accel = child<QShortcut>(&dialog, "cap_au_fmt_accel");
    ASSERT_TRUE(accel);
    EXPECT_EQ(accel->key(), QKeySequence(Qt::Key_F1));
}

TEST_F(Dialogs, AudioDialogShowsTheControllersValuesAndHandsThemBackInOrder)
{
    // Values the boxes do not offer fall back to their first item, and Ok then writes that item
    // back. A rate of 96000 shows as "48000Hz " and is pushed as 48000; 12 bits become 16, 6
    // channels become 2, and all zeros give 48000, 16 and 2.
    const struct {
        unsigned long rate, bits, channels;
        const char *rateText, *sizeText, *channelsText, *pushed;
    } cases[] = {
        {22050, 16, 1, "22050Hz ", "16bit", "Mono",
            "set_au_rate(22050) set_au_sample(16) set_au_channels(1)"},
        {96000, 16, 2, "48000Hz ", "16bit", "Stereo",
            "set_au_rate(48000) set_au_sample(16) set_au_channels(2)"},
        {44100, 8, 2, "44100Hz ", "8bit", "Stereo",
            "set_au_rate(44100) set_au_sample(8) set_au_channels(2)"},
        {8000, 12, 6, "8000Hz ", "16bit", "Stereo",
            "set_au_rate(8000) set_au_sample(16) set_au_channels(2)"},
        {11025, 8, 1, "11025Hz ", "8bit", "Mono",
            "set_au_rate(11025) set_au_sample(8) set_au_channels(1)"},
        {0, 0, 0, "48000Hz ", "16bit", "Stereo",
            "set_au_rate(48000) set_au_sample(16) set_au_channels(2)"},
    };
    for (const auto &c : cases) {
        // Adds the case's starting rate to any failure message, since all cases share the same
        // checks.
        SCOPED_TRACE(c.rate);
        controller.given(c.rate, c.bits, c.channels);
        // Drops the pushes of the previous case; the dialog is constructed after this, so calls
        // made while it reads its values would show.
        controller.calls.clear();
        t_cap_au_fmt_dialog dialog(nullptr, &controller);
        EXPECT_EQ(
            child<QComboBox>(&dialog, "cap_au_rate")->currentText(), QLatin1String(c.rateText));
        EXPECT_EQ(
            child<QComboBox>(&dialog, "cap_au_size")->currentText(), QLatin1String(c.sizeText));
        EXPECT_EQ(child<QComboBox>(&dialog, "cap_au_channels")->currentText(),
            QLatin1String(c.channelsText));
        EXPECT_TRUE(controller.calls.isEmpty());  // reading changes nothing

        EXPECT_EQ(run(dialog, [&] { child<QPushButton>(&dialog, "cap_au_ok")->click(); }),
            QDialog::Accepted);
        EXPECT_EQ(controller.calls.join(QLatin1Char(' ')), QLatin1String(c.pushed));
    }
}

TEST_F(Dialogs, AudioDialogCancelChangesNothingOkTakesTheChoices)
{
    // The starting values differ from what both parts choose, so an unwanted write or a lost
    // choice cannot go unnoticed.
    controller.given(22050, 16, 1);
    controller.calls.clear();
    {
        t_cap_au_fmt_dialog dialog(nullptr, &controller);
        EXPECT_EQ(run(dialog,
                      [&] {
                          choose(child<QComboBox>(&dialog, "cap_au_rate"), "32000Hz ");
                          choose(child<QComboBox>(&dialog, "cap_au_channels"), "Stereo");
                          QTest::mouseClick(
                              child<QPushButton>(&dialog, "cap_au_cancel"), Qt::LeftButton);
                      }),
            QDialog::Rejected);
        EXPECT_TRUE(controller.calls.isEmpty());
    }
    {
        t_cap_au_fmt_dialog dialog(nullptr, &controller);
        // A second dialog reads the controller afresh, and so shows 22050 again, not the 32000
        // chosen before Cancel.
        EXPECT_EQ(child<QComboBox>(&dialog, "cap_au_rate")->currentText(), "22050Hz ");
        EXPECT_EQ(run(dialog,
                      [&] {
                          choose(child<QComboBox>(&dialog, "cap_au_rate"), "8000Hz ");
                          choose(child<QComboBox>(&dialog, "cap_au_size"), "8bit");
                          choose(child<QComboBox>(&dialog, "cap_au_channels"), "Stereo");
                          QTest::mouseClick(
                              child<QPushButton>(&dialog, "cap_au_ok"), Qt::LeftButton);
                      }),
            QDialog::Accepted);
        EXPECT_EQ(controller.calls,
            (QStringList {"set_au_rate(8000)", "set_au_sample(8)", "set_au_channels(2)"}));
    }
    // The values are also read back through the getters, as the next dialog would read them.
    EXPECT_EQ(controller.au_rate(), 8000u);
    EXPECT_EQ(controller.au_sample(), 8u);
    EXPECT_EQ(controller.au_channels(), 2u);
}

// ---- video settings -----------------------------------------------------

TEST_F(Dialogs, VideoDialogIsBuiltAsDescribed)
{
    // The frame limit lies inside the spin box's range of 0 to 1000000, so no clamping is involved
    // here.
    controller.given(324000, true);
    t_cap_vid_other_dialog dialog(nullptr, &controller);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("cap_vid"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Capture Video Settings"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.windowIcon().availableSizes().value(0), QSize(16, 16));

    auto *maxFrames = child<QSpinBox>(&dialog, "cap_vid_max_fr");
    // The synchronisation box carries the same object name as the sample size box of the audio
    // dialog. The lookup works because it starts from this dialog.
    auto *sync = child<QComboBox>(&dialog, "cap_au_size");
    // The audio and preview boxes share one object name, so only their order among the dialog's
    // children tells them apart: audio first, preview second. Creating them in another order would
    // swap them in these tests.
    const QList<QComboBox *> voAv =
        dialog.findChildren<QComboBox *>(QStringLiteral("cap_vid_vo_av"));
    ASSERT_TRUE(maxFrames && sync);
    ASSERT_EQ(voAv.size(), 2);
    QComboBox *audio = voAv.at(0), *preview = voAv.at(1);
    EXPECT_EQ(maxFrames->minimum(), 0);
    EXPECT_EQ(maxFrames->maximum(), 1000000);
    EXPECT_EQ(maxFrames->singleStep(), 1000);
    EXPECT_EQ(itemsOf(sync), QStringList {"Separate Streams"});
    EXPECT_FALSE(sync->isEnabled());
    EXPECT_EQ(itemsOf(audio), (QStringList {"Capture Video Only", "Capture Audio+Video"}));
    EXPECT_EQ(itemsOf(preview), (QStringList {"Show Preview", "Don't show Preview"}));

    // Only the preview row is in the grid, at row 3; the other rows exist
    // with their labels but stay hidden.
    auto *grid = child<QGridLayout>(&dialog, "cap_vid_items");
    ASSERT_TRUE(grid);
    ASSERT_TRUE(grid->itemAtPosition(3, 0));
    auto *previewLabel = qobject_cast<QLabel *>(grid->itemAtPosition(3, 0)->widget());
    ASSERT_TRUE(previewLabel);
    EXPECT_EQ(previewLabel->text(), QStringLiteral("Preview while Capturing"));
    EXPECT_EQ(previewLabel->buddy(), preview);
    EXPECT_EQ(grid->itemAtPosition(3, 1)->widget(), preview);
    // One label and one box: this is what proves that the other three rows were not added to the
    // grid.
    EXPECT_EQ(grid->count(), 2);
    // The doubled ampersand is the raw label text; Qt draws it as a single one, where a lone
    // ampersand would mark a shortcut letter.
    const struct {
        const char *label;
        QWidget *control;
    } unplaced[] = {{"Max. Frames", maxFrames}, {"Syncronize Audio && Video", sync},
        {"Audio Capturing", audio}};
    for (const auto &row : unplaced) {
        QLabel *label = nullptr;
        // These labels have no grid position to be found by, so they are searched for by text.
        for (QLabel *candidate : dialog.findChildren<QLabel *>())
            if (candidate->text() == QLatin1String(row.label))
                label = candidate;
        ASSERT_TRUE(label) << row.label;
        EXPECT_EQ(label->buddy(), row.control);
        EXPECT_TRUE(label->isHidden());
        EXPECT_TRUE(row.control->isHidden());
    }

    auto *ok = child<QPushButton>(&dialog, "cap_vid_ok");
    auto *cancel = child<QPushButton>(&dialog, "cap_vid_cancel");
    auto *help = child<QPushButton>(&dialog, "cap_vid_help");
    ASSERT_TRUE(ok && cancel && help);
    EXPECT_EQ(ok->text(), QStringLiteral("&Ok"));
    EXPECT_EQ(cancel->text(), QStringLiteral("&Cancel"));
    EXPECT_EQ(help->text(), QStringLiteral("&Help"));
    // Compared with the button's own size hint because the hint varies with style and font; the
    // button must be 20 pixels wider than that.
    EXPECT_EQ(help->minimumWidth(), help->sizeHint().width() + 20);
    auto *buttons = child<QHBoxLayout>(&dialog, "cap_vid_btn");
    ASSERT_TRUE(buttons);
    EXPECT_EQ(buttons->indexOf(ok), 0);
    EXPECT_EQ(buttons->indexOf(cancel), 1);
    EXPECT_EQ(buttons->indexOf(help), 2);
    EXPECT_TRUE(child<QVBoxLayout>(&dialog, "cap_vid_main"));
    auto *accel = child<QShortcut>(&dialog, "cap_vid_other_accel");
    ASSERT_TRUE(accel);
    EXPECT_EQ(accel->key(), QKeySequence(Qt::Key_F1));

    // On screen: the preview row and the buttons, nothing of the hidden rows.
    dialog.show();
    EXPECT_TRUE(preview->isVisible());
    EXPECT_FALSE(maxFrames->isVisible());
    // The height must hold at least the preview row and the buttons, which catches a layout that
    // collapsed around its hidden rows.
    EXPECT_GE(dialog.height(), preview->height() + ok->height());
}

TEST_F(Dialogs, VideoDialogPreviewChoiceReachesTheControllerOnlyOnOk)
{
    controller.given(324000, true);
    controller.calls.clear();
    // Takes the second of the two boxes that share this name. It is looked up anew for each
    // dialog, since every block below builds its own.
    auto previewBox = [](QDialog &d) {
        return d.findChildren<QComboBox *>(QStringLiteral("cap_vid_vo_av")).at(1);
    };
    {
        // "Ok" without changes hands everything back as it was.
        t_cap_vid_other_dialog dialog(nullptr, &controller);
        EXPECT_EQ(previewBox(dialog)->currentText(), QStringLiteral("Show Preview"));
        EXPECT_EQ(child<QSpinBox>(&dialog, "cap_vid_max_fr")->value(), 324000);
        EXPECT_EQ(run(dialog, [&] { child<QPushButton>(&dialog, "cap_vid_ok")->click(); }),
            QDialog::Accepted);
        // The order is part of the expectation: frame limit, synchronisation, audio capture,
        // preview. The hidden rows are pushed too, so their values must survive an Ok unchanged.
        EXPECT_EQ(controller.calls,
            (QStringList {"set_max_fr(324000)", "enable_av_sync(false)", "enable_au_cap(false)",
                "show_preview(true)"}));
    }
    controller.calls.clear();
    {
        t_cap_vid_other_dialog dialog(nullptr, &controller);
        EXPECT_EQ(run(dialog,
                      [&] {
                          choose(previewBox(dialog), "Don't show Preview");
                          // Escape is QDialog's built-in way to reject, so this covers leaving
                          // without the Cancel button.
                          QTest::keyClick(&dialog, Qt::Key_Escape);
                      }),
            QDialog::Rejected);
        EXPECT_TRUE(controller.calls.isEmpty());
        EXPECT_TRUE(controller.is_showing_preview());
    }
    {
        t_cap_vid_other_dialog dialog(nullptr, &controller);
        EXPECT_EQ(run(dialog,
                      [&] {
                          choose(previewBox(dialog), "Don't show Preview");
                          QTest::mouseClick(
                              child<QPushButton>(&dialog, "cap_vid_ok"), Qt::LeftButton);
                      }),
            QDialog::Accepted);
        // Only the last call is compared, because the preview is pushed last and the others were
        // checked in the first block.
        EXPECT_EQ(controller.calls.last(), QStringLiteral("show_preview(false)"));
        EXPECT_FALSE(controller.is_showing_preview());
    }
    {
        // Off shows as "Don't show Preview" the next time.
        t_cap_vid_other_dialog dialog(nullptr, &controller);
        EXPECT_EQ(previewBox(dialog)->currentText(), QStringLiteral("Don't show Preview"));
    }
}

TEST_F(Dialogs, VideoDialogReadsTheOtherValuesByTheirRules)
{
    // A driver that captures audio and synchronises: the audio row shows it,
    // the one-item synchronisation box keeps its only item.
    controller.given(5000000, false);
    controller.auCap = true;
    controller.avSync = true;
    controller.calls.clear();
    t_cap_vid_other_dialog dialog(nullptr, &controller);
    // The controller holds 5000000, above the spin box's maximum, so the box shows 1000000 and Ok
    // pushes that lower value back.
    EXPECT_EQ(child<QSpinBox>(&dialog, "cap_vid_max_fr")->value(), 1000000);
    EXPECT_EQ(child<QComboBox>(&dialog, "cap_au_size")->currentIndex(), 0);
    EXPECT_EQ(
        dialog.findChildren<QComboBox *>(QStringLiteral("cap_vid_vo_av")).at(0)->currentText(),
        QStringLiteral("Capture Audio+Video"));
    EXPECT_EQ(run(dialog, [&] { child<QPushButton>(&dialog, "cap_vid_ok")->click(); }),
        QDialog::Accepted);
    // Synchronisation is pushed as false although the controller answered true, because its box
    // has a single item, which stands for separate streams. Audio capture stays true, since its
    // box can show the second item.
    EXPECT_EQ(controller.calls,
        (QStringList {"set_max_fr(1000000)", "enable_av_sync(false)", "enable_au_cap(true)",
            "show_preview(false)"}));
}

// `run` also calls `push_params` after Ok, so building, accepting and pushing all have to cope
// with a null controller.
TEST_F(Dialogs, WithoutAControllerNothingIsReadOrWritten)
{
    t_cap_vid_other_dialog video(nullptr, nullptr);
    EXPECT_EQ(
        run(video, [&] { child<QPushButton>(&video, "cap_vid_ok")->click(); }), QDialog::Accepted);
    t_cap_au_fmt_dialog audio(nullptr, nullptr);
    EXPECT_EQ(
        run(audio, [&] { child<QPushButton>(&audio, "cap_au_ok")->click(); }), QDialog::Accepted);
}

// ---- help ---------------------------------------------------------------

class DialogHelp : public Dialogs {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(installDir.isValid());
        // The trailing slash is needed because file names are appended to this string directly.
        const QString install = installDir.path() + QLatin1Char('/');
        ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_VMHELP), install + QStringLiteral("vmhelp")));
        // The copy must be executable for its owner, or it could not be started as a program.
        QFile::setPermissions(
            install + QStringLiteral("vmhelp"), QFile::ReadOwner | QFile::ExeOwner);
        // A started process inherits the environment, so the log path has to be set before the
        // first help request.
        qputenv("FAKE_VMHELP_LOG", log().toLocal8Bit());
        setHelpInstallDir(install);
        vmLanguage = 0;
        setupHelpIds();
    }
    // The viewer is ended while its directory still exists; `installDir` is removed later, when
    // the fixture is destroyed. The install directory is global state, so it is set back for the
    // tests that follow.
    void TearDown() override
    {
        endHelpBrowser();
        setHelpInstallDir(QStringLiteral(VELMORA_INSTALL_DIR));
    }
    QString log() const { return installDir.path() + QStringLiteral("/fake.log"); }
    // The pages the viewer was asked for: the one it started with, then each
    // request (the path follows the 4-byte length in the logged bytes).
    QStringList pagesShown() const
    {
        QStringList pages;
        // Fields count from 0, so this takes the second word after the prefix: "args a b" gives
        // "b".
        for (const QString &args : linesStartingWith(log(), QStringLiteral("args ")))
            pages << args.section(QLatin1Char(' '), 1, 1);
        // Each request is logged in hex. Decoding it and dropping 4 bytes removes the first eight
        // digits, so a remainder of 616263 reads "abc". Start pages are listed before requests,
        // wherever the lines stand in the log.
        for (const QString &request : linesStartingWith(log(), QStringLiteral("request ")))
            pages << QString::fromLatin1(QByteArray::fromHex(request.toLatin1()).mid(4));
        return pages;
    }
    // Presses a key in the active dialog, as the user does.
    static void pressInActiveWindow(QDialog &dialog, Qt::Key key)
    {
        // Window shortcuts such as F1 act only in the active window, so the key is held back until
        // activation is confirmed.
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        // The key goes to the widget with the focus, as a real one would, and to the dialog itself
        // when nothing has it.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog, key);
    }

    QTemporaryDir installDir;
};

TEST_F(DialogHelp, F1AndHelpOpenThePageAboutTheOtherVideoSettings)
{
    const QString page = helpPagePath(4);
    t_cap_vid_other_dialog dialog(nullptr, &controller);
    EXPECT_EQ(run(dialog,
                  [&] {
                      pressInActiveWindow(dialog, Qt::Key_F1);
                      // The Help button is clicked only after the viewer has reported ready, so
                      // the second page is asked for while a viewer is already running.
                      ASSERT_TRUE(waitUntil([&] {
                          return !linesStartingWith(log(), QStringLiteral("ready ")).isEmpty();
                      }));
                      child<QPushButton>(&dialog, "cap_vid_help")->click();
                      ASSERT_TRUE(waitUntil([&] { return pagesShown().size() == 2; }));
                      child<QPushButton>(&dialog, "cap_vid_cancel")->click();
                  }),
        QDialog::Rejected);
    // F1 and the button must ask for the same page, once each. The check on the file name below
    // ties the number 4 to the actual page.
    EXPECT_EQ(pagesShown(), (QStringList {page, page}));
    EXPECT_TRUE(page.endsWith(QStringLiteral("vm_enthe_other_video_settings_window.htm")));
    EXPECT_TRUE(controller.calls.isEmpty());
}

TEST_F(DialogHelp, F1InTheAudioDialogDoesNothing)
{
    t_cap_au_fmt_dialog dialog(nullptr, &controller);
    EXPECT_EQ(run(dialog,
                  [&] {
                      pressInActiveWindow(dialog, Qt::Key_F1);
                      // Unlike `waitUntil`, this keeps processing events, giving a late reaction
                      // to the key 200 ms to show before the dialog is checked.
                      QTest::qWait(200);
                      EXPECT_TRUE(dialog.isVisible());  // the key neither closed it
                      child<QPushButton>(&dialog, "cap_au_cancel")->click();
                  }),
        QDialog::Rejected);
    // No viewer process was recorded, and the missing log file confirms that the fake viewer did
    // not run and write anything.
    EXPECT_EQ(HelpBrowserPID, 0);
    EXPECT_FALSE(QFile::exists(log()));
}

}  // namespace
