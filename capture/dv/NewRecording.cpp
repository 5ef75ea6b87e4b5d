/*
 * Decides whether a DV frame begins a new recording on the tape. readFrameStamp pulls the packs
 * out of a Frame and the decoders turn their BCD bytes into values or nothing; the detector then
 * compares the stamp with the last values it remembered, allowing for the frames counted in
 * between. Frames must come in stream order, with skip or reset called for a gap before the next
 * frame is passed.
 */
#include "capture/dv/NewRecording.h"

#include <algorithm>

#include "capture/dv/Frame.h"

namespace {

constexpr unsigned char kTimeCodePack = 0x13;
constexpr unsigned char kRecordingDatePack = 0x62;
constexpr unsigned char kRecordingTimePack = 0x63;

// One BCD field: units in bits 3-0, tens in the bits of `tensMask`. -1 when
// the units are not a decimal digit (an unrecorded pack holds 0xFF).
int bcdField(unsigned char byte, unsigned char tensMask)
{
    // The tens are shifted down by the position of the mask's lowest set bit, so the mask must not
    // be zero: 0x59 with mask 0x70 gives 5 * 10 + 9 = 59. Tens above 9 pass here; 0xA5 with mask
    // 0xF0 gives 105, which the callers' range checks refuse, as they do -1.
    const int units = byte & 0x0F;
    if (units > 9) {
        return -1;
    }
    int tensShift = 0;
    while (((tensMask >> tensShift) & 1) == 0) {
        ++tensShift;
    }
    return ((byte & tensMask) >> tensShift) * 10 + units;
}

bool inRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

int framesPerSecond(bool pal)
{
    return pal ? 25 : 30;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, int month, int day)
{
    // The year is taken to start in March, so a leap day falls at its end. For 1970-01-01 the year
    // becomes 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080; 4 * 146097 + 135080 -
    // 719468 is 0.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<TapeTimeCode> decodeTimeCodePack(const unsigned char *pack, bool pal)
{
    if (pack[0] != kTimeCodePack) {
        return std::nullopt;
    }
    // The flag bits (colour frame, polarity, binary groups) sit above the
    // tens of each field and are not part of the value.
    TapeTimeCode tc;
    tc.frames = bcdField(pack[1], 0x30);
    tc.seconds = bcdField(pack[2], 0x70);
    tc.minutes = bcdField(pack[3], 0x70);
    tc.hours = bcdField(pack[4], 0x30);
    tc.dropFrame = !pal && (pack[1] & 0x40) != 0;
    if (!inRange(tc.frames, 0, framesPerSecond(pal) - 1) || !inRange(tc.seconds, 0, 59) ||
        !inRange(tc.minutes, 0, 59) || !inRange(tc.hours, 0, 23)) {
        return std::nullopt;
    }
    return tc;
}

int timeCodeFrameIndex(const TapeTimeCode &tc, bool pal)
{
    const int fps = framesPerSecond(pal);
    const int totalMinutes = tc.hours * 60 + tc.minutes;
    int index = (totalMinutes * 60 + tc.seconds) * fps + tc.frames;
    if (!pal && tc.dropFrame) {
        // 00:00:59:29 is frame 1799, and 00:01:00:02, the next valid code, is 1802 - 2 = 1800.
        index -= 2 * (totalMinutes - totalMinutes / 10);
    }
    return index;
}

int timeCodeFramesPerDay(bool pal, bool dropFrame)
{
    const int minutes = 24 * 60;
    int frames = minutes * 60 * framesPerSecond(pal);
    if (!pal && dropFrame) {
        frames -= 2 * (minutes - minutes / 10);
    }
    return frames;
}

std::optional<int64_t> decodeRecordingTime(
    const unsigned char *datePack, const unsigned char *timePack)
{
    if (datePack[0] != kRecordingDatePack || timePack[0] != kRecordingTimePack) {
        return std::nullopt;
    }
    const int day = bcdField(datePack[2], 0x30);
    const int month = bcdField(datePack[3], 0x10);
    const int yy = bcdField(datePack[4], 0xF0);
    const int second = bcdField(timePack[2], 0x70);
    const int minute = bcdField(timePack[3], 0x70);
    const int hour = bcdField(timePack[4], 0x30);
    if (!inRange(day, 1, 31) || !inRange(month, 1, 12) || !inRange(yy, 0, 99) ||
        !inRange(second, 0, 59) || !inRange(minute, 0, 59) || !inRange(hour, 0, 23)) {
        return std::nullopt;
    }
    const int year = yy < 70 ? 2000 + yy : 1900 + yy;
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

bool timeCodeJumps(
    const TapeTimeCode &before, const TapeTimeCode &after, bool pal, int framesBetween)
{
    // Counted on a day that wraps at midnight, so 23:59:59:24 is followed by
    // 00:00:00:00; anything backwards comes out as nearly a day forwards.
    const int day = timeCodeFramesPerDay(pal, after.dropFrame);
    // The remainder keeps the sign of the difference, so a day is added and the remainder taken
    // again. In 625/50, 23:59:59:24 to 00:00:00:00 is -2159999, which becomes 1.
    const int moved =
        ((timeCodeFrameIndex(after, pal) - timeCodeFrameIndex(before, pal)) % day + day) % day;
    return moved > framesBetween;
}

bool recordingTimeJumps(int64_t before, int64_t after, bool pal, int framesBetween)
{
    if (after < before) {
        return true;
    }
    return after - before > 1 + framesBetween / framesPerSecond(pal);
}

FrameStamp readFrameStamp(const Frame &frame)
{
    FrameStamp stamp;
    stamp.pal = frame.IsPAL();
    stamp.recordingStart = frame.IsNewRecording();
    Pack pack;
    if (frame.GetSSYBPack(kTimeCodePack, pack)) {
        stamp.timeCode = decodeTimeCodePack(pack.data, stamp.pal);
    }
    Pack date;
    Pack time;
    if (frame.GetSSYBPack(kRecordingDatePack, date) &&
        frame.GetSSYBPack(kRecordingTimePack, time)) {
        stamp.recorded = decodeRecordingTime(date.data, time.data);
    }
    // Date and time are taken as a pair from one place, so the VAUX packs are also tried when the
    // subcode packs were found but did not decode.
    if (!stamp.recorded && frame.GetVAUXPack(kRecordingDatePack, date) &&
        frame.GetVAUXPack(kRecordingTimePack, time)) {
        stamp.recorded = decodeRecordingTime(date.data, time.data);
    }
    return stamp;
}

void NewRecordingDetector::reset()
{
    *this = NewRecordingDetector();
}

// Negative counts add nothing. The upper bound of 3000000 lies above the 2592000 frames of the
// longest day, so after such a gap the time code reports no jump.
void NewRecordingDetector::skip(int64_t frames)
{
    // A day of frames is more than any time code tells apart.
    const int bounded = static_cast<int>(std::clamp<int64_t>(frames, 0, 3 * 1000 * 1000));
    framesSinceTimeCode += bounded;
    framesSinceRecorded += bounded;
}

bool NewRecordingDetector::startsNewRecording(const Frame &frame)
{
    return startsNewRecording(readFrameStamp(frame), frame.IsComplete());
}

bool NewRecordingDetector::startsNewRecording(const FrameStamp &stamp, bool complete)
{
    // The first frame only sets the reference. If it is incomplete its values are not kept, but
    // seenAny is set, so the next whole frame is judged by its flag alone.
    if (!seenAny || stamp.pal != pal) {
        reset();
        seenAny = true;
        pal = stamp.pal;
        if (complete) {
            remember(stamp);
        }
        return false;
    }
    // Both distances grow before the completeness test, so a frame with losses still widens the
    // step allowed for the next whole one.
    ++framesSinceTimeCode;
    ++framesSinceRecorded;
    if (!complete) {
        return false;
    }
    // A flag that stays set over several frames marks one start, not many.
    bool starts = stamp.recordingStart && !lastRecordingStart;
    if (stamp.timeCode && lastTimeCode &&
        timeCodeJumps(*lastTimeCode, *stamp.timeCode, pal, framesSinceTimeCode)) {
        starts = true;
    }
    if (stamp.recorded && lastRecorded &&
        recordingTimeJumps(*lastRecorded, *stamp.recorded, pal, framesSinceRecorded)) {
        starts = true;
    }
    remember(stamp);
    return starts;
}

// Each distance restarts only when its own value is present: a stamp without a time code leaves
// the older one in place with its count still running.
void NewRecordingDetector::remember(const FrameStamp &stamp)
{
    lastRecordingStart = stamp.recordingStart;
    if (stamp.timeCode) {
        lastTimeCode = stamp.timeCode;
        framesSinceTimeCode = 0;
    }
    if (stamp.recorded) {
        lastRecorded = stamp.recorded;
        framesSinceRecorded = 0;
    }
}
