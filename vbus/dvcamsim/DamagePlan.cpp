/*
 * Turns lines of text such as 'frame 5: sta 2' into damage entries and applies them to the bytes
 * of DV frames. parse reads a whole text through parseLine, check compares the entries with a
 * tape's length and frame systems, and apply changes one frame in place and reports what it did.
 * The entries are the state these methods share; check and apply leave them as they are, so apply
 * can be called for frames in whatever order. The helpers ahead of them turn block and pack
 * numbers into byte offsets and convert time codes and dates to counts and back.
 */
#include "vbus/dvcamsim/DamagePlan.h"

#include "vbus/dvcamsim/CipStream.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace dvcamsim {

namespace {

// The DIF sequence of a standard-definition frame (IEC 61834-2, SMPTE 314M
// for 25 Mb/s): 150 blocks of 80 bytes, 1 header, 2 subcode, 3 VAUX, then
// 9 times 1 audio and 15 video blocks.
constexpr std::size_t kSequenceSize = 12000;
constexpr std::size_t kBlockSize = 80;
constexpr int kMaxSequences = 12;
constexpr int kVideoBlocks = 135;
constexpr int kAudioBlocks = 9;
constexpr int kSubcodeBlocks = 2;
constexpr int kSubcodePacks = 6;  // one in each of the block's 6 sync blocks
constexpr int kVauxBlocks = 3;
constexpr int kVauxPacks = 15;

constexpr std::uint8_t kPackTimeCode = 0x13;
constexpr std::uint8_t kPackAudioSource = 0x50;
constexpr std::uint8_t kPackRecDate = 0x62;
constexpr std::uint8_t kPackRecTime = 0x63;

constexpr long kMaxAmount = 1000000000L;

// i counts blocks of one kind; the constant added is the number of blocks ahead of that kind: 1
// for subcode, 1 + 2 = 3 for VAUX and 3 + 3 = 6 for the first audio block. No range is checked
// here, so callers must keep sequence and i within the frame.
std::size_t subcodeBlock(int sequence, int i)
{
    return kSequenceSize * std::size_t(sequence) + kBlockSize * std::size_t(1 + i);
}

std::size_t vauxBlock(int sequence, int i)
{
    return kSequenceSize * std::size_t(sequence) + kBlockSize * std::size_t(3 + i);
}

std::size_t audioBlock(int sequence, int i)
{
    return kSequenceSize * std::size_t(sequence) + kBlockSize * std::size_t(6 + 16 * i);
}

std::size_t videoBlock(int sequence, int i)
{
    // i / 15 adds the audio blocks passed on the way. Video block 14 is block 21 of the sequence,
    // 15 is block 23 because audio block 1 takes 22, and 134 is block 149, the last.
    return kSequenceSize * std::size_t(sequence) + kBlockSize * std::size_t(7 + i + i / 15);
}

// A subcode block holds 6 sync blocks of 8 bytes (2 ID bytes, 1 reserved,
// a 5-byte pack) after the block ID; a VAUX block 15 packs of 5 bytes.
std::size_t subcodePack(int sequence, int block, int pack)
{
    // The first 3 skips the block ID, the second the sync block's own ID and reserved bytes. Pack
    // 2 of block 0 in sequence 0 starts at 80 + 3 + 16 + 3 = 102.
    return subcodeBlock(sequence, block) + 3 + 8 * std::size_t(pack) + 3;
}

std::size_t vauxPack(int sequence, int block, int pack)
{
    return vauxBlock(sequence, block) + 3 + 5 * std::size_t(pack);
}

std::string range(long first, long last)
{
    return first == last ? std::to_string(first)
                         : std::to_string(first) + "-" + std::to_string(last);
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Accepts digits alone: strtol by itself would also take leading spaces, a sign or trailing text.
// Empty text fails. value may have been written even when the result is false, so callers use it
// only after success.
bool parseNumber(const std::string &text, long &value)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return false;
    errno = 0;
    value = std::strtol(text.c_str(), nullptr, 10);
    return errno == 0 && value <= kMaxAmount;
}

// "A" or "A-B" with A <= B.
bool parseRange(const std::string &text, long &first, long &last)
{
    auto dash = text.find('-');
    if (dash == std::string::npos) {
        if (!parseNumber(text, first))
            return false;
        last = first;
        return true;
    }
    return parseNumber(text.substr(0, dash), first) && parseNumber(text.substr(dash + 1), last) &&
        first <= last;
}

// "+N", "-N" or "N".
bool parseSigned(const std::string &text, long &value)
{
    if (text.empty())
        return false;
    bool negative = text[0] == '-';
    std::string digits = (text[0] == '-' || text[0] == '+') ? text.substr(1) : text;
    if (!parseNumber(digits, value))
        return false;
    if (negative)
        value = -value;
    return true;
}

// Numbers separated by single characters of `separators`, e.g. "10:20:30:04".
bool splitNumbers(const std::string &text, const std::string &separators, std::vector<int> &out)
{
    out.clear();
    std::string digits;
    // Runs one step past the last character so that the end closes the last number just as a
    // separator does. A number must have 1 to 4 digits, so '10::30' and empty text fail.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separators.find(text[i]) != std::string::npos) {
            long value = 0;
            if (digits.size() > 4 || !parseNumber(digits, value))
                return false;
            out.push_back(int(value));
            digits.clear();
        } else {
            digits += text[i];
        }
    }
    return true;
}

bool isLeap(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
long daysFromCivil(int year, int month, int day)
{
    // January and February count as the end of the year before, so the leap day falls on a year's
    // last day and the days before each month do not depend on leap years.
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yearOfEra = year - era * 400;
    // Days since 1 March: (153 * m + 2) / 5 gives the days ahead of month m counted from March,
    // e.g. 31 for April (m = 1) and 61 for May (m = 2).
    const long dayOfYear = (153L * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era is 400 years of 146097 days. For 2000-03-01 the era is 5 and the day in it 0, so the
    // result is 730485 - 719468 = 11017.
    return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(long days, int &year, int &month, int &day)
{
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = days - era * 146097;
    // The corrections take out the leap days so that dividing by 365 gives the year. Day 1460 is
    // the leap day closing year 3: (1460 - 1) / 365 = 3, where 1460 / 365 would be 4.
    const long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month counted from March, so 10 and 11 are January and February and belong to the next
    // calendar year, which the year's line below adds.
    const long mp = (5 * dayOfYear + 2) / 153;
    day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yearOfEra + era * 400 + (month <= 2));
}

long long toSeconds(const RecDateTime &d)
{
    return (long long)daysFromCivil(d.year, d.month, d.day) * 86400 + d.hour * 3600L +
        d.minute * 60L + d.second;
}

RecDateTime fromSeconds(long long seconds)
{
    // Rounds towards minus infinity, so that the rest is 0 to 86399 for times before 1970 too: -1
    // gives day -1 and 23:59:59.
    long long days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    long long rest = seconds - days * 86400;
    RecDateTime d;
    civilFromDays(long(days), d.year, d.month, d.day);
    d.hour = int(rest / 3600);
    d.minute = int(rest / 60 % 60);
    d.second = int(rest % 60);
    return d;
}

// Two BCD digits: the tens in the bits of `tensMask` above the units nibble.
bool bcd(std::uint8_t byte, std::uint8_t tensMask, int &value)
{
    // A units nibble above 9 fails, which also catches bytes of 0xFF. The tens are not checked
    // here; the readers compare the value with its range.
    int units = byte & 0x0F, tens = (byte >> 4) & tensMask;
    value = tens * 10 + units;
    return units <= 9;
}

std::uint8_t withBcd(std::uint8_t byte, std::uint8_t keepMask, int value)
{
    // The bits of keepMask stay as recorded: 24 written over 0xC1 with mask 0xC0 gives 0xE4. value
    // must be small enough that its tens do not reach into the kept bits.
    return std::uint8_t((byte & keepMask) | (value / 10) << 4 | value % 10);
}

// The packs of a time code (0x13): frames, seconds, minutes, hours in PC1-4
// below the flags (CF and DF; PC; BGF0; BGF2 and BGF1).
bool readTimeCode(const std::uint8_t *pack, int rate, TimeCode &tc)
{
    bool ok = bcd(pack[1], 0x3, tc.frames) && bcd(pack[2], 0x7, tc.seconds) &&
        bcd(pack[3], 0x7, tc.minutes) && bcd(pack[4], 0x3, tc.hours);
    return ok && tc.frames < rate && tc.seconds < 60 && tc.minutes < 60 && tc.hours < 24;
}

void writeTimeCode(std::uint8_t *pack, const TimeCode &tc)
{
    // Each mask covers the flag bits above the digits, so changing the numbers leaves the flags,
    // among them the drop frame bit, as they were. pack[0], the type, is not touched.
    pack[1] = withBcd(pack[1], 0xC0, tc.frames);
    pack[2] = withBcd(pack[2], 0x80, tc.seconds);
    pack[3] = withBcd(pack[3], 0x80, tc.minutes);
    pack[4] = withBcd(pack[4], 0xC0, tc.hours);
}

// REC DATE (0x62): PC1 time zone, PC2 day below two reserved bits, PC3 month
// below the week, PC4 the year's two digits (75-99 for 1975-1999).
bool readDate(const std::uint8_t *pack, RecDateTime &d)
{
    int year = 0;
    if (!bcd(pack[2], 0x3, d.day) || !bcd(pack[3], 0x1, d.month) || !bcd(pack[4], 0xF, year) ||
        year > 99)
        return false;
    // 74 gives 2074 and 75 gives 1975, the same hundred years parseLine allows for 'recdate set'.
    d.year = year < 75 ? 2000 + year : 1900 + year;
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= daysInMonth(d.year, d.month);
}

void writeDate(std::uint8_t *pack, const RecDateTime &d)
{
    pack[2] = withBcd(pack[2], 0xC0, d.day);
    pack[3] = withBcd(pack[3], 0xE0, d.month);
    pack[4] = withBcd(0, 0x00, d.year % 100);
}

// REC TIME (0x63): PC1 frames, PC2-4 seconds, minutes, hours below reserved bits.
bool readTime(const std::uint8_t *pack, RecDateTime &d)
{
    return bcd(pack[2], 0x7, d.second) && bcd(pack[3], 0x7, d.minute) &&
        bcd(pack[4], 0x3, d.hour) && d.second < 60 && d.minute < 60 && d.hour < 24;
}

void writeTime(std::uint8_t *pack, const RecDateTime &d)
{
    pack[2] = withBcd(pack[2], 0x80, d.second);
    pack[3] = withBcd(pack[3], 0x80, d.minute);
    pack[4] = withBcd(pack[4], 0xC0, d.hour);
}

// The subcode packs of a frame, then (with vaux) its VAUX packs.
std::vector<std::uint8_t *> packs(std::uint8_t *frame, int sequences, bool subcode, bool vaux)
{
    // The VAUX packs go into the list ahead of the subcode packs, so a search for the first
    // readable pack, as apply makes for the date, meets VAUX first.
    std::vector<std::uint8_t *> found;
    for (int s = 0; s < sequences && vaux; ++s)
        for (int b = 0; b < kVauxBlocks; ++b)
            for (int p = 0; p < kVauxPacks; ++p)
                found.push_back(frame + vauxPack(s, b, p));
    for (int s = 0; s < sequences && subcode; ++s)
        for (int b = 0; b < kSubcodeBlocks; ++b)
            for (int p = 0; p < kSubcodePacks; ++p)
                found.push_back(frame + subcodePack(s, b, p));
    return found;
}

// The quantization of the audio in a sequence: true for 12-bit, read from
// the AAUX source pack (PC4 bits 2-0, QU: 0 16-bit, 1 12-bit) among the
// sequence's audio blocks, else among the frame's; 16-bit without one.
bool twelveBitAudio(const std::uint8_t *frame, int sequences, int sequence)
{
    // Gives 1 for 12-bit, 0 for another quantization and -1 when no audio block of the sequence
    // has a source pack; the -1 sends the search on through the frame's sequences.
    auto find = [&](int s) -> int {
        for (int a = 0; a < kAudioBlocks; ++a) {
            const std::uint8_t *pack = frame + audioBlock(s, a) + 3;
            if (pack[0] == kPackAudioSource)
                return (pack[4] & 0x07) == 1 ? 1 : 0;
        }
        return -1;
    };
    int found = find(sequence);
    for (int s = 0; s < sequences && found < 0; ++s)
        found = find(s);
    return found == 1;
}

std::string twoDigits(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace

// parseLine accepts just these values, so the status that apply shifts into the upper half of a
// byte fits its 4 bits.
bool isErrorSta(int sta)
{
    switch (sta) {
    case 2:
    case 4:
    case 6:
    case 7:
    case 10:
    case 12:
    case 14:
    case 15:
        return true;
    default:
        return false;
    }
}

long timeCodeToFrames(const TimeCode &tc, int rate, bool dropFrame)
{
    long seconds = (tc.hours * 60L + tc.minutes) * 60 + tc.seconds;
    long frames = seconds * rate + tc.frames;
    // Two numbers are skipped in each minute except every tenth. 00:01:00;02 counts as 1802 - 2 *
    // (1 - 0) = 1800, the frame right after 00:00:59;29.
    if (dropFrame) {
        long minutes = tc.hours * 60L + tc.minutes;
        frames -= 2 * (minutes - minutes / 10);
    }
    return frames;
}

TimeCode framesToTimeCode(long frames, int rate, bool dropFrame)
{
    // Drop frame leaves out frame numbers 0 and 1 of every minute but each
    // tenth: 17982 frames in ten minutes, 1798 in each minute after the first.
    const long day = dropFrame ? 144L * 17982 : 86400L * rate;
    // Adding a day before the second remainder brings negative counts back into range: one frame
    // before 00:00:00:00 is 23:59:59:24 at 25 frames a second.
    frames = (frames % day + day) % day;
    if (dropFrame) {
        long tens = frames / 17982, rest = frames % 17982;
        // Puts the skipped numbers back in: 18 for each ten minutes and 2 for each later minute
        // begun. Frame 1799 stays 1799, or 00:00:59;29, while 1800 becomes 1802, or 00:01:00;02.
        frames += 18 * tens + (rest > 1 ? 2 * ((rest - 2) / 1798) : 0);
    }
    TimeCode tc;
    tc.frames = int(frames % rate);
    tc.seconds = int(frames / rate % 60);
    tc.minutes = int(frames / rate / 60 % 60);
    tc.hours = int(frames / rate / 3600 % 24);
    return tc;
}

std::string timeCodeText(const TimeCode &tc, bool dropFrame)
{
    return twoDigits(tc.hours) + ":" + twoDigits(tc.minutes) + ":" + twoDigits(tc.seconds) +
        (dropFrame ? ";" : ":") + twoDigits(tc.frames);
}

std::string recDateText(const RecDateTime &d)
{
    return std::to_string(d.year) + "-" + twoDigits(d.month) + "-" + twoDigits(d.day) + " " +
        twoDigits(d.hour) + ":" + twoDigits(d.minute) + ":" + twoDigits(d.second);
}

bool DamageEntry::appliesTo(long frame) const
{
    // A jump has no end: it holds for its first frame and those after it, so lastFrame plays no
    // part.
    if (kind == Kind::TimecodeJump || kind == Kind::RecDateJump)
        return frame >= firstFrame;
    return covers(frame);
}

std::string FrameDamage::describe() const
{
    std::string text;
    for (const auto &change : changes) {
        if (!text.empty())
            text += "; ";
        text += change;
    }
    return text;
}

bool DamagePlan::parse(const std::string &text, const std::string &source, std::string &error)
{
    // Lines are gathered in a plan of their own, so a bad line leaves entries_ as it was. Entries
    // from an earlier call stay, and the new ones are put behind them, which matters where a later
    // entry overrides an earlier one.
    DamagePlan added;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string where = (source.empty() ? "" : source + " ") + "line " + std::to_string(number);
        if (!added.parseLine(line, where, error))
            return false;
    }
    entries_.insert(entries_.end(), added.entries_.begin(), added.entries_.end());
    return true;
}

bool DamagePlan::parseLine(const std::string &text, const std::string &where, std::string &error)
{
    auto fail = [&](const std::string &reason) {
        error = where + ": " + reason;
        return false;
    };
    std::vector<std::string> words;
    {
        // Text after '#' is a comment. A ':' standing alone is dropped here and one attached to
        // the frame numbers is taken off below, so 'frame 5:' and 'frame 5 :' mean the same. A
        // line left empty is no error.
        std::istringstream in(text.substr(0, text.find('#')));
        for (std::string word; in >> word;)
            if (word != ":")
                words.push_back(word);
    }
    if (words.empty())
        return true;
    std::size_t at = 0;
    auto next = [&]() -> std::string { return at < words.size() ? words[at++] : std::string(); };

    DamageEntry entry;
    entry.where = where;
    std::string word = lower(next());
    if (word != "frame" && word != "frames")
        return fail("a damage starts with 'frame F' (or 'frame F-L'), not '" + words[0] + "'");
    std::string frames = next();
    if (!frames.empty() && frames.back() == ':')
        frames.pop_back();
    if (frames.empty())
        return fail("'frame' needs a frame number or a range F-L");
    if (!parseRange(frames, entry.firstFrame, entry.lastFrame))
        return fail(
            "bad frame '" + frames + "': a frame number from 0, or a range F-L with F <= L");

    static const char *const kKinds = "sta, audio, drop, timecode or recdate";
    word = lower(next());
    if (word.empty())
        return fail(std::string("what damage? ") + kKinds);

    // seq S[-T], block B[-C] | block B count N, as far as the kind takes them.
    auto places = [&](int blocks, const char *blockName) {
        // Shared by sta, audio and drop. blocks is the number of blocks of the kind in a sequence;
        // with 0, as for drop, 'block' and 'count' are unexpected words. seq and block may come in
        // either order, once each.
        bool haveSequence = false, haveBlock = false, haveCount = false;
        while (at < words.size()) {
            const std::string written = next();
            const std::string key = lower(written);
            const bool isSequence = key == "seq" || key == "sequence" || key == "sequences";
            const bool isBlock = (key == "block" || key == "blocks") && blocks > 0;
            const bool isCount = key == "count" && blocks > 0;
            if (!isSequence && !isBlock && !isCount)
                return fail("unexpected '" + written + "'");
            const std::string value = next();
            long first = 0, last = 0;
            if (isSequence) {
                if (haveSequence)
                    return fail("seq given twice");
                if (value.empty())
                    return fail("'seq' needs a DIF sequence (0-11) or a range S-T");
                if (!parseRange(value, first, last))
                    return fail("bad DIF sequence '" + value + "': 0-11 or a range S-T");
                // The limit here is that of a 625/50 frame; whether a frame has just 10 sequences
                // is known only in check.
                if (last >= kMaxSequences)
                    return fail("DIF sequence " + std::to_string(last) +
                        " is beyond a frame's sequences (0-11)");
                entry.firstSequence = int(first);
                entry.lastSequence = int(last);
                haveSequence = true;
            } else if (isBlock) {
                if (haveBlock)
                    return fail("block given twice");
                std::string allowed =
                    std::string(blockName) + " blocks (0-" + std::to_string(blocks - 1) + ")";
                if (value.empty())
                    return fail("'block' needs a block number or a range B-C of the " + allowed);
                if (!parseRange(value, first, last))
                    return fail(
                        "bad block '" + value + "': a number or a range B-C of the " + allowed);
                if (last >= blocks)
                    return fail(std::string(blockName) + " block " + std::to_string(last) +
                        " is beyond a sequence's " + allowed);
                entry.firstBlock = int(first);
                entry.lastBlock = int(last);
                haveBlock = true;
            } else {
                // Needs a single block before it, to start counting from: 'block 10 count 5'
                // covers blocks 10 to 14. A second count is refused as well.
                if (!haveBlock || entry.firstBlock != entry.lastBlock || haveCount)
                    return fail("'count' follows a single 'block B'");
                if (!parseNumber(value, first) || first < 1)
                    return fail("'count' needs a number of blocks from 1, not '" + value + "'");
                last = entry.firstBlock + first - 1;
                if (last >= blocks)
                    return fail("block " + std::to_string(entry.firstBlock) + " count " +
                        std::to_string(first) + " goes past " + blockName + " block " +
                        std::to_string(blocks - 1));
                entry.lastBlock = int(last);
                haveCount = true;
            }
        }
        return true;
    };
    auto nothingMore = [&]() {
        if (at < words.size())
            return fail("unexpected '" + words[at] + "'");
        return true;
    };
    auto singleFrame = [&](const char *what) {
        if (entry.firstFrame != entry.lastFrame)
            return fail(
                std::string(what) + " jump holds from one frame on: give one frame, not " + frames);
        return true;
    };

    if (word == "sta") {
        entry.kind = DamageEntry::Kind::Sta;
        std::string value = next();
        long sta = 0;
        if (value.empty())
            return fail("'sta' needs a value: 2, 4, 6, 7, 10, 12, 14 or 15");
        if (!parseNumber(value, sta) || !isErrorSta(int(sta)))
            return fail("STA " + value + " is not an error status: 2, 4, 6, 7, 10, 12, 14 or 15");
        entry.sta = int(sta);
        if (!places(kVideoBlocks, "video"))
            return false;
    } else if (word == "audio") {
        entry.kind = DamageEntry::Kind::Audio;
        if (!places(kAudioBlocks, "audio"))
            return false;
    } else if (word == "drop") {
        entry.kind = DamageEntry::Kind::Drop;
        if (!places(0, ""))
            return false;
    } else if (word == "timecode" || word == "recdate") {
        const bool timecode = word == "timecode";
        const std::string how = lower(next());
        const std::string value = next();
        if (how == "jump" || how == "shift") {
            entry.kind = timecode ? (how == "jump" ? DamageEntry::Kind::TimecodeJump
                                                   : DamageEntry::Kind::TimecodeShift)
                                  : (how == "jump" ? DamageEntry::Kind::RecDateJump
                                                   : DamageEntry::Kind::RecDateShift);
            if (how == "jump" && !singleFrame(timecode ? "a time code" : "a date"))
                return false;
            std::string number = value;
            long unit = 1;
            // A last letter s, m, h or d sets the unit and is cut off; without one the number is
            // in seconds. '-2h' becomes -2 times 3600, or -7200. Time codes take no letter, so
            // there it makes parseSigned fail.
            if (!timecode && !number.empty()) {
                const std::string units = "smhd";
                const long seconds[] = {1, 60, 3600, 86400};
                auto u = units.find(char(std::tolower(static_cast<unsigned char>(number.back()))));
                if (u != std::string::npos) {
                    unit = seconds[u];
                    number.pop_back();
                }
            }
            if (!parseSigned(number, entry.amount) || entry.amount == 0)
                return fail(timecode ? "'" + how +
                            "' needs a number of frames other than 0, e.g. +25 or -3, not '" +
                            value + "'"
                                     : "'" + how +
                            "' needs a number of seconds other than 0, e.g. +90, -2h or +1d, not '" +
                            value + "'");
            // Dividing the limit avoids an overflow in the multiplication below. With days the
            // largest amount is 1000000000 / 86400 = 11574.
            if (std::labs(entry.amount) > kMaxAmount / unit)
                return fail("'" + value + "' is too far");
            entry.amount *= unit;
        } else if (how == "set" && timecode) {
            entry.kind = DamageEntry::Kind::TimecodeSet;
            std::vector<int> n;
            if (!splitNumbers(value, ":;.", n) || n.size() != 4)
                return fail("'set' needs a time code HH:MM:SS:FF" +
                    (value.empty() ? std::string() : ", not '" + value + "'"));
            entry.timecode = {n[0], n[1], n[2], n[3]};
            // Frame numbers up to 29 pass here, as the frame rate is not yet known; check refuses
            // 25 and above for PAL frames.
            if (n[0] > 23 || n[1] > 59 || n[2] > 59 || n[3] > 29)
                return fail("time code " + value + " is out of range (00:00:00:00 to 23:59:59:29)");
        } else if (how == "set") {
            entry.kind = DamageEntry::Kind::RecDateSet;
            std::string dateTime = value;
            // The date and time may be one word joined by 'T' or two words. Either way a space
            // ends up between them; if the second word is missing, the time part is empty and
            // splitNumbers refuses it.
            auto t = dateTime.find_first_of("Tt");
            if (t == std::string::npos)
                dateTime += " " + next();
            else
                dateTime[t] = ' ';
            std::vector<int> d, tm;
            auto space = dateTime.find(' ');
            if (!splitNumbers(dateTime.substr(0, space), "-", d) || d.size() != 3 ||
                !splitNumbers(dateTime.substr(space + 1), ":", tm) || tm.size() != 3)
                return fail("'set' needs a date and time YYYY-MM-DD HH:MM:SS" +
                    (value.empty()
                            ? std::string()
                            : ", not '" + (t == std::string::npos ? value : dateTime) + "'"));
            entry.date = {d[0], d[1], d[2], tm[0], tm[1], tm[2]};
            if (d[0] < 1975 || d[0] > 2074)
                return fail("year " + std::to_string(d[0]) +
                    " does not fit the pack's two digits (1975-2074)");
            if (d[1] < 1 || d[1] > 12 || d[2] < 1 || d[2] > daysInMonth(d[0], d[1]) || tm[0] > 23 ||
                tm[1] > 59 || tm[2] > 59)
                return fail("no such date and time: " + dateTime);
        } else {
            return fail("'" + word + "' needs jump, shift or set" +
                (how.empty() ? std::string() : ", not '" + how + "'"));
        }
        if (!nothingMore())
            return false;
    } else {
        return fail("unknown damage '" + words[at - 1] + "': " + kKinds);
    }
    entries_.push_back(entry);
    return true;
}

// Looks for the first entry that does not fit the tape and reports it with its line. isPal is
// asked for single frames, as a tape may hold both systems, and only after the length test, so it
// gets frame numbers on the tape.
bool DamagePlan::check(
    long frames, const std::function<bool(long)> &isPal, std::string &error) const
{
    for (const auto &entry : entries_) {
        auto fail = [&](const std::string &reason) {
            error = entry.where + ": " + reason;
            return false;
        };
        if (entry.lastFrame >= frames) {
            std::string tape = "the tape's frames are 0-" + std::to_string(frames - 1);
            return fail(entry.firstFrame == entry.lastFrame
                    ? "frame " + std::to_string(entry.firstFrame) + " is not on the tape (" + tape +
                        ")"
                    : "frames " + range(entry.firstFrame, entry.lastFrame) +
                        " go past the tape's end (" + tape + ")");
        }
        for (long f = entry.firstFrame; f <= entry.lastFrame; ++f) {
            const bool pal = isPal(f);
            if (!pal && entry.lastSequence >= 10)
                return fail("DIF sequence " + std::to_string(entry.lastSequence) +
                    " is not in frame " + std::to_string(f) + ", an NTSC frame (sequences 0-9)");
            if (pal && entry.kind == DamageEntry::Kind::TimecodeSet && entry.timecode.frames >= 25)
                return fail("time code frame " + std::to_string(entry.timecode.frames) +
                    " does not exist at 25 frames a second (frame " + std::to_string(f) + ")");
        }
    }
    return true;
}

bool DamagePlan::affects(long frame) const
{
    return std::any_of(entries_.begin(), entries_.end(),
        [frame](const DamageEntry &entry) { return entry.appliesTo(frame); });
}

// Changes the frame in place and lists the changes as text. Block damage is done entry by entry,
// in plan order; time code and date entries are only gathered in that loop and written once after
// it, so several of them give one result. bytes must hold a whole frame, since offsets reach into
// its last sequence.
FrameDamage DamagePlan::apply(long frame, std::uint8_t *bytes, std::size_t size) const
{
    FrameDamage result;
    const bool pal = size >= kPalFrameSize;
    const int sequences = pal ? 12 : 10;
    long timecodeOffset = 0, dateOffset = 0;
    const TimeCode *timecodeSet = nullptr;
    const RecDateTime *dateSet = nullptr;

    for (const auto &entry : entries_) {
        if (!entry.appliesTo(frame))
            continue;
        // Keeps the offsets inside a frame of 10 sequences even when an entry names sequence 10 or
        // 11, which check refuses for such a frame.
        const int firstSequence = std::min(entry.firstSequence, sequences - 1);
        const int lastSequence =
            entry.lastSequence < 0 ? sequences - 1 : std::min(entry.lastSequence, sequences - 1);
        const std::string seq = "seq " + range(firstSequence, lastSequence);
        switch (entry.kind) {
        case DamageEntry::Kind::Sta: {
            const int lastBlock = entry.lastBlock < 0 ? kVideoBlocks - 1 : entry.lastBlock;
            for (int s = firstSequence; s <= lastSequence; ++s)
                for (int b = entry.firstBlock; b <= lastBlock; ++b) {
                    // The byte after the 3-byte block ID: STA goes into its upper half and the
                    // lower half stays, so STA 6 turns 0x0F into 0x6F. A later entry on the same
                    // block replaces the STA.
                    std::uint8_t &status = bytes[videoBlock(s, b) + 3];
                    status = std::uint8_t(entry.sta << 4 | (status & 0x0F));
                }
            result.changes.push_back("sta " + std::to_string(entry.sta) + " in video blocks " +
                range(entry.firstBlock, lastBlock) + " of " + seq);
            break;
        }
        case DamageEntry::Kind::Audio: {
            const int lastBlock = entry.lastBlock < 0 ? kAudioBlocks - 1 : entry.lastBlock;
            std::set<std::string> codes;
            for (int s = firstSequence; s <= lastSequence; ++s) {
                // 16-bit samples are two bytes, most significant first; two
                // 12-bit samples take three bytes, the first's upper 8 bits,
                // the second's, then the lower 4 bits of each.
                const bool twelve = twelveBitAudio(bytes, sequences, s);
                static const std::uint8_t sixteenBit[] = {0x80, 0x00};
                static const std::uint8_t twelveBit[] = {0x80, 0x80, 0x00};
                const std::uint8_t *pattern = twelve ? twelveBit : sixteenBit;
                const std::size_t length = twelve ? 3 : 2;
                codes.insert(twelve ? "0x800 (12-bit)" : "0x8000");
                for (int b = entry.firstBlock; b <= lastBlock; ++b) {
                    // Writing starts behind the block ID and the 5-byte pack, so the source packs
                    // stay readable for the sequences still to come. The 72 bytes hold 36 two-byte
                    // samples or 24 three-byte pairs, so the pattern ends on a whole one.
                    std::uint8_t *data = bytes + audioBlock(s, b) + 8;
                    for (std::size_t i = 0; i < kBlockSize - 8; ++i)
                        data[i] = pattern[i % length];
                }
            }
            std::string code;
            for (const auto &c : codes)
                code += (code.empty() ? "" : "/") + c;
            result.changes.push_back("audio error " + code + " in audio blocks " +
                range(entry.firstBlock, lastBlock) + " of " + seq);
            break;
        }
        case DamageEntry::Kind::Drop:
            // The frame's bytes stay as they are; bit s of the mask marks sequence s for the
            // caller.
            for (int s = firstSequence; s <= lastSequence; ++s)
                result.droppedSequences |= 1u << s;
            result.changes.push_back("drop " + seq);
            break;
        case DamageEntry::Kind::TimecodeJump:
        case DamageEntry::Kind::TimecodeShift:
            // Jumps and shifts add up: a jump of +25 and a shift of -3 on the same frame move it
            // by 22.
            timecodeOffset += entry.amount;
            break;
        case DamageEntry::Kind::TimecodeSet:
            // The last set in plan order wins, and below it takes precedence over offsets. The
            // pointer goes into entries_, which this method does not change.
            timecodeSet = &entry.timecode;
            break;
        case DamageEntry::Kind::RecDateJump:
        case DamageEntry::Kind::RecDateShift:
            dateOffset += entry.amount;
            break;
        case DamageEntry::Kind::RecDateSet:
            dateSet = &entry.date;
            break;
        }
    }

    if (timecodeSet || timecodeOffset != 0) {
        const int rate = pal ? 25 : 30;
        std::string before, after;
        int changed = 0, unreadable = 0;
        for (std::uint8_t *pack : packs(bytes, sequences, true, false)) {
            if (pack[0] != kPackTimeCode)
                continue;
            const bool dropFrame = !pal && (pack[1] & 0x40) != 0;
            TimeCode was {}, now {};
            const bool readable = readTimeCode(pack, rate, was);
            // A set overwrites even a pack that cannot be read, while an offset needs a readable
            // value to start from. Each pack moves from its own value, so packs that differ are
            // not made equal by an offset.
            if (timecodeSet) {
                now = *timecodeSet;
            } else if (readable) {
                now = framesToTimeCode(
                    timeCodeToFrames(was, rate, dropFrame) + timecodeOffset, rate, dropFrame);
            } else {
                ++unreadable;
                continue;
            }
            if (changed++ == 0) {
                before = readable ? timeCodeText(was, dropFrame) : "(unreadable)";
                after = timeCodeText(now, dropFrame);
            }
            writeTimeCode(pack, now);
        }
        std::string text = changed ? "timecode " + before + " -> " + after
                                   : std::string("timecode: no time code pack to change");
        if (unreadable)
            text += " (" + std::to_string(unreadable) + " unreadable packs left as recorded)";
        result.changes.push_back(text);
    }

    if (dateSet || dateOffset != 0) {
        const std::vector<std::uint8_t *> all = packs(bytes, sequences, true, true);
        RecDateTime was {};
        bool haveDate = false, haveTime = false;
        // Unlike the time code, the date is read once, from the first readable date pack and the
        // first readable time pack, and then goes into every such pack. A failed read may leave
        // part of its fields in was, but the flags keep it from being used.
        for (const std::uint8_t *pack : all) {
            if (pack[0] == kPackRecDate && !haveDate)
                haveDate = readDate(pack, was);
            if (pack[0] == kPackRecTime && !haveTime)
                haveTime = readTime(pack, was);
        }
        RecDateTime now {};
        std::string text;
        if (dateSet) {
            now = *dateSet;
            text = "recdate " + (haveDate && haveTime ? recDateText(was) : "(unreadable)") +
                " -> " + recDateText(now);
        } else if (haveDate && haveTime) {
            // Going through seconds carries over days and months: 2024-02-28 23:59:50 moved by 20
            // gives 2024-02-29 00:00:10.
            now = fromSeconds(toSeconds(was) + dateOffset);
            text = "recdate " + recDateText(was) + " -> " + recDateText(now);
        } else {
            text = "recdate: no readable recording date and time to move";
        }
        if (dateSet || (haveDate && haveTime)) {
            int changed = 0;
            for (std::uint8_t *pack : all) {
                if (pack[0] == kPackRecDate) {
                    writeDate(pack, now);
                    ++changed;
                } else if (pack[0] == kPackRecTime) {
                    writeTime(pack, now);
                    ++changed;
                }
            }
            if (changed == 0)
                text = "recdate: no recording date or time pack to change";
        }
        result.changes.push_back(text);
    }
    return result;
}

}  // namespace dvcamsim
