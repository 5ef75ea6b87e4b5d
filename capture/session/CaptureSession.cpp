#include "capture/session/CaptureSession.h"

#include "capture/dv/Frame.h"
#include "capture/dv/FrameSource.h"

#include <cstdio>

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0"
#endif

namespace {

std::string timeCodeOrDashes(const std::optional<TapeTimeCode> &tc)
{
    return tc ? timeCodeText(*tc) : std::string("--:--:--:--");
}

}  // namespace

int FrameFacts::frameSize() const
{
    return dv::frameSizeOf(pal);
}

CaptureSession::CaptureSession(FrameSource *source) : source_(source), frame_(new Frame)
{
    frame_->byte_count = 0;
}

CaptureSession::~CaptureSession()
{
    if (series_) {
        stopTake();
    }
}

int CaptureSession::waitForData(int timeoutMs)
{
    return source_ != nullptr ? source_->waitForData(timeoutMs) : -1;
}

bool CaptureSession::sync()
{
    if (source_ == nullptr || !source_->syncFrame()) {
        return false;
    }
    // Frames were passed over: nothing before is compared with what comes.
    recordings_.reset();
    lastTimeCode_.reset();
    return next();
}

bool CaptureSession::next()
{
    if (source_ == nullptr || !source_->nextFrame(frame_->data)) {
        return false;
    }
    takeFacts();
    return true;
}

void CaptureSession::takeFacts()
{
    const FrameReceipt &receipt = source_->lastReceipt();
    frame_->byte_count = receipt.bytes;
    facts_.pal = receipt.pal;
    facts_.sequences = receipt.sequences;
    facts_.sequencesWhole = receipt.sequencesWhole;
    facts_.sequencesMissing = receipt.sequencesMissing();
    facts_.packetsLost = receipt.packetsLost;
    facts_.bytes = receipt.bytes;
    facts_.stamp = readFrameStamp(*frame_);
}

void CaptureSession::setSplitBytes(uint64_t bytes)
{
    splitBytes_ = bytes;
    if (series_) {
        series_->SetSplitBytes(bytes);
    }
}

// ---- the take ---------------------------------------------------------

void CaptureSession::startTake()
{
    if (series_) {
        return;
    }
    take_ = TakeResult();
    recordings_.reset();
    lastTimeCode_.reset();
    tracker_.reset();
    reportIndex_ = -1;
    completedUnreported_.reset();
    naming_.clearTakeFile();
    series_ = std::make_unique<AVIFileSeries>(
        type_, splitBytes_, [this](int index) { return naming_.nameForFile(index); }, factory_);
    series_->OnCompleted([this](const AVIFileSeries::CompletedFile &done) {
        // A file completed by the frame it took last: its report takes that
        // frame first.
        if (report_.isOpen() && reportIndex_ == done.index && report_.framesAdded() < done.frames) {
            completedUnreported_ = done;
        } else {
            closeReport(done.bytes);
        }
        take_.files.push_back(done.name);
        if (onFileCompleted) {
            onFileCompleted(done);
        }
    });
}

// Packets lost on the bus before this frame: how many frames of the tape
// went with them. The time codes on both sides of the gap say it exactly;
// without them, whole frames' worth of packets.
int64_t CaptureSession::noteGap()
{
    if (facts_.packetsLost == 0) {
        return 0;
    }
    FrameGap gap;
    gap.packetsLost = facts_.packetsLost;
    gap.before = lastTimeCode_;
    gap.after = facts_.stamp.timeCode;
    if (gap.before && gap.after && lastPal_ == facts_.pal) {
        int64_t distance = timeCodeFrameIndex(*gap.after, facts_.pal) -
            timeCodeFrameIndex(*gap.before, facts_.pal);
        if (distance < 0) {
            distance += timeCodeFramesPerDay(facts_.pal, gap.after->dropFrame);
        }
        gap.frames = distance - 1;
    } else {
        gap.frames = facts_.packetsLost / (facts_.frameSize() / dv::kPacketPayloadSize);
    }
    if (gap.frames <= 0) {
        return 0;  // lost within this frame: it is damaged, not lost
    }
    take_.lostFrames += gap.frames;
    recordings_.skip(gap.frames);
    std::fprintf(stderr,
        "DVCapture::%lld frame(s) lost between time codes %s and %s (%d packets)\n",
        static_cast<long long>(gap.frames), timeCodeOrDashes(gap.before).c_str(),
        timeCodeOrDashes(gap.after).c_str(), gap.packetsLost);
    if (onFramesLost) {
        onFramesLost(gap);
    }
    return gap.frames;
}

bool CaptureSession::writeFrame()
{
    if (!series_) {
        return false;
    }
    // A file holds frames of one video system: a change begins the next.
    if (series_->IsOpen() && facts_.pal != lastPal_ && !endFile()) {
        return false;
    }
    const int64_t lostBefore = noteGap();
    // A new recording on the tape begins a file of its own, named on as at
    // a split by size.
    const bool newRecording = recordings_.startsNewRecording(facts_.stamp, facts_.whole());
    if (splitAtNewRecording_ && newRecording && series_->FramesInFile() > 0 && !endFile()) {
        return false;
    }
    // What the receiver holds where DIF sequences never arrived is the
    // frame before's data: marked, the file says those blocks are damaged.
    if (!facts_.whole()) {
        markLostSequences(frame_->data, facts_.frameSize(), facts_.sequencesWhole);
    }
    const AVIFileSeries::Result result = series_->Write(*frame_);
    take_.frames = series_->TotalFrames();
    if (!result.Ok()) {
        return failTake(result);
    }
    if (facts_.stamp.timeCode) {
        lastTimeCode_ = facts_.stamp.timeCode;
    }
    lastPal_ = facts_.pal;
    if (!facts_.whole()) {
        ++take_.damaged;
        reportDamage();
    }
    reportFrame(lostBefore);
    if (onFrameWritten) {
        onFrameWritten(facts_);
    }
    return true;
}

void CaptureSession::reportDamage() const
{
    const int number = static_cast<int>(take_.frames);
    const int size = facts_.frameSize();
    if (facts_.stamp.timeCode) {
        const TapeTimeCode &tc = *facts_.stamp.timeCode;
        std::fprintf(stderr,
            "DVCapture::Incomplete frame %d at time code %02d:%02d:%02d:%02d (%d of %d bytes, "
            "%d of %d DIF sequences missing)\n",
            number, tc.hours, tc.minutes, tc.seconds, tc.frames, facts_.bytes, size,
            facts_.sequencesMissing, facts_.sequences);
    } else {
        std::fprintf(stderr,
            "DVCapture::Incomplete frame %d without time code (%d of %d bytes, %d of %d DIF "
            "sequences missing)\n",
            number, facts_.bytes, size, facts_.sequencesMissing, facts_.sequences);
    }
}

// The frame just written, analysed and added to the health of the take and
// to the report of its file (opened with the file's first frame).
void CaptureSession::reportFrame(int64_t lostBefore)
{
    analyseFrame(frame_->data, facts_.frameSize(),
        FrameArrival {facts_.sequencesWhole, facts_.packetsLost}, health_);
    continuity_ = tracker_.add(health_, lostBefore);
    take_.health = tracker_.summary();
    if (!writeReports_ || !take_.reportFailure.Ok()) {
        return;
    }
    if (reportIndex_ != series_->CurrentIndex()) {
        reportIndex_ = series_->CurrentIndex();
        const std::string &file = series_->CurrentName();
        const std::size_t slash = file.find_last_of('/');
        DVRescueReport::Media media;
        media.ref = slash == std::string::npos ? file : file.substr(slash + 1);
        media.format = "AVI";
        const DVRescueReport::Result opened =
            report_.open(DVRescueReport::nameFor(file), "vmdvcap", VELMORA_VERSION, media);
        if (!opened.Ok()) {
            reportFailed(opened);
            return;
        }
    }
    // The frame's place in the file is the writer's business: not given.
    DVRescueReport::Result added =
        report_.addFrame(report_.framesAdded(), -1, health_, continuity_);
    if (added.Ok() && completedUnreported_) {
        closeReport(completedUnreported_->bytes);
        completedUnreported_.reset();
        return;
    }
    // On disk once a second of frames, as the AVI file's headers are.
    if (added.Ok() && report_.framesAdded() % (facts_.pal ? 25 : 30) == 0) {
        report_.setMediaSize(series_->FileSize());
        added = report_.flush();
    }
    if (!added.Ok()) {
        reportFailed(added);
    }
}

void CaptureSession::closeReport(int64_t fileSize)
{
    if (!report_.isOpen()) {
        return;
    }
    report_.setMediaSize(fileSize);
    const DVRescueReport::Result closed = report_.close();
    if (!closed.Ok()) {
        reportFailed(closed);
    }
}

void CaptureSession::reportFailed(const DVRescueReport::Result &result)
{
    if (take_.reportFailure.Ok()) {
        take_.reportFailure = result;
        std::fprintf(
            stderr, "DVCapture::Tape health report not written: %s\n", result.describe().c_str());
    }
    if (report_.isOpen()) {
        report_.close();
    }
}

bool CaptureSession::endFile()
{
    if (!series_) {
        return false;
    }
    const AVIFileSeries::Result result = series_->Finish();
    if (!result.Ok()) {
        return failTake(result);
    }
    return true;
}

bool CaptureSession::stopTake()
{
    if (!series_) {
        return false;
    }
    const AVIFileSeries::Result result = series_->Finish();
    if (!result.Ok()) {
        return failTake(result);
    }
    endTake();
    return true;
}

bool CaptureSession::failTake(const AVIFileSeries::Result &result)
{
    take_.failure = result;
    take_.frames = series_->TotalFrames();
    endTake();
    return false;
}

void CaptureSession::endTake()
{
    // The same summary as vmdv2avi --report gives, for the record.
    if (take_.health.damagedFrames > 0 || take_.health.lostFrames > 0) {
        const std::string name = take_.files.empty() ? std::string("take") : take_.files.front();
        std::fprintf(stderr, "DVCapture::Tape health: %s",
            describeHealthSummary(name, take_.health).c_str());
    }
    // A file the series could not complete still has its report closed.
    closeReport(completedUnreported_ ? completedUnreported_->bytes : -1);
    completedUnreported_.reset();
    if (!naming_.takeFile().isEmpty()) {
        naming_.setLastWritten(naming_.takeFile());
    }
    series_.reset();
    if (onTakeEnded) {
        onTakeEnded(take_);
    }
}

uint64_t CaptureSession::fileFrameBytes() const
{
    return series_ ? series_->FileFrameBytes() : 0;
}

int64_t CaptureSession::fileSize() const
{
    return series_ ? series_->FileSize() : 0;
}
