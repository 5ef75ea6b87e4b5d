#include "capture/retake/RetakePlan.h"

#include <algorithm>

namespace velmora::retake {

namespace {

// Frames in a row at the same place while shuttling back: the tape stands
// at its beginning.
constexpr int kStandingFrames = 25;

}  // namespace

Place placeOf(std::optional<uint32_t> track, const std::optional<TapeTimeCode> &timeCode, bool pal)
{
    if (track) {
        return {Place::By::Track, static_cast<long>(*track / tracksPerFrame(pal))};
    }
    if (timeCode) {
        return {Place::By::TimeCode, timeCodeFrameIndex(*timeCode, pal)};
    }
    return {};
}

std::vector<Stretch> damagedStretches(
    const std::vector<bool> &damaged, const std::vector<Place> &places, long joinFrames)
{
    std::vector<Stretch> stretches;
    const long count = static_cast<long>(std::min(damaged.size(), places.size()));
    for (long i = 0; i < count; ++i) {
        if (!damaged[static_cast<std::size_t>(i)]) {
            continue;
        }
        if (!stretches.empty() && i - stretches.back().lastIndex - 1 < joinFrames) {
            stretches.back().lastIndex = i;
        } else {
            stretches.push_back({i, i, {}, {}});
        }
    }
    // The ends' places: the nearest frame with a place, inwards.
    std::vector<Stretch> placed;
    for (Stretch stretch : stretches) {
        for (long i = stretch.firstIndex; i <= stretch.lastIndex; ++i) {
            if (places[static_cast<std::size_t>(i)].frame >= 0) {
                stretch.first = places[static_cast<std::size_t>(i)];
                break;
            }
        }
        for (long i = stretch.lastIndex; i >= stretch.firstIndex; --i) {
            if (places[static_cast<std::size_t>(i)].frame >= 0) {
                stretch.last = places[static_cast<std::size_t>(i)];
                break;
            }
        }
        if (stretch.first.frame >= 0 && stretch.last.frame >= stretch.first.frame &&
            stretch.first.by == stretch.last.by) {
            placed.push_back(stretch);
        }
    }
    return placed;
}

Seeker::Seeker(long first, long last, long leadFrames, int attempts)
    : first_(first), last_(last), lead_(leadFrames), attemptsLeft_(attempts)
{
}

Command Seeker::start()
{
    state_ = State::Reversing;
    lowest_ = -1;
    stillFrames_ = 0;
    return Command::FastReverse;
}

Command Seeker::framesStopped()
{
    belongs_ = false;
    if (state_ == State::Reversing) {
        state_ = State::LeadIn;
        return Command::Play;
    }
    state_ = State::Failed;
    return Command::Stop;
}

Command Seeker::observe(long place)
{
    belongs_ = false;
    switch (state_) {
    case State::Reversing:
        if (place < 0) {
            return Command::None;
        }
        if (lowest_ < 0 || place < lowest_) {
            lowest_ = place;
            stillFrames_ = 0;
        } else if (place > lowest_) {
            // Still going forward: the deck has not taken the command yet.
            lowest_ = place;
            stillFrames_ = 0;
        } else if (++stillFrames_ >= kStandingFrames) {
            // At the tape's start (or a deck that does not shuttle): play
            // from here, however far before the stretch that is.
            state_ = State::LeadIn;
            return Command::Play;
        }
        if (place <= first_ - lead_) {
            state_ = State::LeadIn;
            return Command::Play;
        }
        return Command::None;
    case State::LeadIn:
        if (place < 0) {
            return Command::None;
        }
        if (place > first_) {
            // Began too late (the shuttle coasted past, or played on before
            // the command took): back again, or give up.
            if (--attemptsLeft_ <= 0) {
                state_ = State::Failed;
                return Command::Stop;
            }
            lead_ *= 2;
            return start();
        }
        if (place < first_) {
            return Command::None;
        }
        state_ = State::Capturing;
        [[fallthrough]];
    case State::Capturing:
        if (place > last_) {
            state_ = State::Done;
            return Command::Stop;
        }
        // A frame without a place (its subcode lost) between frames of the
        // stretch is one of them.
        belongs_ = place < 0 || place >= first_;
        captured_ += belongs_ ? 1 : 0;
        return Command::None;
    case State::Done:
    case State::Failed:
        return Command::None;
    }
    return Command::None;
}

}  // namespace velmora::retake
