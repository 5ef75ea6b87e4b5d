// A tape-health report in DVRescue's XML format (version 1.2 of MediaArea's
// schema dvrescue.xsd, namespace https://mediaarea.net/dvrescue), written
// while a take runs, one report for each DV AVI file:
//
//   <dvrescue xmlns="https://mediaarea.net/dvrescue" version="1.2">
//     <creator><program>vmdvcap</program><version>0.1</version></creator>
//     <media ref="take001.avi" format="AVI" size="...">
//       <frames count="1500" pts="00:00:00.000000" end_pts="00:01:00.000000"
//               size="720x576" video_rate="25" chroma_subsampling="4:2:0"
//               aspect_ratio="4/3" audio_rate="48000" channels="2">
//         <frame n="812" pos="116928000" pts="00:00:32.480000" tc="10:21:02:12" ...>
//           <dseq n="3"><sta t="10" n="40"/></dseq>
//           <sta t="10" n="40" n_even="0"/>
//         </frame>
//       </frames>
//     </media>
//   </dvrescue>
//
// Every frame is added; a new `frames` group starts wherever the frame's
// qualities (system, chroma subsampling, aspect ratio, audio rate,
// channels) differ from the group's (an unknown value -- the pack missing
// in a damaged frame -- differs from nothing, and fills in a group's value
// not known yet). Only frames with something to report get a `frame`
// element: STA errors, audio error blocks, a stamp that repeats or jumps,
// the recording start or end flag, a section without packs, full
// concealment, data that never arrived. A clean take gives the groups and
// their counts only.
//
// Frame attributes follow the schema's types: `pts` is the frame's time
// in the file, HH:MM:SS.ffffff (microseconds); `tc` is HH:MM:SS:FF (';'
// before the frames in drop-frame mode); `rdt` is YYYY-MM-DD HH:MM:SS; the
// flags are "1" when set and left out when not; `seqn` is one hexadecimal
// digit, left out when the frame has none; `abst` a decimal number.
// `dseq` elements give each DIF sequence's non-zero STA counts (`sta t n`)
// and audio error blocks (`aud t="1" n`); the frame's own `sta` and `aud`
// elements after them give the totals with their even-sequence part
// (`n_even`).
//
// The schema has no place for data that never reached the computer: DIF
// sequences missing from a captured frame and frames lost before it are
// named in an XML comment inside the frame element, e.g.
// <!-- not received: DIF sequences 3 4; 2 frames lost before this frame -->.
//
// The file survives the program being killed: after open() and after every
// flush() (the caller flushes at least once a second) it is a complete,
// well-formed and valid document holding every frame added before. New
// elements are written over the closing tail together with a new tail in
// one write; the open group's start tag and the media's start tag sit in
// slots of a fixed width (padded with spaces inside the tag) that are
// rewritten in place with the counts so far. The output must take writes at
// any offset (a regular file; not a pipe).
//
// Errors never escape as exceptions and never touch anything but the
// report: a failure comes back as a Result naming the file and the
// system's reason, the report stays as it was last written, and every call
// after it returns the same failure without writing. A report never
// removes a file.
#pragma once

#include "capture/health/HealthTracker.h"
#include "capture/health/frame_health.h"

#include <cstdint>
#include <string>
#include <vector>

class DVRescueReport {
public:
    struct Result {
        bool ok = true;
        int systemError = 0;  // errno of the failure, 0 when none
        std::string file;     // the report's name
        std::string message;  // what failed: "cannot create", "cannot write", ...

        bool Ok() const { return ok; }
        // "FILE: MESSAGE (REASON)".
        std::string describe() const;
    };

    // What the report is about: the file's name as given to people, its
    // format ("AVI", "DV"), and its size in bytes (-1: not known yet, see
    // setMediaSize).
    struct Media {
        std::string ref;
        std::string format = "AVI";
        int64_t size = -1;
        // Lines about how the file came to be (the passes a merged file was
        // made of), written as XML comments before the media element: the
        // schema has no place for them.
        std::vector<std::string> notes;
    };

    // The report of `aviName`: the same name with ".dvrescue.xml" added
    // ("take001.avi" -> "take001.avi.dvrescue.xml").
    static std::string nameFor(const std::string &aviName);

    DVRescueReport() = default;
    // Closes the report if it is open (failures are not reported then).
    ~DVRescueReport();
    DVRescueReport(const DVRescueReport &) = delete;
    DVRescueReport &operator=(const DVRescueReport &) = delete;

    // Creates (or empties) `path` and writes a complete report without
    // frames. `program` and `version` name the writer ("vmdvcap", "0.1").
    Result open(const std::string &path, const std::string &program, const std::string &version,
        const Media &media);

    // Adds the next frame of the file: its number `n` (0 for the file's
    // first), its byte offset `pos` in the file (-1 when not known), its
    // facts and continuity. Call it for every frame of the file, in order.
    // Elements wait in memory for the next flush(), which happens on its own
    // once they pass a megabyte. A `note` (where a merged frame came from)
    // gives the frame an element even when it has nothing else to report,
    // with the note as a comment inside it.
    Result addFrame(int64_t n, int64_t pos, const FrameHealth &health,
        const FrameContinuity &continuity, const std::string &note = {});

    // The media's size from the next flush on.
    void setMediaSize(int64_t size);

    // Writes what was added since the last flush and brings the counts up
    // to date.
    Result flush();

    // Flushes and closes the file. The report is complete either way.
    Result close();

    bool isOpen() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }
    int64_t framesAdded() const { return frames_; }
    // The first failure, or Ok.
    const Result &status() const { return failure_; }

private:
    struct Slot {
        int64_t offset = -1;  // in the file, -1 when not placed yet
        std::string text;     // exactly `width` bytes
        bool dirty = false;
    };

    void resetState();
    Result fail(int systemError, const std::string &message);
    Result notOpen() const;
    void startGroup(const FrameQualities &qualities);
    std::string groupStartTag() const;
    std::string mediaStartTag() const;
    std::string tail() const;
    void setSlot(Slot &slot, const std::string &tag, size_t width);
    bool writeAt(int64_t offset, const char *data, size_t size);
    void appendFrame(int64_t n, int64_t pos, const FrameHealth &health,
        const FrameContinuity &continuity, const std::string &note);

    int fd_ = -1;
    std::string path_;
    Result failure_;
    Media media_;

    // The file: everything before `bodyEnd_` is written and stays, but for
    // the slots; the tail follows it.
    int64_t bodyEnd_ = 0;
    std::string pending_;      // elements not written yet, to go at bodyEnd_
    std::string writtenTail_;  // the tail on disk at bodyEnd_
    Slot mediaSlot_;
    size_t mediaSlotWidth_ = 0;
    Slot groupSlot_;
    std::vector<Slot> closedGroups_;  // start tags of groups ended since the last flush

    // Time in the file: frames of each system added so far.
    int64_t frames_ = 0;
    int64_t palFrames_ = 0;
    int64_t ntscFrames_ = 0;

    bool groupOpen_ = false;
    FrameQualities group_;
    int64_t groupCount_ = 0;
    int64_t groupPalStart_ = 0;  // time at the group's start
    int64_t groupNtscStart_ = 0;
};
