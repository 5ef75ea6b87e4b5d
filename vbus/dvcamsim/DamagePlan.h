// Tape damage at known places: a damage description names tape frames (by
// their index on the tape, from 0) and what to do to each as it is played,
// and DamagePlan applies that to a copy of the frame before it is streamed.
// The tape file is never changed.
//
// A description has one damage a line; '#' starts a comment, blank lines
// are skipped, keywords may be in any case:
//
//   frame F[-L] sta V [seq S[-T]] [block B[-C] | block B count N]
//       STA V (2, 4, 6, 7, 10, 12, 14 or 15) in the video DIF blocks B to C
//       (0-134; all without block) of DIF sequences S to T (all without seq)
//   frame F[-L] audio [seq S[-T]] [block B[-C] | block B count N]
//       the error code in every sample of the audio DIF blocks B to C (0-8):
//       0x8000 for 16-bit audio; for 12-bit audio 0x800, packed as 12-bit
//       samples are (bytes 80 80 00 for each pair); the quantization is read
//       from the AAUX source pack (0x50) of the block's sequence, or of the
//       frame, 16-bit without one
//   frame F[-L] drop [seq S[-T]]
//       the data packets of those DIF sequences (the whole frame without seq)
//       are lost before any receiver, with the empty packets between them
//   frame F timecode jump [+|-]N       time code N frames later (earlier)
//                                      from frame F on
//   frame F[-L] timecode shift [+|-]N  the same for these frames only
//   frame F[-L] timecode set HH:MM:SS:FF   this value in these frames
//   frame F recdate jump [+|-]N[s|m|h|d]   recording date and time moved by
//                                          N seconds (minutes...) from F on
//   frame F[-L] recdate shift [+|-]N[s|m|h|d]   the same for these frames only
//   frame F[-L] recdate set YYYY-MM-DD HH:MM:SS  this value in these frames
//
// "frame F:" with a colon reads the same. Time code damage rewrites the
// digits of every subcode pack 0x13 of the frame; recording date damage
// rewrites the date digits of every pack 0x62 and the time digits of every
// pack 0x63, in subcode and VAUX (a jump or shift moves the value read from
// the frame's first 0x62 and 0x63 packs, VAUX first, and writes the result
// into all of them). Flag and reserved bits, time zone, week and the frame
// digits of 0x63 stay as recorded, and so do AAUX's own date packs. Jumps and
// shifts add up; a set value wins over them. Sequences, blocks and packs
// damaged twice take the later line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace dvcamsim {

struct TimeCode {
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
};

struct RecDateTime {
    int year = 0, month = 0, day = 0;  // the year in full (1975-2074)
    int hour = 0, minute = 0, second = 0;
};

struct DamageEntry {
    enum class Kind {
        Sta,
        Audio,
        Drop,
        TimecodeJump,
        TimecodeShift,
        TimecodeSet,
        RecDateJump,
        RecDateShift,
        RecDateSet,
    };
    Kind kind = Kind::Sta;
    std::string where;  // "line 3" or "FILE line 3": where it was written, for messages
    long firstFrame = 0;
    long lastFrame = 0;
    int sta = 0;
    int firstSequence = 0;
    int lastSequence = -1;  // -1: up to the frame's last sequence
    int firstBlock = 0;
    int lastBlock = -1;  // -1: up to the sequence's last block of the kind
    long amount = 0;     // jump or shift: frames (time code) or seconds (date)
    TimeCode timecode;   // set
    RecDateTime date;    // set

    bool covers(long frame) const { return frame >= firstFrame && frame <= lastFrame; }
    // The entry changes this frame (a jump every frame from its own on).
    bool appliesTo(long frame) const;
};

// What DamagePlan::apply did to one frame.
struct FrameDamage {
    std::uint32_t droppedSequences = 0;  // bit s: DIF sequence s is not sent
    std::vector<std::string> changes;    // one for each damage, for the log
    bool any() const { return droppedSequences != 0 || !changes.empty(); }
    std::string describe() const;  // the changes joined by "; "
};

class DamagePlan {
public:
    // Adds the damage of a description. `source` names it in messages
    // ("SOURCE line N: reason", or "line N: reason" without a source). On
    // the first bad line returns false with the message and adds nothing.
    bool parse(const std::string &text, const std::string &source, std::string &error);
    // Adds one line; a bad one gives "WHERE: reason".
    bool parseLine(const std::string &line, const std::string &where, std::string &error);
    // Adds one damage made by the program (a worn tape's), unchecked.
    void add(DamageEntry entry) { entries_.push_back(std::move(entry)); }

    // Checks the damage against a tape of `frames` frames, frame i of the
    // 625/50 system when isPal(i): every frame damaged is on the tape, every
    // sequence in its frame, every time code set has a frame number its
    // frame rate reaches. False with "WHERE: reason" otherwise.
    bool check(long frames, const std::function<bool(long)> &isPal, std::string &error) const;

    bool empty() const { return entries_.empty(); }
    const std::vector<DamageEntry> &entries() const { return entries_; }
    // Some damage may change tape frame `frame`.
    bool affects(long frame) const;

    // Damages tape frame `frame`, whose bytes (a copy of the tape's, a whole
    // frame of its system) are changed in place. Dropped sequences are only
    // reported: the streaming leaves their packets out.
    FrameDamage apply(long frame, std::uint8_t *bytes, std::size_t size) const;

private:
    std::vector<DamageEntry> entries_;
};

// The values of STA that tell an error (IEC 61834-2): the parser takes these.
bool isErrorSta(int sta);

// Time code arithmetic on a frame count from 00:00:00:00, at 25 or 30
// frames a second (30 with drop frame when dropFrame), wrapping at 24 hours.
long timeCodeToFrames(const TimeCode &tc, int rate, bool dropFrame);
TimeCode framesToTimeCode(long frames, int rate, bool dropFrame);
std::string timeCodeText(const TimeCode &tc, bool dropFrame = false);
std::string recDateText(const RecDateTime &date);

}  // namespace dvcamsim
