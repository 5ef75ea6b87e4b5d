// The tape-health analysis on any frame bytes and any arrival, followed by
// the tracker: whatever the bytes say, every count stays within the blocks
// of the sequences that arrived, and the totals are the sums of the
// sequences' counts.
#include "capture/health/HealthTracker.h"
#include "capture/health/frame_health.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstring>

// The first three input bytes become the arrival record, two for sequencesWhole and one for
// packetsLost, and the rest is the frame. An input shorter than that has no arrival to describe
// and is skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Kept from one input to the next, so the summary checked at the end covers the whole run and
    // not just this frame.
    static HealthTracker tracker;
    if (size < 3) {
        return 0;
    }
    FrameArrival arrival;
    std::memcpy(&arrival.sequencesWhole, data, 2);
    arrival.packetsLost = data[2];
    data += 3;
    size -= 3;
    const int bytes = static_cast<int>(std::min<size_t>(size, dv::kPalFrameSize));
    const FrameHealth health = analyseFrame(data, bytes, arrival);

    FUZZ_CHECK(health.sequences == dv::kPalSequences || health.sequences == dv::kNtscSequences);
    FUZZ_CHECK(health.sequencesMissing >= 0 && health.sequencesMissing <= health.sequences);
    // The block bounds scale with the sequences that arrived; a missing sequence may add nothing
    // to either count.
    const int arrived = health.sequences - health.sequencesMissing;
    FUZZ_CHECK(health.videoBlocks <= arrived * FrameHealth::kVideoBlocksPerSequence);
    FUZZ_CHECK(health.audioBlocks <= arrived * FrameHealth::kAudioBlocksPerSequence);
    int videoSum = 0;
    for (int value = 0; value < FrameHealth::kStaValues; ++value) {
        int sum = 0;
        int even = 0;
        // With 3 blocks of a value in sequence 0 and 2 in sequence 1, sta must hold 5 and staEven
        // 3.
        for (int s = 0; s < health.sequences; ++s) {
            sum += health.staIn(s, value);
            even += s % 2 == 0 ? health.staIn(s, value) : 0;
        }
        FUZZ_CHECK(sum == health.sta[value]);
        FUZZ_CHECK(even == health.staEven[value]);
        videoSum += sum;
    }
    FUZZ_CHECK(videoSum == health.videoBlocks);
    FUZZ_CHECK(health.videoBlocksConcealed == health.videoBlocks - health.sta[0]);
    FUZZ_CHECK(health.audioErrorBlocks <= health.audioBlocksWithErrorSamples);
    FUZZ_CHECK(health.audioBlocksWithErrorSamples <= health.audioBlocks);
    FUZZ_CHECK(health.audioErrorBlocksEven <= health.audioErrorBlocks);

    // The remainder keeps the tracker's second argument between 0 and 2; a byte of 200 gives 2.
    const FrameContinuity continuity = tracker.add(health, arrival.packetsLost % 3);
    FUZZ_CHECK(continuity.damaged() == (continuity.kinds != 0));
    FUZZ_CHECK(tracker.summary().damagedFrames <= tracker.summary().frames);
    return 0;
}
