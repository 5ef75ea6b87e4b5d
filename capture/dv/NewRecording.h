// Where one recording on a tape ends and the next begins. A camcorder marks
// the first frame of each recording (the REC START POINT flag of the AAUX
// source control pack); tapes assembled from several sources, or recorded on
// a machine that does not set the flag, show the break as a jump in the
// subcode's time code or in the recording date and time (IEC 61834-4 packs
// 0x13, 0x62 and 0x63).
//
// The decoders below read the pack bytes as they are on tape and refuse
// anything that is not a valid value (an unrecorded pack is all 0xFF), so
// that a frame without a time code never looks like a jump.
#pragma once

#include <cstdint>
#include <optional>

class Frame;

// A subcode time code (SMPTE style). `dropFrame` is the DF flag of 525/60
// tapes: frame numbers 0 and 1 are skipped at the start of every minute that
// is not a multiple of ten, so the count follows the 29.97 Hz frame rate.
struct TapeTimeCode {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    bool dropFrame = false;

    bool operator==(const TapeTimeCode &) const = default;
};

// The time code of a 0x13 pack (`pack` is its five bytes, the id first) on a
// tape of the given system, or nothing when the pack holds no valid time code.
std::optional<TapeTimeCode> decodeTimeCodePack(const unsigned char *pack, bool pal);

// Frames from 00:00:00:00 to `timeCode` on the tape's frame count (25 a
// second for 625/50, 30 for 525/60, less the dropped numbers in drop-frame
// mode), and the length of that count's day.
int timeCodeFrameIndex(const TapeTimeCode &timeCode, bool pal);
int timeCodeFramesPerDay(bool pal, bool dropFrame);

// The recording date and time of a 0x62 (date) and a 0x63 (time) pack as
// seconds of the camcorder's wall clock since 1970-01-01 00:00:00, with no
// time zone applied, or nothing when either pack holds no valid value. A
// two-digit year below 70 is 20yy, else 19yy.
std::optional<int64_t> decodeRecordingTime(
    const unsigned char *datePack, const unsigned char *timePack);

// Whether a time code or a recording time moves by more than the frames
// between two frames (`framesBetween`, 1 for neighbours) or backwards. An
// unchanged value is no jump (a deck may repeat a frame). The time code
// wraps at midnight; the recording time, which counts whole seconds, may move
// by one second more than the frames between cover.
bool timeCodeJumps(
    const TapeTimeCode &before, const TapeTimeCode &after, bool pal, int framesBetween);
bool recordingTimeJumps(int64_t before, int64_t after, bool pal, int framesBetween);

// What a frame says about its place on the tape.
struct FrameStamp {
    bool pal = true;
    bool recordingStart = false;  // REC START POINT set in the AAUX source control pack
    std::optional<TapeTimeCode> timeCode;
    std::optional<int64_t> recorded;  // decodeRecordingTime
};

// Reads the stamp of a frame: the time code from the subcode, the recording
// date and time from the subcode or, when it has none, from the VAUX packs.
FrameStamp readFrameStamp(const Frame &frame);

// Follows a stream frame by frame and tells where a new recording begins:
// at a frame with the recording-start flag, or one whose time code or
// recording time jumps from the last frame that had one. Frames with lost
// packets are not judged (their packs may be left over from the frame
// before), but they are counted, so that the next whole frame is compared
// with the right distance. A change of the video system starts afresh.
class NewRecordingDetector {
public:
    // Forgets the frames seen so far: the next frame starts no recording.
    // For a gap in the stream (the receiver synchronised anew).
    void reset();

    // Frames that the tape played but the stream lost: the next frame is
    // compared with the last one seen at that much more distance.
    void skip(int64_t frames);

    // Takes the next frame of the stream; true when it starts a new
    // recording. The first frame after a reset never does.
    bool startsNewRecording(const Frame &frame);
    bool startsNewRecording(const FrameStamp &stamp, bool complete);

private:
    void remember(const FrameStamp &stamp);

    bool seenAny = false;
    bool pal = true;
    bool lastRecordingStart = false;
    std::optional<TapeTimeCode> lastTimeCode;
    int framesSinceTimeCode = 0;
    std::optional<int64_t> lastRecorded;
    int framesSinceRecorded = 0;
};
