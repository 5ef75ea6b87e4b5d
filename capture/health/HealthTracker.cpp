/*
 * Judges each frame of a tape stream against the stamps remembered from earlier frames, sums up
 * the damage and turns that summary into text. For each frame, add() advances the distances since
 * each stamp was last seen, lets compare() set the repeat and jump flags, has remember() store the
 * new stamps, derives the damage kinds and hands them to count(). That order matters because
 * compare() needs the old stamps, which remember() overwrites. The summary and the open damage run
 * outlive a restart or a change of video system; the remembered stamps do not.
 */
#include "capture/health/HealthTracker.h"

#include <algorithm>
#include <cstdio>

namespace {

// A day of frames is more than any time code or track count tells apart.
constexpr int64_t kMostFramesBetween = 3 * 1000 * 1000;

int framesBetween(int64_t frames)
{
    // The clamp comes before the narrowing to int, so a distance added up over a very long stretch
    // without a stamp still fits.
    return static_cast<int>(std::clamp<int64_t>(frames, 0, kMostFramesBetween));
}

int framesPerSecond(bool pal)
{
    return pal ? 25 : 30;
}

// Must run from the highest enum value to the lowest: add() takes the first match as the worst
// kind, while count() finds a run's worst with std::max. A kind left out here would never become a
// frame's worst, so damaged() would be false for a frame showing it alone.
constexpr DamageKind kWorstFirst[] = {
    DamageKind::Missing, DamageKind::Concealed, DamageKind::AudioError, DamageKind::Break};

std::string kindsText(unsigned kinds)
{
    std::string text;
    for (DamageKind kind : kWorstFirst) {
        if ((kinds >> static_cast<int>(kind) & 1) != 0) {
            text += text.empty() ? "" : ", ";
            text += damageKindName(kind);
        }
    }
    return text;
}

}  // namespace

const char *damageKindName(DamageKind kind)
{
    switch (kind) {
    case DamageKind::None:
        return "none";
    case DamageKind::Break:
        return "time code or date break";
    case DamageKind::AudioError:
        return "audio error";
    case DamageKind::Concealed:
        return "concealed video";
    case DamageKind::Missing:
        return "missing data";
    }
    return "?";
}

std::string timeCodeText(const TapeTimeCode &tc)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", tc.hours, tc.minutes, tc.seconds,
        tc.dropFrame ? ';' : ':', tc.frames);
    return text;
}

std::string describeHealthSummary(const std::string &name, const HealthSummary &summary)
{
    char number[160];
    std::snprintf(number, sizeof number, ": %lld frame%s, %lld damaged",
        static_cast<long long>(summary.frames), summary.frames == 1 ? "" : "s",
        static_cast<long long>(summary.damagedFrames));
    // The name is joined as a string and never passes through the fixed buffer, so a long one is
    // not cut off.
    std::string text = name + number;
    if (summary.damagedFrames > 0) {
        std::string kinds;
        for (DamageKind kind : kWorstFirst) {
            // These counts can add up to more than the damaged frames, since a frame with both
            // concealed video and audio errors counts under each.
            if (summary.with(kind) > 0) {
                std::snprintf(number, sizeof number, "%s%lld %s", kinds.empty() ? "" : ", ",
                    static_cast<long long>(summary.with(kind)), damageKindName(kind));
                kinds += number;
            }
        }
        text += " (" + kinds + ")";
    }
    if (summary.lostFrames > 0) {
        std::snprintf(number, sizeof number, ", %lld lost in %lld gap%s",
            static_cast<long long>(summary.lostFrames), static_cast<long long>(summary.gaps),
            summary.gaps == 1 ? "" : "s");
        text += number;
    }
    text += "\n";
    for (const DamageRun &run : summary.firstRuns) {
        if (run.first == run.last) {
            std::snprintf(number, sizeof number, "  frame %lld", static_cast<long long>(run.first));
        } else {
            std::snprintf(number, sizeof number, "  frames %lld-%lld",
                static_cast<long long>(run.first), static_cast<long long>(run.last));
        }
        text += number;
        if (run.firstTimeCode || run.lastTimeCode) {
            // A run's end may have carried no time code; dashes keep its place, so the other end
            // still reads as first or last.
            const std::string first =
                run.firstTimeCode ? timeCodeText(*run.firstTimeCode) : "--:--:--:--";
            const std::string last =
                run.lastTimeCode ? timeCodeText(*run.lastTimeCode) : "--:--:--:--";
            text += " (" + (run.first == run.last ? first : first + "-" + last) + ")";
        }
        text += ": " + kindsText(run.kinds) + "\n";
    }
    // Runs are counted past the number kept: with 12 runs and 10 kept, the last line speaks of 2
    // more.
    const int64_t more = summary.runs - static_cast<int64_t>(summary.firstRuns.size());
    if (more > 0) {
        std::snprintf(number, sizeof number, "  and %lld more run%s of damaged frames\n",
            static_cast<long long>(more), more == 1 ? "" : "s");
        text += number;
    }
    return text;
}

void HealthTracker::restart()
{
    // Clearing this flag is enough, because the next add() then takes the branch that drops all
    // stamps and distances while keeping the summary.
    seenAny_ = false;
}

FrameContinuity HealthTracker::add(const FrameHealth &frame, int64_t lostFramesBefore)
{
    FrameContinuity continuity;
    continuity.framesLostBefore = std::max<int64_t>(lostFramesBefore, 0);
    if (seenAny_ && frame.pal == pal_) {
        // One for this frame itself plus the lost ones, capped so that a huge count from the
        // caller cannot overflow the sums. The uncapped count still goes into the summary.
        const int64_t step = 1 + std::min(continuity.framesLostBefore, kMostFramesBetween);
        sinceTimeCode_ += step;
        sinceRecorded_ += step;
        sinceTrack_ += step;
        sinceSequenceNumber_ += step;
        compare(frame, continuity);
    } else {
        // The first frame, or another video system: nothing to compare with.
        const HealthSummary kept = summary_;
        // Kept along with the summary, so that damage on both sides of the change stays one run.
        const bool inRun = inRun_;
        *this = HealthTracker();
        summary_ = kept;
        inRun_ = inRun;
        seenAny_ = true;
        pal_ = frame.pal;
    }
    remember(frame);

    if (frame.sequencesMissing > 0) {
        continuity.kinds |= 1u << static_cast<int>(DamageKind::Missing);
    }
    if (frame.videoBlocksConcealed > 0) {
        continuity.kinds |= 1u << static_cast<int>(DamageKind::Concealed);
    }
    if (frame.audioErrorBlocks > 0) {
        continuity.kinds |= 1u << static_cast<int>(DamageKind::AudioError);
    }
    // The sequence number flags are left out: they are reported in the continuity but do not make
    // a frame damaged.
    if (continuity.tcRepeat || continuity.tcJump || continuity.rdtRepeat || continuity.rdtJump ||
        continuity.abstRepeat || continuity.abstJump) {
        continuity.kinds |= 1u << static_cast<int>(DamageKind::Break);
    }
    for (DamageKind kind : kWorstFirst) {
        if (continuity.has(kind)) {
            continuity.worst = kind;
            break;
        }
    }
    count(frame, continuity);
    return continuity;
}

// Expects the distances to include the current frame already and the stamps to be still those of
// earlier frames. A stamp missing on either side leaves its flags false.
void HealthTracker::compare(const FrameHealth &frame, FrameContinuity &continuity)
{
    if (frame.timeCode && timeCode_) {
        const TapeTimeCode &now = *frame.timeCode;
        const TapeTimeCode &before = *timeCode_;
        continuity.tcRepeat = now.hours == before.hours && now.minutes == before.minutes &&
            now.seconds == before.seconds && now.frames == before.frames;
        continuity.tcJump =
            !continuity.tcRepeat && timeCodeJumps(before, now, pal_, framesBetween(sinceTimeCode_));
    }
    if (frame.recorded && recorded_) {
        if (*frame.recorded == *recorded_) {
            // The sum is the number of frames since this second first showed. At 25 frames a
            // second, the 25 frames numbered 0 to 24 pass and the next one, with 24 + 1 = 25, is
            // flagged.
            continuity.rdtRepeat = sameRecordedFrames_ + sinceRecorded_ >= framesPerSecond(pal_);
        } else {
            continuity.rdtJump = recordingTimeJumps(
                *recorded_, *frame.recorded, pal_, framesBetween(sinceRecorded_));
        }
    }
    if (frame.absoluteTrack && track_) {
        const int64_t moved = static_cast<int64_t>(*frame.absoluteTrack) - *track_;
        // The furthest the track number may move. For one step of a 12-sequence frame that is 12,
        // and the lower bound below is 2 * 12 / 3 - 1 = 7, so moves of 7 to 12 are accepted; with
        // one frame lost before it, 15 to 24.
        const int64_t tracks = sinceTrack_ * frame.sequences;
        continuity.abstRepeat = moved == 0;
        continuity.abstJump =
            moved != 0 && (moved < 0 || moved > tracks || moved < 2 * tracks / 3 - 1);
    }
    const int now = frame.sequenceNumber;
    // Values above 11 mean there is no usable number; the initial 0xF thus keeps the first frame
    // from being judged.
    if (now <= 11 && sequenceNumber_ <= 11) {
        const int expected = static_cast<int>((sequenceNumber_ + sinceSequenceNumber_) % 12);
        if (sequenceNumberCounts_) {
            continuity.seqnRepeat = now == sequenceNumber_;
            continuity.seqnJump = now != sequenceNumber_ && now != expected;
        }
        // Tested after the flags are set, so the frame that first proves the counting is not
        // judged itself. The second condition matters at distances that are multiples of 12, where
        // a machine writing a constant would also match the expected number.
        if (now == expected && now != sequenceNumber_) {
            sequenceNumberCounts_ = true;
        }
    }
}

void HealthTracker::remember(const FrameHealth &frame)
{
    // A frame without a stamp leaves the old one and its distance alone. If frame 10 has a time
    // code and 11 and 12 have none, frame 13 is compared with frame 10 at distance 3.
    if (frame.timeCode) {
        timeCode_ = frame.timeCode;
        sinceTimeCode_ = 0;
    }
    if (frame.recorded) {
        if (recorded_ && *recorded_ == *frame.recorded) {
            // Adds the distance before it is zeroed below, so frames without a readable date and
            // lost frames also count towards a clock standing still.
            sameRecordedFrames_ += sinceRecorded_;
        } else {
            sameRecordedFrames_ = 0;
        }
        recorded_ = frame.recorded;
        sinceRecorded_ = 0;
    }
    if (frame.absoluteTrack) {
        track_ = frame.absoluteTrack;
        sinceTrack_ = 0;
    }
    if (frame.sequenceNumber <= 11) {
        sequenceNumber_ = frame.sequenceNumber;
        sinceSequenceNumber_ = 0;
    }
}

void HealthTracker::count(const FrameHealth &frame, const FrameContinuity &continuity)
{
    // The number is taken before the increment, so it starts at 0; lost frames do not advance it.
    const int64_t number = summary_.frames++;
    if (continuity.framesLostBefore > 0) {
        summary_.lostFrames += continuity.framesLostBefore;
        ++summary_.gaps;
    }
    // Only an undamaged frame ends a run; lost frames between two damaged ones do not.
    if (!continuity.damaged()) {
        inRun_ = false;
        return;
    }
    ++summary_.damagedFrames;
    for (int kind = 1; kind < kDamageKinds; ++kind) {
        if ((continuity.kinds >> kind & 1) != 0) {
            ++summary_.framesWith[kind];
        }
    }
    if (!inRun_) {
        inRun_ = true;
        ++summary_.runs;
        if (summary_.firstRuns.size() < static_cast<size_t>(HealthSummary::kRunsKept)) {
            DamageRun run;
            run.first = number;
            run.firstTimeCode = frame.timeCode;
            run.pal = frame.pal;
            summary_.firstRuns.push_back(run);
        }
    }
    // While this holds, the last kept entry is the current run. From the eleventh run on nothing
    // is stored, and without the test the tenth would be stretched over later damage.
    if (summary_.runs <= HealthSummary::kRunsKept) {
        DamageRun &run = summary_.firstRuns.back();
        run.last = number;
        run.lastTimeCode = frame.timeCode;
        run.kinds |= continuity.kinds;
        run.worst = std::max(run.worst, continuity.worst);
    }
}
