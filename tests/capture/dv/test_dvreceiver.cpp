// The receiver on a machine without a usable IEEE 1394 adapter: what it
// reports, and that it gives up raised rights whether or not the bus opened.
#include "capture/dv/DVieee1394Handler.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

// Compares the saved id as well as the other two, because a saved id left at 0 would let the
// process take root back although the real and effective ids look dropped.
bool idsAre(uid_t expected)
{
    uid_t real, effective, saved;
    return getresuid(&real, &effective, &saved) == 0 && real == expected && effective == expected &&
        saved == expected;
}

}  // namespace

TEST(DVieee1394Handler, APortBeyondTheCardsFailsAtSetPortAndStillDropsRights)
{
    // Capturing starts before construction because the constructor itself prints the messages
    // checked below.
    testing::internal::CaptureStderr();
    DVieee1394Handler handler(nullptr, "receiver", 5, 63);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(handler.handle, nullptr);
    EXPECT_EQ(handler.port, 5);
    EXPECT_EQ(handler.channel, 63);
    EXPECT_EQ(handler.parent(), nullptr);
    EXPECT_NE(err.find("DVieee1394Handler::0 ieee1394 card(s) found\n"), std::string::npos) << err;
    EXPECT_NE(err.find("DVieee1394Handler::Could not set port of card # 5 \n"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("starting ieee1394 recieve"), std::string::npos) << err;
    EXPECT_NE(
        err.find("DVieee1394Handler::Setting process user id to " + std::to_string(getuid()) + "."),
        std::string::npos)
        << err;

    unsigned char frame[144000];
    EXPECT_EQ(handler.sync_ieeeFrame(), -1) << "no bus: no endless wait";
    EXPECT_EQ(handler.get_ieeeFrame(frame), -1);
    EXPECT_EQ(handler.waitForData(10), -1);
}

TEST(DVieee1394Handler, AHandleOpenedBeforehandIsTakenOver)
{
    testing::internal::CaptureStderr();
    // The result is not required to be non-null: the handler must keep exactly what it was given,
    // so the comparison holds with or without an adapter.
    raw1394handle_t opened = DVieee1394Handler::openieee1394(63, 0);
    DVieee1394Handler handler(opened, 0, 63);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(handler.handle, opened);
    EXPECT_NE(err.find("DVieee1394Handler::Setting process user id to"), std::string::npos) << err;
}

TEST(DVieee1394Handler, RaisedRightsAreGivenUpEvenWhenTheBusDoesNotOpen)
{
    // Only root can set up the mixed ids the child needs, so an ordinary user skips the test
    // instead of failing it.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as a set-user-id program";
    }
    // A child that runs like a root-owned set-user-id program started by
    // user 65534: real id 65534, effective and saved id 0.
    EXPECT_EXIT(
        {
            if (setresuid(65534, 0, 0) != 0) {
                // Status 2 tells a failed set-up from status 1, rights not given up; either one
                // fails the test, which expects 0. The ids change in the child process only, so
                // the tests that follow keep theirs.
                _exit(2);
            }
            DVieee1394Handler handler(nullptr, "receiver", 7, 63);
            _exit(idsAre(65534) && setuid(0) != 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "Setting process user id to 65534");
}
