#include "capture/retake/TakeRetake.h"

#include "capture/dv/Frame.h"
#include "capture/health/DVRescueReport.h"
#include "capture/health/HealthTracker.h"
#include "capture/health/frame_health.h"
#include "capture/merge/merge.h"
#include "capture/riff/aviseries.h"
#include "common/dv/dvformat.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora::retake {

namespace {

using merge::MergedFrame;
using merge::OpenedPass;
using merge::PassFrames;

bool blockDamage(const FrameHealth &health)
{
    return health.concealed() || health.audioErrors() || !health.whole();
}

std::string baseName(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temporaryName(const std::string &finalName)
{
    // Beside the final name, so that the rename is one step on one file system.
    return finalName + ".merging-" + std::to_string(::getpid());
}

// The places of a pass file's frames, by the take's kind of place.
struct PassPlaces {
    std::vector<long> places;  // -1: none of that kind
    std::vector<bool> whole;   // no block damage
    std::string error;
};

PassPlaces placesOfPass(const std::string &path, Place::By by)
{
    PassPlaces out;
    OpenedPass opened = merge::openPassFile(path);
    if (!opened.ok()) {
        out.error = opened.error;
        return out;
    }
    std::vector<unsigned char> frame(dv::kMaxFrameSize);
    for (std::size_t i = 0; i < opened.pass->count(); ++i) {
        const int size = opened.pass->read(i, frame.data());
        if (size <= 0) {
            out.places.push_back(-1);
            out.whole.push_back(false);
            continue;
        }
        const FrameHealth health = analyseFrame(frame.data(), size);
        const Place place = placeOf(health.absoluteTrack, health.timeCode, health.pal);
        out.places.push_back(place.by == by ? place.frame : -1);
        out.whole.push_back(!blockDamage(health));
    }
    return out;
}

// The frames of a pass that belong to one file of the take: those whose
// place lies within the file's.
class PassPart : public PassFrames {
public:
    PassPart(std::unique_ptr<PassFrames> pass, std::vector<std::size_t> frames)
        : pass_(std::move(pass)), frames_(std::move(frames))
    {
    }
    std::size_t count() const override { return frames_.size(); }
    int read(std::size_t index, unsigned char *frame) override
    {
        return index < frames_.size() ? pass_->read(frames_[index], frame) : 0;
    }
    const std::string &name() const override { return pass_->name(); }

private:
    std::unique_ptr<PassFrames> pass_;
    std::vector<std::size_t> frames_;
};

std::string passesText(uint32_t passes)
{
    std::string numbers;
    int count = 0;
    for (int p = 0; p < 32; ++p) {
        if ((passes >> p & 1) != 0) {
            numbers += (count++ > 0 ? " " : "") + std::to_string(p + 1);
        }
    }
    return (count == 1 ? "from pass " : "from passes ") + numbers;
}

struct Unlinker {
    std::vector<std::string> names;  // files this code made and has not renamed
    ~Unlinker()
    {
        for (const std::string &name : names) {
            ::unlink(name.c_str());
        }
    }
};

// Merges file `f` of the take with `parts` (its passes' frames within it)
// and renames the result over it. Empty on success, else why not.
std::string writeBack(const TakeIndex &take, std::size_t f,
    std::vector<std::unique_ptr<PassFrames>> parts, const std::vector<std::string> &notes,
    const RetakeOptions &options, RetakeOutcome &outcome)
{
    const TakeIndex::File &file = take.files[f];
    OpenedPass original = merge::openPassFile(file.path);
    if (!original.ok()) {
        return original.error;
    }
    std::vector<PassFrames *> passes {original.pass.get()};
    for (const auto &part : parts) {
        passes.push_back(part.get());
    }

    Unlinker temporaries;
    const std::string aviTemporary = temporaryName(file.path);
    const std::string reportName = DVRescueReport::nameFor(file.path);
    const std::string reportTemporary = temporaryName(reportName);
    bool tooLarge = false;
    AVIFileSeries output(
        file.aviType == 1 ? AVIFileSeries::Type::Type1 : AVIFileSeries::Type::Type2, 0,
        [&](int index) -> std::string {
            if (index > 0) {
                tooLarge = true;
                return {};
            }
            temporaries.names.push_back(aviTemporary);
            return aviTemporary;
        });

    DVRescueReport report;
    DVRescueReport::Media media;
    media.ref = baseName(file.path);
    media.notes = notes;
    temporaries.names.push_back(reportTemporary);
    DVRescueReport::Result reported =
        report.open(reportTemporary, options.program, options.version, media);
    if (!reported.Ok()) {
        return reported.describe();
    }

    auto frame = std::make_unique<Frame>();
    HealthTracker tracker;
    FrameHealth health;
    AVIFileSeries::Result written;
    int64_t framesWritten = 0;
    long damaged = 0;
    long added = 0;
    const merge::MergeResult merged = merge::mergePasses(
        passes, [&](const unsigned char *bytes, int size, const MergedFrame &info) {
            std::memcpy(frame->data, bytes, static_cast<std::size_t>(size));
            frame->byte_count = size;
            written = output.Write(*frame);
            if (!written.Ok()) {
                return false;
            }
            analyseFrame(bytes, size, FrameArrival(), health);
            const FrameContinuity continuity = tracker.add(health);
            const bool fromRetakes = (info.passesContributing & ~1u) != 0;
            reported = report.addFrame(framesWritten++, -1, health, continuity,
                fromRetakes ? passesText(info.passesContributing) : std::string());
            damaged += blockDamage(health) ? 1 : 0;
            added += (info.passesHolding & 1u) == 0 ? 1 : 0;
            return reported.Ok();
        });
    if (written.Ok()) {
        written = output.Finish();
    }
    if (!written.Ok()) {
        if (tooLarge) {
            return file.path + ": the merged file would be larger than an AVI file may be";
        }
        return written.file + ": " + written.message +
            (written.systemError != 0 ? std::string(" (") + std::strerror(written.systemError) + ")"
                                      : std::string());
    }
    if (!merged.ok) {
        return merged.error;
    }
    struct stat status;
    if (::stat(aviTemporary.c_str(), &status) == 0) {
        report.setMediaSize(status.st_size);
    }
    const DVRescueReport::Result closed = report.close();
    if (!reported.Ok() || !closed.Ok()) {
        return (!reported.Ok() ? reported : closed).describe();
    }
    // The file first, then its report: a report always describes the file
    // beside it, or the file as it was before.
    if (std::rename(aviTemporary.c_str(), file.path.c_str()) != 0) {
        return "cannot rename " + aviTemporary + " to " + file.path + ": " + std::strerror(errno);
    }
    std::erase(temporaries.names, aviTemporary);
    if (std::rename(reportTemporary.c_str(), reportName.c_str()) != 0) {
        return "cannot rename " + reportTemporary + " to " + reportName + ": " +
            std::strerror(errno);
    }
    temporaries.names.clear();
    outcome.damagedAfter += damaged;
    outcome.framesAdded += added;
    outcome.rewritten.push_back(file.path);
    return {};
}

std::string coverText(const Stretch &stretch)
{
    return "tape frames " + std::to_string(stretch.first.frame) + " to " +
        std::to_string(stretch.last.frame) +
        (stretch.first.by == Place::By::Track ? " by track number" : " by time code");
}

}  // namespace

long TakeIndex::damagedFrames() const
{
    return static_cast<long>(std::count(damaged.begin(), damaged.end(), true));
}

TakeIndex indexTake(const std::vector<std::string> &files)
{
    TakeIndex take;
    std::vector<unsigned char> frame(dv::kMaxFrameSize);
    for (const std::string &path : files) {
        OpenedPass opened = merge::openPassFile(path);
        if (!opened.ok()) {
            take.error = opened.error;
            return take;
        }
        if (take.files.empty()) {
            take.pal = opened.pal;
        }
        TakeIndex::File file;
        file.path = path;
        file.aviType = opened.aviType == 1 ? 1 : 2;
        file.firstFrame = static_cast<long>(take.damaged.size());
        file.frames = static_cast<long>(opened.pass->count());
        for (std::size_t i = 0; i < opened.pass->count(); ++i) {
            const int size = opened.pass->read(i, frame.data());
            if (size <= 0) {
                take.damaged.push_back(true);
                take.places.push_back({});
                continue;
            }
            const FrameHealth health = analyseFrame(frame.data(), size);
            take.damaged.push_back(blockDamage(health));
            take.places.push_back(placeOf(health.absoluteTrack, health.timeCode, health.pal));
        }
        take.files.push_back(file);
    }
    return take;
}

RetakeOutcome retakeTake(const TakeIndex &take, FrameSource &source, RetakeTransport &transport,
    const RetakeOptions &options, const std::function<bool(const RetakeProgress &)> &keepGoing)
{
    RetakeOutcome outcome;
    outcome.damagedBefore = take.damagedFrames();
    const long perSecond = take.pal ? 25 : 30;
    const std::vector<Stretch> stretches =
        damagedStretches(take.damaged, take.places, options.joinSeconds * perSecond);
    outcome.stretches = static_cast<int>(stretches.size());

    // The damaged places not yet seen whole in a pass.
    std::set<long> unrecovered;
    for (std::size_t i = 0; i < take.damaged.size(); ++i) {
        if (take.damaged[i] && !stretches.empty() && take.places[i].by == stretches[0].first.by) {
            unrecovered.insert(take.places[i].frame);
        }
    }
    RetakeProgress progress;
    progress.stretches = outcome.stretches;
    progress.passes = options.retakes;
    progress.damaged = outcome.damagedBefore;

    std::vector<CapturedPass> passes;
    bool ending = false;
    for (int s = 0; s < outcome.stretches && !ending; ++s) {
        const Stretch &stretch = stretches[static_cast<std::size_t>(s)];
        const auto stillDamaged = [&] {
            const auto from = unrecovered.lower_bound(stretch.first.frame);
            return from != unrecovered.end() && *from <= stretch.last.frame;
        };
        for (int p = 1; p <= options.retakes && stillDamaged(); ++p) {
            progress.stretch = s + 1;
            progress.pass = p;
            // Named after the file that holds the stretch's start.
            std::string beside = take.files.front().path;
            for (const TakeIndex::File &file : take.files) {
                if (file.firstFrame <= stretch.firstIndex) {
                    beside = file.path;
                }
            }
            const std::string path =
                beside + ".retake-" + std::to_string(s + 1) + "-" + std::to_string(p) + ".dv";
            const PassResult result =
                capturePass(source, transport, stretch, options.leadSeconds * perSecond, path,
                    [&](long) { return !keepGoing || keepGoing(progress); });
            if (result.frames > 0) {
                passes.push_back({path, s + 1, p, stretch});
                const PassPlaces seen = placesOfPass(path, stretch.first.by);
                for (std::size_t i = 0; i < seen.places.size(); ++i) {
                    if (seen.whole[i] && unrecovered.erase(seen.places[i]) > 0) {
                        ++progress.recovered;
                    }
                }
            } else {
                ::unlink(path.c_str());
            }
            if (result.stopped) {
                outcome.stopped = true;
                ending = true;
                break;
            }
            if (!result.complete) {
                outcome.passFailures.push_back("stretch " + std::to_string(s + 1) + ", pass " +
                    std::to_string(p) + ": " + result.failure);
                if (result.noData) {
                    ending = true;  // the device is gone or stopped: no use trying on
                    break;
                }
            }
        }
    }
    outcome.passes = static_cast<int>(passes.size());
    mergeIntoTake(take, passes, options, outcome);
    if (outcome.ok()) {
        for (const CapturedPass &pass : passes) {
            ::unlink(pass.path.c_str());
        }
    }
    return outcome;
}

void mergeIntoTake(const TakeIndex &take, const std::vector<CapturedPass> &passes,
    const RetakeOptions &options, RetakeOutcome &outcome)
{
    if (passes.empty()) {
        outcome.damagedAfter += take.damagedFrames();
        return;
    }
    const Place::By by = passes.front().covers.first.by;
    std::vector<PassPlaces> placesOf;
    for (const CapturedPass &pass : passes) {
        placesOf.push_back(placesOfPass(pass.path, by));
    }
    for (std::size_t f = 0; f < take.files.size(); ++f) {
        const TakeIndex::File &file = take.files[f];
        const auto from = take.places.begin() + file.firstFrame;
        long lowest = -1;
        long highest = -1;
        for (auto place = from; place != from + file.frames; ++place) {
            if (place->by == by) {
                lowest = lowest < 0 ? place->frame : std::min(lowest, place->frame);
                highest = std::max(highest, place->frame);
            }
        }
        std::vector<std::unique_ptr<PassFrames>> parts;
        std::vector<std::string> notes {"merged from the take and its retakes: pass 1 is " +
            baseName(file.path) + " as captured"};
        for (std::size_t p = 0; p < passes.size() && lowest >= 0; ++p) {
            std::vector<std::size_t> inside;
            const std::vector<long> &places = placesOf[p].places;
            for (std::size_t i = 0; i < places.size(); ++i) {
                if (places[i] >= lowest && places[i] <= highest) {
                    inside.push_back(i);
                }
            }
            OpenedPass opened = inside.empty() ? OpenedPass() : merge::openPassFile(passes[p].path);
            if (!opened.ok()) {
                continue;
            }
            notes.push_back("pass " + std::to_string(parts.size() + 2) + " is retake " +
                std::to_string(passes[p].pass) + " of stretch " +
                std::to_string(passes[p].stretch) + ", " + coverText(passes[p].covers));
            parts.push_back(std::make_unique<PassPart>(std::move(opened.pass), std::move(inside)));
        }
        const long damagedHere =
            static_cast<long>(std::count(take.damaged.begin() + file.firstFrame,
                take.damaged.begin() + file.firstFrame + file.frames, true));
        if (parts.empty()) {
            outcome.damagedAfter += damagedHere;
            continue;
        }
        const std::string failure = writeBack(take, f, std::move(parts), notes, options, outcome);
        if (!failure.empty()) {
            outcome.failure = failure;
            // This file and the ones after it stay as they were.
            for (std::size_t rest = f; rest < take.files.size(); ++rest) {
                const TakeIndex::File &left = take.files[rest];
                outcome.damagedAfter +=
                    static_cast<long>(std::count(take.damaged.begin() + left.firstFrame,
                        take.damaged.begin() + left.firstFrame + left.frames, true));
            }
            return;
        }
    }
}

}  // namespace velmora::retake
