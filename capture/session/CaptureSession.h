// The capture core: frames from a frame source, with what is known of each
// (which DIF sequences arrived, packets lost on the bus, time code,
// recording date and time, the recording-start flag), and the take that
// writes them into numbered DV AVI files, split by size or at each new
// recording on the tape, under the names of its TakeNaming. It knows no
// toolkit window and no bus: a window drives it by calls and learns what
// happened through the callbacks.
//
// Errors never escape as exceptions. A take whose file cannot be written
// ends there: every frame written so far stays readable (the file series
// completes the file in hand), and onTakeEnded reports the failure.
#pragma once

#include "capture/dv/NewRecording.h"
#include "capture/health/DVRescueReport.h"
#include "capture/health/HealthTracker.h"
#include "capture/health/frame_health.h"
#include "capture/riff/aviseries.h"
#include "capture/session/TakeNaming.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Frame;
class FrameSource;

// What the session knows about the frame it took last.
struct FrameFacts {
    bool pal = true;
    int sequences = 12;           // DIF sequences of the system
    uint16_t sequencesWhole = 0;  // bit s: sequence s arrived whole
    int sequencesMissing = 0;
    int packetsLost = 0;  // data packets lost on the bus since the frame before
    int bytes = 0;        // bytes that arrived, at most the frame's size
    FrameStamp stamp;     // time code, recording date and time, recording start

    bool whole() const { return sequencesMissing == 0; }
    int frameSize() const;
};

// Frames that the tape played but that never reached the take: the bus
// lost their packets (the program fell behind, the cable was disturbed).
struct FrameGap {
    int64_t frames = 0;
    int packetsLost = 0;
    std::optional<TapeTimeCode> before;  // time code of the frame before the gap
    std::optional<TapeTimeCode> after;   // and of the frame after it
};

// How a take ended.
struct TakeResult {
    int64_t frames = 0;              // written
    int damaged = 0;                 // written with DIF sequences missing
    int64_t lostFrames = 0;          // never arrived (FrameGap)
    std::vector<std::string> files;  // completed, in order (names as bytes)
    AVIFileSeries::Result failure;   // Ok unless the take ended by a failure
    // What the frames say about the tape: damaged frames by kind, the first
    // runs of them (the frames lost count as missing data).
    HealthSummary health;
    // The first report that could not be written, if any (the take goes on
    // without it: the video comes first).
    DVRescueReport::Result reportFailure;
};

class CaptureSession {
public:
    explicit CaptureSession(FrameSource *source = nullptr);
    ~CaptureSession();  // a take still open is completed

    CaptureSession(const CaptureSession &) = delete;
    CaptureSession &operator=(const CaptureSession &) = delete;

    void setSource(FrameSource *source) { source_ = source; }
    FrameSource *source() const { return source_; }

    // ---- reception ----
    // Waits up to `timeoutMs` for data: 1 data, 0 none, -1 no source or it
    // failed.
    int waitForData(int timeoutMs);
    // Passes over data to the next frame start and takes that frame. The
    // stream is new from there: nothing before it is compared with it.
    bool sync();
    // Takes the next frame. false when the data stopped or failed.
    bool next();
    // The frame taken last, and its facts.
    Frame &frame() { return *frame_; }
    const Frame &frame() const { return *frame_; }
    const FrameFacts &facts() const { return facts_; }

    // ---- settings ----
    // In force from the next frame written, also during a take.
    void setSplitBytes(uint64_t bytes);
    uint64_t splitBytes() const { return splitBytes_; }
    void setSplitAtNewRecording(bool on) { splitAtNewRecording_ = on; }
    bool splitAtNewRecording() const { return splitAtNewRecording_; }
    // The next take's file type.
    void setFileType(AVIFileSeries::Type type) { type_ = type; }
    AVIFileSeries::Type fileType() const { return type_; }
    // Writers for the next take's files (tests give writers that fail).
    void setWriterFactory(AVIFileSeries::WriterFactory factory) { factory_ = std::move(factory); }
    // Whether each file of the next take gets its tape-health report beside
    // it (DVRescueReport::nameFor); on by default.
    void setWriteReports(bool on) { writeReports_ = on; }

    TakeNaming &naming() { return naming_; }

    // ---- the take ----
    void startTake();
    bool capturing() const { return series_ != nullptr; }
    // Writes the frame in hand into the take; at a new recording (when
    // asked) the file in hand is completed first. false when the take
    // failed: it has ended.
    bool writeFrame();
    // Completes the file in hand; the next frame opens the next file (for a
    // change of the video system). false when the take failed: it has ended.
    bool endFile();
    // Completes the take. false when the completion failed; the take has
    // ended either way.
    bool stopTake();

    // The running take's files, null between takes.
    AVIFileSeries *series() const { return series_.get(); }
    // The running take so far, or the last take once it ended.
    const TakeResult &take() const { return take_; }
    // Frame bytes and size on disk of the take's file in hand (0 when none).
    uint64_t fileFrameBytes() const;
    int64_t fileSize() const;
    // What the frame written last says about the tape, and how it continues
    // the frames before it (its worst damage among them).
    const FrameHealth &health() const { return health_; }
    const FrameContinuity &continuity() const { return continuity_; }

    // Told of every frame written into a take, with its facts (health()
    // and continuity() hold its analysis).
    std::function<void(const FrameFacts &)> onFrameWritten;
    // Told of frames lost before the frame about to be written.
    std::function<void(const FrameGap &)> onFramesLost;
    std::function<void(const AVIFileSeries::CompletedFile &)> onFileCompleted;
    std::function<void(const TakeResult &)> onTakeEnded;

private:
    void takeFacts();
    int64_t noteGap();
    void reportFrame(int64_t lostBefore);
    void closeReport(int64_t fileSize);
    void reportFailed(const DVRescueReport::Result &result);
    void reportDamage() const;
    bool failTake(const AVIFileSeries::Result &result);
    void endTake();

    FrameSource *source_ = nullptr;
    std::unique_ptr<Frame> frame_;
    FrameFacts facts_;
    TakeNaming naming_;
    NewRecordingDetector recordings_;
    uint64_t splitBytes_ = 0;
    bool splitAtNewRecording_ = false;
    AVIFileSeries::Type type_ = AVIFileSeries::Type::Type2;
    AVIFileSeries::WriterFactory factory_;
    bool writeReports_ = true;
    std::unique_ptr<AVIFileSeries> series_;
    TakeResult take_;
    // The tape's health: the frame written last, the take's tracker, the
    // report of the file in hand (of file `reportIndex_`).
    FrameHealth health_;
    FrameContinuity continuity_;
    HealthTracker tracker_;
    DVRescueReport report_;
    int reportIndex_ = -1;
    // The file the series completed with the frame not yet reported.
    std::optional<AVIFileSeries::CompletedFile> completedUnreported_;
    // The time code of the frame written last in this take.
    std::optional<TapeTimeCode> lastTimeCode_;
    bool lastPal_ = true;
};
