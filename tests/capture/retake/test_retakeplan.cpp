// Which stretches of a take are captured again, and the seek that brings a
// deck to each: against a small deck model that plays, shuttles back and
// takes commands a few frames late, as decks do.
#include "capture/retake/RetakePlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmora::retake;

namespace {

// Takes a frame index, not a raw track number: no division by 12 or 10 happens here.
Place track(long frame)
{
    return {Place::By::Track, frame};
}

// A deck: the place of the frame it shows now, moving as the last command
// says once `latency` frames have passed since it came.
struct Deck {
    // While playing this is the frame to show next, while shuttling back the one just shown, so
    // the first frame played after a shuttle repeats the last place.
    long position;
    long tapeFrames;
    int latency;
    long shuttleStep = 10;
    Command mode = Command::Play;  // as the take left it
    Command pending = Command::None;
    int pendingIn = 0;

    // A new command replaces a waiting one and restarts the wait, so with a latency above 0 a
    // command repeated on each frame would never be obeyed. None leaves a waiting command alone.
    void command(Command c)
    {
        if (c != Command::None) {
            pending = c;
            pendingIn = latency;
        }
    }
    // The next frame's place; -1 while stopped.
    long next()
    {
        // With latency 4 the next four frames still follow the old mode and the fifth obeys; with
        // 0 the very next frame does.
        if (pending != Command::None && pendingIn-- <= 0) {
            mode = pending;
            pending = Command::None;
        }
        // At the tape's end Play falls through to -1 and the position stays put.
        if (mode == Command::Play && position < tapeFrames - 1) {
            return position++;
        }
        if (mode == Command::FastReverse) {
            // The tape's start holds the shuttle at 0, which is then shown again and again.
            position = std::max(0L, position - shuttleStep);
            return position;
        }
        return -1;
    }
};

}  // namespace

TEST(RetakePlan, PlacesComeFromTheTrackNumberElseTheTimeCode)
{
    // The flag sets the tracks per frame: 1200 / 12 and 1000 / 10 both give frame 100.
    EXPECT_EQ(placeOf(1200u, std::nullopt, true).frame, 100);
    EXPECT_EQ(placeOf(1000u, std::nullopt, false).frame, 100);
    const TapeTimeCode oneSecond {0, 0, 1, 3, false};
    const Place byTimeCode = placeOf(std::nullopt, oneSecond, true);
    EXPECT_EQ(byTimeCode.by, Place::By::TimeCode);
    // One second and three frames at 25 frames a second: 25 + 3 = 28.
    EXPECT_EQ(byTimeCode.frame, 28);
    EXPECT_EQ(placeOf(24u, oneSecond, true).by, Place::By::Track);
    EXPECT_EQ(placeOf(std::nullopt, std::nullopt, true).frame, -1);
}

TEST(RetakePlan, StretchesJoinCloseRunsAndTakeTheirEndsPlacesFromInside)
{
    struct Case {
        const char *what;
        std::string damage;  // one character a frame: 'x' damaged
        std::vector<long> unplaced;
        long join;
        std::vector<std::pair<long, long>> expected;  // take indexes
        // Needs one pair for each pair in `expected`, as the loop below indexes both while only
        // the size of `expected` is checked.
        std::vector<std::pair<long, long>> places;
    };
    // With a join of 3, six clean frames keep two runs apart and two clean frames do not. A
    // missing place moves only the place inwards: the stretch from index 1 keeps that index but
    // starts at place 1002.
    const Case cases[] = {
        {"none", "..........", {}, 3, {}, {}},
        {"two runs far apart", "xx......x.", {}, 3, {{0, 1}, {8, 8}}, {{1000, 1001}, {1008, 1008}}},
        {"two runs close: one stretch", ".xx..x....", {}, 3, {{1, 5}}, {{1001, 1005}}},
        {"an end without a place: the next one inwards", ".xxx......", {1}, 3, {{1, 3}},
            {{1002, 1003}}},
        {"no place at all: left out", "..x.......", {2}, 3, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<bool> damaged;
        std::vector<Place> places;
        for (std::size_t i = 0; i < c.damage.size(); ++i) {
            damaged.push_back(c.damage[i] == 'x');
            // Places start at 1000 so that a take index mistaken for a place fails the test.
            places.push_back(track(1000 + static_cast<long>(i)));
        }
        for (long i : c.unplaced) {
            places[static_cast<std::size_t>(i)] = {};
        }
        const std::vector<Stretch> stretches = damagedStretches(damaged, places, c.join);
        ASSERT_EQ(stretches.size(), c.expected.size());
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            EXPECT_EQ(stretches[i].firstIndex, c.expected[i].first);
            EXPECT_EQ(stretches[i].lastIndex, c.expected[i].second);
            EXPECT_EQ(stretches[i].first.frame, c.places[i].first);
            EXPECT_EQ(stretches[i].last.frame, c.places[i].second);
        }
    }
}

TEST(RetakePlan, TheSeekCapturesExactlyTheStretchWhateverTheDecksDelay)
{
    struct Case {
        const char *what;
        long startAt;  // where the take left the tape
        long first, last, lead;
        int latency;
        Seeker::State end;
    };
    // In the slow case the deck shuttles on for thirty frames of 10 after Play is sent, about 300
    // places further back, which makes up for the short lead. In the last case a lead of 50 before
    // frame 10 would begin at -40, a place the deck never shows.
    const Case cases[] = {
        {"prompt deck", 900, 400, 420, 50, 0, Seeker::State::Done},
        {"a few frames late", 900, 400, 420, 50, 4, Seeker::State::Done},
        {"slow to obey, with a short lead", 900, 400, 420, 5, 30, Seeker::State::Done},
        {"a stretch at the tape's start", 300, 10, 20, 50, 2, Seeker::State::Done},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Deck deck {c.startAt, 2000, c.latency};
        Seeker seeker(c.first, c.last, c.lead);
        deck.command(seeker.start());
        std::vector<long> pass;
        // The limit ends the test if the seeker never settles.
        for (int frame = 0; frame < 10000 && seeker.state() != Seeker::State::Done &&
             seeker.state() != Seeker::State::Failed;
             ++frame) {
            const long place = deck.next();
            // The answer to a frame can only affect later frames, and belongs() is asked after
            // observe() because it speaks of the frame just observed.
            deck.command(seeker.observe(place));
            if (seeker.belongs()) {
                pass.push_back(place);
            }
        }
        EXPECT_EQ(seeker.state(), c.end);
        std::vector<long> expected;
        for (long f = c.first; f <= c.last; ++f) {
            expected.push_back(f);
        }
        // Comparing whole lists also catches repeated, missing and misordered frames.
        EXPECT_EQ(pass, expected);
        EXPECT_EQ(seeker.framesCaptured(), c.last - c.first + 1);
    }
}

TEST(RetakePlan, ASeekThatAlwaysStartsTooLateGivesUp)
{
    // The places are fed by hand, without a deck. The last argument allows two tries: each time
    // 450 is already past 420, so the second miss ends in Stop.
    Seeker seeker(400, 420, 5, 2);
    EXPECT_EQ(seeker.start(), Command::FastReverse);
    EXPECT_EQ(seeker.observe(300), Command::Play);
    EXPECT_EQ(seeker.observe(450), Command::FastReverse);  // past it: back, more lead
    EXPECT_EQ(seeker.observe(350), Command::Play);
    EXPECT_EQ(seeker.observe(450), Command::Stop);
    EXPECT_EQ(seeker.state(), Seeker::State::Failed);
    EXPECT_EQ(seeker.framesCaptured(), 0);
}
