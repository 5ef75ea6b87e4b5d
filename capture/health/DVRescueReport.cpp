/*
 * Writes an XML report on DV frames piece by piece, so that the file is a complete document after
 * each successful flush. Calls go open, addFrame for the frames in order, setMediaSize when the
 * size is known, then close. New elements gather in pending_, and flush writes them over the
 * closing tags, followed by fresh closing tags; start tags whose counts still change sit in
 * fixed-width slots that are overwritten in place. The first error is kept in failure_ and stops
 * further output until the next open.
 */
#include "capture/health/DVRescueReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *kNamespace = "https://mediaarea.net/dvrescue";
constexpr const char *kSchemaVersion = "1.2";
// setSlot pads a tag to this width but never cuts it, so a group's longest start tag has to stay
// below it; otherwise the rewrite in place would run over the text that follows.
constexpr size_t kGroupSlotWidth = 288;
constexpr size_t kAutoFlushBytes = 1 << 20;

// Text for an XML attribute value (in double quotes) or element content:
// markup characters escaped, tabs and line ends kept as references, and
// what XML 1.0 cannot hold (other control characters, bytes that are not
// UTF-8) replaced by U+FFFD. With `markup` false, the text of a comment:
// markup characters as they are, tabs and line ends as spaces.
std::string escaped(const std::string &text, bool markup = true)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        // Comment text keeps its markup characters because XML does not expand references inside a
        // comment. Other control characters become '?', while bytes from 0x80 up go through the
        // same UTF-8 check as the rest.
        if (c < 0x80 && !markup) {
            out += c == '\t' || c == '\n' || c == '\r' ? ' '
                : c < 0x20 || c == 0x7F                ? '?'
                                                       : static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += kReplacement;
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        // A UTF-8 sequence: its length from the lead byte, then continuation
        // bytes; overlong forms, surrogates and values past U+10FFFF refused.
        int length = 0;
        uint32_t value = 0;
        // The lead bytes C0 and C1 could only start overlong forms and those above F4 only values
        // past U+10FFFF, so they match no branch and length stays 0, as for a stray continuation
        // byte.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            value = c & 0x07;
        }
        // The length is tested first, so the loop cannot read past the end of the text. For C3 A9
        // the value grows from 3 to 3 << 6 | 0x29 = 0xE9.
        bool valid = length > 0 && i + length <= size;
        for (int k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0) == 0x80;
            value = value << 6 | (bytes[i + k] & 0x3F);
        }
        if (valid) {
            // E0 80 AF decodes to 0x2F, below the 0x800 where three bytes are needed, and is
            // refused as overlong. U+FFFE and U+FFFF can be encoded in UTF-8 but are not XML 1.0
            // characters.
            const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
            valid = value >= least && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF) &&
                value != 0xFFFE && value != 0xFFFF;
        }
        if (valid) {
            out.append(text, i, static_cast<size_t>(length));
            i += static_cast<size_t>(length);
        } else {
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

// An XML comment holding `text`: "--" may not occur in one, nor may it end
// in "-".
std::string comment(const std::string &text)
{
    std::string body;
    for (const char c : escaped(text, false)) {
        if (c == '-' && !body.empty() && body.back() == '-') {
            body += ' ';
        }
        body += c;
    }
    return "<!-- " + body + " -->";
}

// Microseconds from the file's start to the frame after `pal` frames of
// 625/50 (40 ms each) and `ntsc` frames of 525/60 (1001/30 ms each),
// rounded to the nearest.
int64_t microseconds(int64_t pal, int64_t ntsc)
{
    // A 525/60 frame lasts 100100 / 3 microseconds, and adding 1 before the division rounds to the
    // nearest: one frame gives 33367, two give 66733. Working from total counts keeps rounding
    // errors from adding up.
    return pal * 40000 + (ntsc * 100100 + 1) / 3;
}

// HH:MM:SS.ffffff
std::string ptsText(int64_t us)
{
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%06lld",
        static_cast<long long>(us / 3600000000), static_cast<long long>(us / 60000000 % 60),
        static_cast<long long>(us / 1000000 % 60), static_cast<long long>(us % 1000000));
    return text;
}

// YYYY-MM-DD HH:MM:SS of seconds since 1970-01-01 00:00:00 on the
// proleptic Gregorian calendar (no time zone: the camcorder's clock).
std::string recordedText(int64_t seconds)
{
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 borrow a day: -1 gives rest 86399 on day
    // -1, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days to a civil date, counted in 400-year eras from 0000-03-01.
    const int64_t shifted = days + 719468;
    const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const int64_t dayOfEra = shifted - era * 146097;
    // The leap days are taken out before dividing by 365. For day 0 the era is 4 and dayOfEra
    // 135080, so yearOfEra is 134991 / 365 = 369, dayOfYear 306 and monthIndex 10: January 1st,
    // for which the year counts one up to 1970.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // from March
    const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
        static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
        static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
        static_cast<long long>(rest % 60));
    return text;
}

std::string number(int64_t value)
{
    return std::to_string(static_cast<long long>(value));
}

// Whether a frame's known qualities differ from a group's known ones.
bool differs(const FrameQualities &group, const FrameQualities &frame)
{
    // An aspect or audio rate of 0 and a negative channel count mean unknown and match anything,
    // so a frame that lacks them does not split a group. The system and the chroma format are
    // compared outright.
    return group.pal != frame.pal || group.chroma420 != frame.chroma420 ||
        (group.aspect != 0 && frame.aspect != 0 && group.aspect != frame.aspect) ||
        (group.audioRate != 0 && frame.audioRate != 0 && group.audioRate != frame.audioRate) ||
        (group.audioChannels >= 0 && frame.audioChannels >= 0 &&
            group.audioChannels != frame.audioChannels);
}

void flag(std::string &out, const char *name, bool set)
{
    if (set) {
        out += ' ';
        out += name;
        out += "=\"1\"";
    }
}

bool reportable(const FrameHealth &h, const FrameContinuity &c)
{
    return h.videoBlocksConcealed > 0 || h.audioErrorBlocks > 0 || h.sequencesMissing > 0 ||
        h.packetsLost > 0 || c.framesLostBefore > 0 || c.tcRepeat || c.tcJump || c.rdtRepeat ||
        c.rdtJump || c.abstRepeat || c.abstJump || c.seqnRepeat || c.seqnJump || h.recordingStart ||
        h.recordingEnd || h.noSubcodePacks || h.noVideoPacks || h.noAudioPacks ||
        h.fullyConcealedVideo || h.fullyConcealedAudio;
}

}  // namespace

std::string DVRescueReport::Result::describe() const
{
    std::string text = file + ": " + message;
    if (systemError != 0) {
        text += " (";
        text += std::strerror(systemError);
        text += ")";
    }
    return text;
}

std::string DVRescueReport::nameFor(const std::string &aviName)
{
    return aviName + ".dvrescue.xml";
}

// The result of this close is lost, so a caller that wants to know whether the report was written
// has to call close itself.
DVRescueReport::~DVRescueReport()
{
    if (fd_ >= 0) {
        close();
    }
}

// Leaves fd_ alone, so the file must be closed first or the next open would lose its descriptor.
// It also lifts the stored failure.
void DVRescueReport::resetState()
{
    path_.clear();
    failure_ = Result();
    media_ = Media();
    bodyEnd_ = 0;
    writtenTail_.clear();
    pending_.clear();
    mediaSlot_ = Slot();
    mediaSlotWidth_ = 0;
    groupSlot_ = Slot();
    closedGroups_.clear();
    frames_ = 0;
    palFrames_ = 0;
    ntscFrames_ = 0;
    groupOpen_ = false;
    group_ = FrameQualities();
    groupCount_ = 0;
    groupPalStart_ = 0;
    groupNtscStart_ = 0;
}

DVRescueReport::Result DVRescueReport::notOpen() const
{
    Result result;
    result.ok = false;
    result.file = path_;
    result.message = "the report is not open";
    return result;
}

// Stores the error so that addFrame and flush return it from then on without touching the file.
// Callers take errno right after the failed call, before anything else can change it.
DVRescueReport::Result DVRescueReport::fail(int systemError, const std::string &message)
{
    failure_.ok = false;
    failure_.systemError = systemError;
    failure_.file = path_;
    failure_.message = message;
    return failure_;
}

DVRescueReport::Result DVRescueReport::open(const std::string &path, const std::string &program,
    const std::string &version, const Media &media)
{
    if (fd_ >= 0) {
        close();
    }
    resetState();
    path_ = path;
    failure_.file = path;
    media_ = media;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        return fail(errno, "cannot create the report");
    }
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    head +=
        std::string("<dvrescue xmlns=\"") + kNamespace + "\" version=\"" + kSchemaVersion + "\">\n";
    head += "\t<creator>\n\t\t<program>" + escaped(program) + "</program>\n\t\t<version>" +
        escaped(version) + "</version>\n\t</creator>\n";
    for (const std::string &note : media.notes) {
        head += "\t" + comment(note) + "\n";
    }
    // Room for the largest size a file may have.
    const std::string withoutSize =
        "\t<media ref=\"" + escaped(media.ref) + "\" format=\"" + escaped(media.format) + "\"";
    // Twenty digits hold the largest int64_t, which has 19, and the last byte is for the closing
    // bracket. The tag can thus gain a size later without moving what follows.
    mediaSlotWidth_ = withoutSize.size() + std::strlen(" size=\"\"") + 20 + 1;
    setSlot(mediaSlot_, mediaStartTag(), mediaSlotWidth_);
    mediaSlot_.offset = static_cast<int64_t>(head.size());
    mediaSlot_.dirty = false;
    head += mediaSlot_.text + "\n";
    // bodyEnd_ is where the closing tags start and the next elements will go. With the tail in the
    // same write, a report with no frames is already a complete document.
    bodyEnd_ = static_cast<int64_t>(head.size());
    writtenTail_ = tail();
    head += writtenTail_;
    if (!writeAt(0, head.data(), head.size())) {
        return fail(errno, "cannot write the report");
    }
    return {};
}

std::string DVRescueReport::mediaStartTag() const
{
    std::string tag =
        "\t<media ref=\"" + escaped(media_.ref) + "\" format=\"" + escaped(media_.format) + "\"";
    if (media_.size >= 0) {
        tag += " size=\"" + number(media_.size) + "\"";
    }
    return tag;
}

// palFrames_ and ntscFrames_ hold the totals so far, so end_pts is the end of the last frame
// counted and equals pts while the group is empty. Unknown qualities are left out.
std::string DVRescueReport::groupStartTag() const
{
    std::string tag = "\t\t<frames count=\"" + number(groupCount_) + "\" pts=\"" +
        ptsText(microseconds(groupPalStart_, groupNtscStart_)) + "\" end_pts=\"" +
        ptsText(microseconds(palFrames_, ntscFrames_)) + "\"";
    tag += group_.pal ? " size=\"720x576\" video_rate=\"25\""
                      : " size=\"720x480\" video_rate=\"30000/1001\"";
    tag += group_.chroma420 ? " chroma_subsampling=\"4:2:0\"" : " chroma_subsampling=\"4:1:1\"";
    if (group_.aspect != 0) {
        tag += group_.aspect == FrameQualities::kAspect16x9 ? " aspect_ratio=\"16/9\""
                                                            : " aspect_ratio=\"4/3\"";
    }
    if (group_.audioRate != 0) {
        tag += " audio_rate=\"" + number(group_.audioRate) + "\"";
    }
    if (group_.audioChannels >= 0) {
        tag += " channels=\"" + number(group_.audioChannels) + "\"";
    }
    return tag;
}

std::string DVRescueReport::tail() const
{
    return groupOpen_ ? "\t\t</frames>\n\t</media>\n</dvrescue>\n" : "\t</media>\n</dvrescue>\n";
}

void DVRescueReport::setSlot(Slot &slot, const std::string &tag, size_t width)
{
    std::string text = tag;
    // Spaces go before the bracket, where XML allows them, so tags of different lengths fill the
    // same number of bytes.
    if (text.size() + 1 < width) {
        text.append(width - 1 - text.size(), ' ');
    }
    text += '>';
    if (text != slot.text) {
        slot.text = std::move(text);
        slot.dirty = true;
    }
}

bool DVRescueReport::writeAt(int64_t offset, const char *data, size_t size)
{
    while (size > 0) {
        // pwrite may take only part of the data, so the loop goes on from what was written. A
        // count of 0 sets no errno, so one is supplied below for the callers to report.
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

void DVRescueReport::startGroup(const FrameQualities &qualities)
{
    groupOpen_ = true;
    group_ = qualities;
    groupCount_ = 0;
    groupPalStart_ = palFrames_;
    groupNtscStart_ = ntscFrames_;
    groupSlot_ = Slot();
    setSlot(groupSlot_, groupStartTag(), kGroupSlotWidth);
    // This is where the tag will land once pending_ is written at bodyEnd_: with bodyEnd_ 500 and
    // 120 bytes waiting, at 620. An offset at or past bodyEnd_ therefore means the tag is still in
    // pending_.
    groupSlot_.offset = bodyEnd_ + static_cast<int64_t>(pending_.size());
    groupSlot_.dirty = false;
    pending_ += groupSlot_.text + "\n";
}

DVRescueReport::Result DVRescueReport::addFrame(int64_t n, int64_t pos,
    const FrameHealth &health, const FrameContinuity &continuity, const std::string &note)
{
    if (!failure_.Ok()) {
        return failure_;
    }
    if (fd_ < 0) {
        return notOpen();
    }
    const FrameQualities &qualities = health.qualities;
    if (!groupOpen_) {
        startGroup(qualities);
    } else if (differs(group_, qualities)) {
        // The group ends: its start tag takes its final counts where it is.
        setSlot(groupSlot_, groupStartTag(), kGroupSlotWidth);
        // A tag still in memory is patched there, and its equal width keeps the rest of pending_
        // in place. One already in the file waits in closedGroups_ for the next flush, since
        // startGroup is about to reuse groupSlot_.
        if (groupSlot_.offset >= bodyEnd_) {
            pending_.replace(static_cast<size_t>(groupSlot_.offset - bodyEnd_),
                groupSlot_.text.size(), groupSlot_.text);
        } else if (groupSlot_.dirty) {
            closedGroups_.push_back(groupSlot_);
        }
        pending_ += "\t\t</frames>\n";
        startGroup(qualities);
    } else {
        // Values the group did not know yet are the first known ones.
        if (group_.aspect == 0) {
            group_.aspect = qualities.aspect;
        }
        if (group_.audioRate == 0) {
            group_.audioRate = qualities.audioRate;
        }
        if (group_.audioChannels < 0) {
            group_.audioChannels = qualities.audioChannels;
        }
    }
    // Must run before the counters below move, because the totals up to here give this frame's
    // start time.
    if (!note.empty() || reportable(health, continuity)) {
        appendFrame(n, pos, health, continuity, note);
    }
    ++groupCount_;
    ++frames_;
    if (health.pal) {
        ++palFrames_;
    } else {
        ++ntscFrames_;
    }
    if (pending_.size() >= kAutoFlushBytes) {
        return flush();
    }
    return {};
}

void DVRescueReport::appendFrame(int64_t n, int64_t pos, const FrameHealth &h,
    const FrameContinuity &c, const std::string &note)
{
    std::string &out = pending_;
    out += "\t\t\t<frame n=\"" + number(n) + "\"";
    if (pos >= 0) {
        out += " pos=\"" + number(pos) + "\"";
    }
    out += " pts=\"" + ptsText(microseconds(palFrames_, ntscFrames_)) + "\"";
    if (h.absoluteTrack) {
        out += " abst=\"" + number(*h.absoluteTrack) + "\"";
    }
    flag(out, "abst_r", c.abstRepeat);
    flag(out, "abst_nc", c.abstJump);
    if (h.timeCode) {
        out += " tc=\"" + timeCodeText(*h.timeCode) + "\"";
    }
    flag(out, "tc_r", c.tcRepeat);
    flag(out, "tc_nc", c.tcJump);
    if (h.recorded) {
        out += " rdt=\"" + recordedText(*h.recorded) + "\"";
    }
    flag(out, "rdt_r", c.rdtRepeat);
    flag(out, "rdt_nc", c.rdtJump);
    flag(out, "rec_start", h.recordingStart);
    flag(out, "rec_end", h.recordingEnd);
    if (h.sequenceNumber >= 0 && h.sequenceNumber < 0xF) {
        static const char kHex[] = "0123456789ABCDEF";
        out += " seqn=\"";
        out += kHex[h.sequenceNumber];
        out += "\"";
    }
    flag(out, "seqn_r", c.seqnRepeat);
    flag(out, "seqn_nc", c.seqnJump);
    // One no_pack stands in for the three separate flags when all of them are set, whereas
    // full_conceal below is written in addition to its two parts.
    if (h.noSubcodePacks && h.noVideoPacks && h.noAudioPacks) {
        flag(out, "no_pack", true);
    } else {
        flag(out, "no_pack_sub", h.noSubcodePacks);
        flag(out, "no_pack_vid", h.noVideoPacks);
        flag(out, "no_pack_aud", h.noAudioPacks);
    }
    flag(out, "full_conceal", h.fullyConcealedVideo && h.fullyConcealedAudio);
    flag(out, "full_conceal_vid", h.fullyConcealedVideo);
    flag(out, "full_conceal_aud", h.fullyConcealedAudio);

    std::string children;
    if (!note.empty()) {
        children += "\t\t\t\t" + comment(note) + "\n";
    }
    if (h.sequencesMissing > 0 || h.packetsLost > 0 || c.framesLostBefore > 0) {
        std::string what;
        if (h.sequencesMissing > 0) {
            what = "DIF sequences";
            for (int s = 0; s < h.sequences; ++s) {
                // Bit s tells whether sequence s arrived: 0xFFB with 12 sequences lists only
                // number 2.
                if ((h.sequencesArrived >> s & 1) == 0) {
                    what += " " + number(s);
                }
            }
        }
        if (h.packetsLost > 0) {
            what += (what.empty() ? "" : "; ") + number(h.packetsLost) + " packets lost";
        }
        if (c.framesLostBefore > 0) {
            what += (what.empty() ? "" : "; ") + number(c.framesLostBefore) +
                (c.framesLostBefore == 1 ? " frame" : " frames") + " lost before this frame";
        }
        // This text does not go through comment() because it is made of fixed words and
        // non-negative numbers, which cannot form a double hyphen.
        children += "\t\t\t\t<!-- not received: " + what + " -->\n";
    }
    for (int s = 0; s < h.sequences; ++s) {
        std::string counts;
        // Value 0 is passed over, here and in the frame totals below, so a sequence gets a dseq
        // element only for a nonzero status or an audio error.
        for (int value = 1; value < FrameHealth::kStaValues; ++value) {
            if (h.staBySequence[s][value] > 0) {
                counts += "<sta t=\"" + number(value) + "\" n=\"" +
                    number(h.staBySequence[s][value]) + "\"/>";
            }
        }
        if (h.audioErrorBySequence[s] > 0) {
            counts += "<aud t=\"1\" n=\"" + number(h.audioErrorBySequence[s]) + "\"/>";
        }
        if (!counts.empty()) {
            children += "\t\t\t\t<dseq n=\"" + number(s) + "\">" + counts + "</dseq>\n";
        }
    }
    for (int value = 1; value < FrameHealth::kStaValues; ++value) {
        if (h.sta[value] > 0) {
            children += "\t\t\t\t<sta t=\"" + number(value) + "\" n=\"" + number(h.sta[value]) +
                "\" n_even=\"" + number(h.staEven[value]) + "\"/>\n";
        }
    }
    if (h.audioErrorBlocks > 0) {
        children += "\t\t\t\t<aud t=\"1\" n=\"" + number(h.audioErrorBlocks) + "\" n_even=\"" +
            number(h.audioErrorBlocksEven) + "\"/>\n";
    }
    if (children.empty()) {
        out += "/>\n";
    } else {
        out += ">\n" + children + "\t\t\t</frame>\n";
    }
}

// Only stores the size; the tag in the file changes with the next flush or close.
void DVRescueReport::setMediaSize(int64_t size)
{
    media_.size = size;
}

DVRescueReport::Result DVRescueReport::flush()
{
    if (!failure_.Ok()) {
        return failure_;
    }
    if (fd_ < 0) {
        return notOpen();
    }
    // The open group's tag takes the counts reached so far. If it is still in pending_ it goes out
    // with the elements; otherwise it stays dirty and is written at the end.
    if (groupOpen_) {
        setSlot(groupSlot_, groupStartTag(), kGroupSlotWidth);
        if (groupSlot_.offset >= bodyEnd_) {
            pending_.replace(static_cast<size_t>(groupSlot_.offset - bodyEnd_),
                groupSlot_.text.size(), groupSlot_.text);
            groupSlot_.dirty = false;
        }
    }
    setSlot(mediaSlot_, mediaStartTag(), mediaSlotWidth_);

    // The new elements and the tail in one write: the file is whole before
    // and after it; then the start tags' counts.
    const std::string newTail = tail();
    const std::string data = pending_ + newTail;
    // The data starts over the old tail and is never shorter than it, because an open group is
    // only ever replaced by another, so nothing of the old tail is left behind.
    if (!writeAt(bodyEnd_, data.data(), data.size())) {
        // Part of it may have been written (a disk that filled up): the
        // tail goes back over it, in place that was the tail's before, so
        // the report is whole as the last flush left it.
        const int error = errno;
        // bodyEnd_ has not moved yet, so the old tail goes back where it was, and cutting the file
        // after it removes what is left of the new elements.
        if (writeAt(bodyEnd_, writtenTail_.data(), writtenTail_.size())) {
            (void)::ftruncate(fd_, static_cast<off_t>(bodyEnd_ + writtenTail_.size()));
        }
        return fail(error, "cannot write the report");
    }
    // The tail is not counted in, so the next flush overwrites it.
    bodyEnd_ += static_cast<int64_t>(pending_.size());
    pending_.clear();
    writtenTail_ = newTail;
    // These tags are rewritten at equal width and only after the elements are in, so the offsets
    // of everything behind them stay valid.
    for (const Slot &slot : closedGroups_) {
        if (!writeAt(slot.offset, slot.text.data(), slot.text.size())) {
            return fail(errno, "cannot write the report");
        }
    }
    closedGroups_.clear();
    for (Slot *slot : {&groupSlot_, &mediaSlot_}) {
        if (slot->dirty && slot->offset >= 0) {
            if (!writeAt(slot->offset, slot->text.data(), slot->text.size())) {
                return fail(errno, "cannot write the report");
            }
            slot->dirty = false;
        }
    }
    return {};
}

DVRescueReport::Result DVRescueReport::close()
{
    if (fd_ < 0) {
        return failure_;
    }
    Result result = flush();
    // The descriptor is closed even when flush failed, and then the flush error is the one
    // returned. fd_ is cleared even if ::close fails, so it is not closed twice.
    if (::close(fd_) != 0 && result.Ok()) {
        result = fail(errno, "cannot close the report");
    }
    fd_ = -1;
    return result;
}
