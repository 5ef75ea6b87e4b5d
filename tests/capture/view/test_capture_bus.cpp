// The capture view in the real main window, driven through its buttons
// while the grab loop runs, against the simulated camcorder. FFmpeg reads
// the files the capture wrote and compares them with the tape.
#include "capture_harness.h"

#include "capture/riff/avi.h"
#include "capture/shell/t_cap_controller_linux.h"
#include "capture/shell/t_cap_window.h"
#include "capture/view/capturewindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

#include <cstdlib>
#include <numeric>

using namespace capture_test;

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
