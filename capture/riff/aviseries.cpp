#include "capture/riff/aviseries.h"

#include "capture/dv/Frame.h"
#include "capture/riff/avi.h"

#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::unique_ptr<AVIFile> makeWriter(AVIFileSeries::Type type, const std::string &path)
{
    if (type == AVIFileSeries::Type::Type1) {
        return std::make_unique<AVI1File>(path);
    }
    return std::make_unique<AVI2File>(path);
}

}  // namespace

AVIFileSeries::AVIFileSeries(
    Type type, uint64_t splitBytes, NameForFile names, WriterFactory factory)
    : type(type), splitBytes(splitBytes), names(std::move(names)),
      factory(factory ? std::move(factory) : WriterFactory(makeWriter))
{
}

AVIFileSeries::~AVIFileSeries() = default;

void AVIFileSeries::OnCompleted(std::function<void(const CompletedFile &)> callback)
{
    onCompleted = std::move(callback);
}

bool AVIFileSeries::IsOpen() const
{
    return writer != nullptr;
}

int64_t AVIFileSeries::FileSize() const
{
    return writer ? writer->GetFileSize() : 0;
}

AVIFileSeries::Result AVIFileSeries::Write(const Frame &frame)
{
    if (!failure.Ok()) {
        return failure;
    }
    if (writer && !writer->FrameFits(frame)) {
        if (Result r = Complete(Stage::Complete); !r.Ok()) {
            return r;
        }
    }
    if (!writer) {
        if (Result r = Open(frame); !r.Ok()) {
            return r;
        }
    }
    try {
        writer->WriteFrame(frame);
    } catch (const RIFFError &e) {
        return Fail(Stage::Write, e.system_error, e.what());
    }
    const uint64_t size = static_cast<uint64_t>(frame.GetFrameSize());
    ++fileFrames;
    fileBytes += size;
    ++totalFrames;
    totalBytes += size;
    if (AVISplitReached(fileBytes, splitBytes)) {
        return Complete(Stage::Complete);
    }
    return {};
}

AVIFileSeries::Result AVIFileSeries::Finish()
{
    if (!failure.Ok()) {
        return failure;
    }
    return Complete(Stage::Complete);
}

AVIFileSeries::Result AVIFileSeries::Open(const Frame &frame)
{
    std::string next = names(index + 1);
    ++index;
    name = std::move(next);
    fileFrames = 0;
    fileBytes = 0;
    if (name.empty()) {
        failure.status = Status::NoName;
        failure.fileIndex = index;
        return failure;
    }
    // Only a file the series makes itself may go again: a name that exists
    // already (a device such as /dev/full, a file the caller chose to
    // overwrite) is never removed.
    struct stat existing { };
    madeFile = ::stat(name.c_str(), &existing) != 0;
    try {
        writer = factory(type, name);
        AudioInfo audio {};
        frame.GetAudioInfo(audio);
        writer->Init(frame.IsPAL() ? 0 : 1, audio.sample_rate);
    } catch (const RIFFError &e) {
        return Fail(Stage::Open, e.system_error, e.what());
    }
    return {};
}

// Completes the file in hand. A failure here leaves that file incomplete.
AVIFileSeries::Result AVIFileSeries::Complete(Stage stage)
{
    if (!writer) {
        return {};
    }
    std::unique_ptr<AVIFile> done = std::move(writer);
    try {
        done->WriteRIFF();
    } catch (const AVIIndexError &e) {
        Fail(stage, e.system_error, e.what());
        failure.withoutIndex = true;
        Completed(*done);
        return failure;
    } catch (const RIFFError &e) {
        Fail(stage, e.system_error, e.what());
        failure.allCompleted = false;
        return failure;
    }
    Completed(*done);
    return {};
}

void AVIFileSeries::Completed(const AVIFile &done)
{
    ++completed;
    if (onCompleted) {
        onCompleted({index, name, done.FrameCount(), done.GetFileSize()});
    }
}

// Records a failure in file `index` and, when a writer is still in hand,
// completes it so that the frames written so far stay readable.
AVIFileSeries::Result AVIFileSeries::Fail(Stage stage, int systemError, const std::string &message)
{
    failure.status = Status::Failed;
    failure.stage = stage;
    failure.fileIndex = index;
    failure.file = name;
    failure.systemError = systemError;
    failure.message = message;
    if (writer) {
        std::unique_ptr<AVIFile> done = std::move(writer);
        // A file that failed before it held a frame (a full disk as it was
        // opened) is of no use to anyone: it goes instead of being completed.
        struct stat made { };
        if (fileFrames == 0 && stage != Stage::Complete && madeFile &&
            ::lstat(name.c_str(), &made) == 0 && S_ISREG(made.st_mode)) {
            done.reset();
            failure.removed = ::unlink(name.c_str()) == 0;
            failure.allCompleted = failure.removed;
            return failure;
        }
        try {
            done->WriteRIFF();
            Completed(*done);
        } catch (const AVIIndexError &) {
            failure.withoutIndex = true;
            Completed(*done);
        } catch (const RIFFError &e) {
            failure.allCompleted = false;
            failure.completeSystemError = e.system_error;
            failure.completeMessage = e.what();
        }
    }
    return failure;
}
