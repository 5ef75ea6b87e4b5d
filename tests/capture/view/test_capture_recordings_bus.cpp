// Takes across the recordings of a tape, against the simulated camcorder:
// with "Split at new recording" each recording goes into a file of its own,
// and a change of video system always starts a new file. The tapes are made
// by FFmpeg from separate recordings; FFmpeg reads the files back.
#include "capture_harness.h"

#include "capture/shell/t_cap_window.h"
#include "capture/view/capturewindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include <string>
#include <vector>

using namespace capture_test;

namespace {

// The frames of each recording on the tapes (see capview.cmake): three PAL
// scenes whose time codes jump; PAL frames, then NTSC frames.
constexpr int kScene1 = 75;
constexpr int kScene2 = 25;
constexpr int kScene3 = 25;
constexpr int kSceneTapeFrames = kScene1 + kScene2 + kScene3;
constexpr int kPalFrames = 75;
constexpr int kNtscFrames = 60;

std::string fileIn(const ScratchHome &home, int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "/capture%04d.avi", number);
    return QFile::encodeName(home.path()).toStdString() + name;
}

// The MD5 of each raw frame of a tape, found by each frame's own system
// flag (FFmpeg's raw DV reader assumes one system for the whole stream).
std::vector<std::string> tapeFrameHashes(const char *tape)
{
    QFile file(QString::fromLocal8Bit(tape));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    std::vector<std::string> hashes;
    for (qsizetype at = 0; at + 4 <= bytes.size();) {
        const qsizetype size = (bytes[at + 3] & 0x80) != 0 ? 144000 : 120000;
        hashes.push_back(QCryptographicHash::hash(bytes.mid(at, size), QCryptographicHash::Md5)
                             .toHex()
                             .toStdString());
        at += size;
    }
    return hashes;
}

// FFmpeg's framemd5 lines give the hash after a blank.
std::vector<std::string> fileFrameHashes(const std::string &file)
{
    std::vector<std::string> hashes = videoHashes(file);
    for (std::string &hash : hashes) {
        hash.erase(0, hash.find_first_not_of(' '));
    }
    return hashes;
}

std::vector<std::string> slice(const std::vector<std::string> &frames, int from, int to)
{
    return {frames.begin() + from, frames.begin() + to};
}

int pictureHeight(const std::string &file)
{
    const Command c = run("ffprobe -v error -select_streams v:0 -show_entries stream=height "
                          "-of csv=p=0 '" +
        file + "'");
    return c.status == 0 ? std::atoi(c.out.c_str()) : -1;
}

QAction *autoSplitEntry(capturewindow *view)
{
    for (QAction *entry : view->fileSizeMenu()->actions()) {
        if (entry->data().toInt() == capturewindow::kAutoSplitEntry) {
            return entry;
        }
    }
    return nullptr;
}

// Starts a take during the first recording and lets it run to the end of
// the tape (the device then stops sending and the take ends in order).
// Returns the files written, read back by FFmpeg.
std::vector<std::vector<std::string>> captureToTheEnd(
    const ScratchHome &home, const char *tape, bool autoSplit)
{
    {
        Rig rig(tapeOptions(tape));
        t_cap_window *w = rig.window;
        capturewindow *view = rig.view;
        QAction *entry = autoSplitEntry(view);
        EXPECT_NE(entry, nullptr);
        if (entry == nullptr) {
            return {};
        }
        EXPECT_EQ(entry->isChecked(), autoSplit);
        EXPECT_EQ(view->auto_split, autoSplit);
        const bool ran = runWithPreview(w,
            {when([&] { return view->isGrabbing() && view->mode == capturewindow::kIdle; },
                 [&] { w->tool_c_vid->click(); }),
                when([&] { return !view->isGrabbing(); })},
            60000);
        EXPECT_TRUE(ran);
        EXPECT_EQ(g_avi, nullptr);
        EXPECT_EQ(view->frames_incomplete, 0);
        EXPECT_EQ(home.exits(), 0);
    }
    std::vector<std::vector<std::string>> files;
    for (int n = 0; QFile::exists(QFile::decodeName(fileIn(home, n).c_str())); ++n) {
        std::string messages;
        EXPECT_TRUE(readsCleanly(fileIn(home, n), &messages)) << fileIn(home, n) << messages;
        files.push_back(fileFrameHashes(fileIn(home, n)));
    }
    return files;
}

// The first file holds the end of the first recording (the take started
// during it), every further file one whole recording, frame for frame.
TEST(SplitAtNewRecording, EachRecordingOfTheTapeInAFileOfItsOwn)
{
    ScratchHome home(ScratchHome::Keys {{"MAXVIDEOFILESIZE", "0"}, {"AUTOSPLIT", "true"}});
    const std::vector<std::vector<std::string>> files =
        captureToTheEnd(home, CAPTURE_SCENES_TAPE, true);
    const std::vector<std::string> tape = tapeFrameHashes(CAPTURE_SCENES_TAPE);
    ASSERT_EQ(tape.size(), static_cast<std::size_t>(kSceneTapeFrames));
    ASSERT_EQ(files.size(), 3u);
    const int partial = static_cast<int>(files[0].size());
    ASSERT_GT(partial, 0);
    ASSERT_LT(partial, kScene1) << "the take started after the first recording";
    EXPECT_EQ(files[0], slice(tape, kScene1 - partial, kScene1));
    EXPECT_EQ(files[1], slice(tape, kScene1, kScene1 + kScene2));
    EXPECT_EQ(files[2], slice(tape, kScene1 + kScene2, kSceneTapeFrames));
}

// Off (the default): the same take is one file.
TEST(SplitAtNewRecording, OffTheTakeIsOneFile)
{
    ScratchHome home(ScratchHome::Keys {{"MAXVIDEOFILESIZE", "0"}});
    const std::vector<std::vector<std::string>> files =
        captureToTheEnd(home, CAPTURE_SCENES_TAPE, false);
    const std::vector<std::string> tape = tapeFrameHashes(CAPTURE_SCENES_TAPE);
    ASSERT_EQ(files.size(), 1u);
    const int frames = static_cast<int>(files[0].size());
    ASSERT_GT(frames, kScene2 + kScene3);
    const int end = kSceneTapeFrames;
    EXPECT_EQ(files[0], slice(tape, end - frames, end));
}

// A stream that changes from 625/50 to 525/60 during a take: the take goes
// on in a new file at the change, each file holds one system, and no frame
// is lost or repeated there.
TEST(SystemChange, TakeSplitsWhereTheSystemChanges)
{
    ScratchHome home(ScratchHome::Keys {{"MAXVIDEOFILESIZE", "0"}});
    const std::vector<std::vector<std::string>> files =
        captureToTheEnd(home, CAPTURE_TWO_SYSTEMS_TAPE, false);
    const std::vector<std::string> tape = tapeFrameHashes(CAPTURE_TWO_SYSTEMS_TAPE);
    ASSERT_EQ(tape.size(), static_cast<std::size_t>(kPalFrames + kNtscFrames));
    ASSERT_EQ(files.size(), 2u);
    ASSERT_FALSE(files[0].empty());
    ASSERT_LT(files[0].size(), static_cast<std::size_t>(kPalFrames));
    EXPECT_EQ(files[0], slice(tape, kPalFrames - static_cast<int>(files[0].size()), kPalFrames));
    EXPECT_EQ(files[1], slice(tape, kPalFrames, kPalFrames + kNtscFrames));
    EXPECT_EQ(pictureHeight(fileIn(home, 1)), 480);
}

// The menu entry turns the split on and off, and the choice is kept.
TEST(SplitAtNewRecording, MenuEntryIsKeptInTheSettings)
{
    ScratchHome home;
    {
        Rig rig(tapeOptions(CAPTURE_SCENES_TAPE));
        QAction *entry = autoSplitEntry(rig.view);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->text(), "Split at new recording");
        EXPECT_FALSE(entry->isChecked());
        entry->trigger();
        EXPECT_TRUE(rig.view->auto_split);
        EXPECT_TRUE(entry->isChecked());
        // The size entries keep their own check marks.
        rig.view->setFileSize(10);
        EXPECT_TRUE(entry->isChecked());
        int checkedSizes = 0;
        for (QAction *size : rig.view->fileSizeMenu()->actions()) {
            checkedSizes += size != entry && size->isChecked() ? 1 : 0;
        }
        EXPECT_EQ(checkedSizes, 1);
        rig.window->close();
    }
    EXPECT_NE(home.settingsText().find("AUTOSPLIT=true"), std::string::npos) << home.settingsText();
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
