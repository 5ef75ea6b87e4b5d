/*
 * Merges several passes of one tape into a DV AVI series with a matching report. MergePassFiles()
 * opens and compares the passes before it creates output, then has mergePasses() hand it one
 * merged frame at a time, which it writes, analyses and adds to the report. Output grows under
 * temporary names held in g_temporary, which the signal handler also uses; after success these are
 * renamed to the final names, the report last. What still has its temporary name at the end is
 * unlinked. OutputFileName() numbers the files of a series, for the plain conversion too.
 */
#include "tools/vmdv2avi/merge.h"

#include "capture/dv/Frame.h"
#include "capture/health/DVRescueReport.h"
#include "capture/merge/merge.h"
#include "capture/riff/aviseries.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0"
#endif

using namespace velmora::merge;

namespace {

constexpr int kDamagedFramesListed = 10;
constexpr size_t kBlocksListed = 12;
// Has the report flushed after frames 1500, 3000 and so on, which is once per minute of 625/50
// tape.
constexpr int64_t kFlushEveryFrames = 1500;

int failWith(const std::string &text)
{
    std::fprintf(stderr, "vmdv2avi: %s\n", text.c_str());
    return 1;
}

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Compares device and inode, so links and differing paths to one file match. A path that cannot be
// looked up, such as an output not yet created, counts as no match.
bool sameFile(const std::string &path, const std::vector<Identity> &files)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        return false;
    }
    for (const Identity &f : files) {
        if (f.device == status.st_dev && f.inode == status.st_ino) {
            return true;
        }
    }
    return false;
}

// The files written under temporary names, renamed into place at the end
// or removed on failure and on SIGINT/SIGTERM. Only names this run made.
struct TemporaryFiles {
    static constexpr int kMost = 64;
    // Fixed arrays rather than strings, since removeAll() also runs inside a signal handler, where
    // allocating or freeing memory is not allowed.
    char names[kMost][4096] {};
    volatile sig_atomic_t count = 0;

    bool add(const std::string &name)
    {
        if (count >= kMost || name.size() >= sizeof names[0]) {
            return false;
        }
        std::memcpy(names[count], name.c_str(), name.size() + 1);
        // Raised only after the name is complete, so a signal arriving in between does not unlink
        // half a name.
        count = count + 1;
        return true;
    }
    void removeAll()
    {
        for (int i = 0; i < count; ++i) {
            ::unlink(names[i]);
        }
        count = 0;
    }
};
TemporaryFiles g_temporary;

extern "C" void removeTemporariesAndExit(int signalNumber)
{
    // Both unlink and _exit may be called from a handler, unlike exit(), which would run
    // destructors and flush stdio. SIGINT (2) gives status 130, SIGTERM (15) gives 143.
    g_temporary.removeAll();
    ::_exit(128 + signalNumber);
}

std::string temporaryName(const std::string &finalName)
{
    // In the output's directory, so that the rename is one step.
    return finalName + ".merging-" + std::to_string(::getpid());
}

const char *basisText(LineUpBasis basis)
{
    switch (basis) {
    case LineUpBasis::TrackNumber:
        return "by track number";
    case LineUpBasis::TimeCode:
        return "by time code";
    case LineUpBasis::FileOrder:
        return "by file order";
    }
    return "";
}

std::string frameLine(const MergedFrame &frame)
{
    std::string text = "tape frame " + std::to_string(frame.position);
    if (frame.timeCode) {
        text += " (" + timeCodeText(*frame.timeCode) + ")";
    }
    if (frame.track) {
        text += " track " + std::to_string(*frame.track);
    }
    // Copies at most the first 12 blocks to keep the line short: 15 damaged blocks give 12
    // described, then " and 3 more blocks".
    std::vector<DamagedBlock> shown(frame.stillDamaged.begin(),
        frame.stillDamaged.begin() +
            static_cast<long>(std::min(kBlocksListed, frame.stillDamaged.size())));
    text += ": " + describeDamagedBlocks(shown);
    if (frame.stillDamaged.size() > kBlocksListed) {
        text +=
            " and " + std::to_string(frame.stillDamaged.size() - kBlocksListed) + " more blocks";
    }
    return text;
}

}  // namespace

std::string OutputFileName(const std::string &output, int index)
{
    if (index == 0) {
        return output;
    }
    const size_t dot = output.rfind('.');
    const size_t slash = output.rfind('/');
    // The dot must come after the first character of the last path part. "a/tape.avi" with index 1
    // becomes "a/tape-001.avi"; "dir.d/tape" has its dot before the slash and becomes
    // "dir.d/tape-001"; a leading dot, as in ".avi", starts a name, not an extension.
    const bool hasExtension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? output.substr(0, dot) : output;
    const std::string extension = hasExtension ? output.substr(dot) : std::string();
    char number[16];
    std::snprintf(number, sizeof number, "-%03d", index);
    return stem + number + extension;
}

int MergePassFiles(const std::string &output, const std::vector<std::string> &passNames, int type)
{
    if (passNames.size() < 2) {
        return failWith("--merge takes at least two passes");
    }
    // Everything is checked before anything is written.
    std::vector<OpenedPass> opened;
    std::vector<Identity> passFiles;
    for (const std::string &name : passNames) {
        OpenedPass pass = openPassFile(name);
        if (!pass.ok()) {
            return failWith(pass.error);
        }
        if (!opened.empty() && pass.pal != opened.front().pal) {
            return failWith(name + ": " + (pass.pal ? "625/50" : "525/60") + ", but " +
                passNames.front() + " is " + (opened.front().pal ? "625/50" : "525/60") +
                ": the passes must be of one system");
        }
        struct stat status;
        // Remembers which files are being read, to compare the output names with them, including
        // the numbered ones made later.
        if (::stat(name.c_str(), &status) == 0) {
            passFiles.push_back({status.st_dev, status.st_ino});
        }
        opened.push_back(std::move(pass));
    }
    const std::string reportName = DVRescueReport::nameFor(output);
    // Plain name comparison comes first, as it can put the pass's own name in the message; the
    // identity check after it finds the same file under another name.
    for (const std::string &name : passNames) {
        if (name == output || name == reportName) {
            return failWith(name + ": is a pass, not overwritten");
        }
    }
    if (sameFile(output, passFiles) || sameFile(reportName, passFiles)) {
        return failWith(output + ": is a pass, not overwritten");
    }
    // Type 0 asks for the first pass's type. A pass without one, such as raw DV, gives 2.
    if (type == 0) {
        type = opened.front().aviType != 0 ? opened.front().aviType : 2;
    }

    // Installed before the first temporary name can be recorded, so that an interrupt during the
    // merge removes what was made.
    std::signal(SIGINT, removeTemporariesAndExit);
    std::signal(SIGTERM, removeTemporariesAndExit);

    // The files of the series, final and temporary names.
    std::vector<std::string> finals;
    std::string refused;
    AVIFileSeries outputs(type == 1 ? AVIFileSeries::Type::Type1 : AVIFileSeries::Type::Type2, 0,
        [&](int index) -> std::string {
            const std::string final = OutputFileName(output, index);
            // OUTPUT itself was checked above, but a later file such as OUTPUT-001.avi may also be
            // a pass, and the final rename would replace it.
            if (sameFile(final, passFiles)) {
                refused = final;
                return std::string();
            }
            const std::string temporary = temporaryName(final);
            if (!g_temporary.add(temporary)) {
                refused = final;
                return std::string();
            }
            finals.push_back(final);
            return temporary;
        });

    DVRescueReport report;
    DVRescueReport::Media media;
    // The report refers to the final name, not to the temporary one the file has while it is
    // written.
    media.ref = output;
    const std::string reportTemporary = temporaryName(reportName);
    if (!g_temporary.add(reportTemporary)) {
        return failWith(reportName + ": name too long");
    }
    DVRescueReport::Result reported =
        report.open(reportTemporary, "vmdv2avi", VELMORA_VERSION, media);
    if (!reported.Ok()) {
        g_temporary.removeAll();
        return failWith(reported.describe());
    }

    auto frame = std::make_unique<Frame>();
    HealthTracker tracker;
    FrameHealth health;
    AVIFileSeries::Result written;
    int64_t framesWritten = 0;
    int listed = 0;
    std::vector<std::string> damagedLines;
    // Borrowed pointers: `opened` owns the passes and must stay unchanged until mergePasses()
    // returns.
    std::vector<PassFrames *> passes;
    for (OpenedPass &pass : opened) {
        passes.push_back(pass.pass.get());
    }
    const MergeResult merged =
        mergePasses(passes, [&](const unsigned char *bytes, int size, const MergedFrame &info) {
            std::memcpy(frame->data, bytes, static_cast<size_t>(size));
            frame->byte_count = size;
            // The frame is written first and analysed after, so a frame whose write failed is not
            // in the report. Returning false asks mergePasses() to stop.
            written = outputs.Write(*frame);
            if (!written.Ok()) {
                return false;
            }
            analyseFrame(bytes, size, FrameArrival(), health);
            const FrameContinuity continuity = tracker.add(health);
            if (reported.Ok()) {
                // framesWritten is raised after this call, so the report counts frames from 0.
                reported = report.addFrame(framesWritten, -1, health, continuity);
            }
            ++framesWritten;
            if (reported.Ok() && framesWritten % kFlushEveryFrames == 0) {
                reported = report.flush();
            }
            // `listed` rises only for damaged frames, as && stops at an undamaged one. The first
            // ten get a line, and the summary gives the number of the rest.
            if (info.damaged() && listed++ < kDamagedFramesListed) {
                damagedLines.push_back(frameLine(info));
            }
            return reported.Ok();
        });
    if (written.Ok()) {
        written = outputs.Finish();
    }
    struct stat status;
    // Asked after Finish(), when the file has its full size. Index 0 carries the plain output
    // name, so this is the size of the first file of the series.
    if (written.Ok() && ::stat(temporaryName(output).c_str(), &status) == 0) {
        report.setMediaSize(status.st_size);
    }
    // Closed whether or not the merge went well, but its result counts only if the report had no
    // error before, so the first one is shown.
    const DVRescueReport::Result closed = report.close();
    if (reported.Ok()) {
        reported = closed;
    }

    int exitStatus = 0;
    // The order decides what is blamed: a write or report failure makes the callback return false,
    // which may leave the merge not ok too, so the merge's own error comes last.
    if (!written.Ok()) {
        if (written.status == AVIFileSeries::Status::NoName) {
            failWith(refused + ": is a pass, not overwritten");
        } else {
            failWith(written.file + ": " + written.message +
                (written.systemError != 0
                        ? std::string(" (") + std::strerror(written.systemError) + ")"
                        : std::string()));
        }
        exitStatus = 1;
    } else if (!reported.Ok()) {
        failWith(reported.describe());
        exitStatus = 1;
    } else if (!merged.ok) {
        failWith(merged.error);
        exitStatus = 1;
    }
    if (exitStatus == 0) {
        // Into place: the report last, so that a report beside OUT always
        // belongs to it.
        for (const std::string &final : finals) {
            if (std::rename(temporaryName(final).c_str(), final.c_str()) != 0) {
                failWith("cannot rename " + temporaryName(final) + " to " + final + ": " +
                    std::strerror(errno));
                exitStatus = 1;
                break;
            }
        }
        if (exitStatus == 0 && std::rename(reportTemporary.c_str(), reportName.c_str()) != 0) {
            failWith("cannot rename " + reportTemporary + " to " + reportName + ": " +
                std::strerror(errno));
            exitStatus = 1;
        }
    }
    // What was not renamed is removed: a failed merge leaves nothing.
    g_temporary.removeAll();
    // Reset only after the list is emptied; an interrupt before that still cleans up.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (exitStatus != 0) {
        return exitStatus;
    }

    const MergeSummary &s = merged.summary;
    std::printf("%s: merged %zu passes, type %d: %lld frames in, %lld frames out\n", output.c_str(),
        passNames.size(), type, static_cast<long long>(s.framesIn),
        static_cast<long long>(s.framesOut));
    std::printf("  whole in some pass: %lld\n", static_cast<long long>(s.wholeInSomePass));
    std::printf("  made whole from several passes: %lld\n", static_cast<long long>(s.madeWhole));
    std::printf("  still damaged: %lld\n", static_cast<long long>(s.stillDamaged));
    std::printf("  in only some passes: %lld\n", static_cast<long long>(s.inSomePassesOnly));
    if (s.unreadable > 0) {
        std::printf("  unreadable, left out: %lld\n", static_cast<long long>(s.unreadable));
    }
    std::printf("  lined up %s, line-up problems: %lld\n", basisText(s.basis),
        static_cast<long long>(s.lineUpProblems()));
    for (const std::string &note : s.lineUpNotes) {
        std::printf("    %s\n", note.c_str());
    }
    if (s.stillDamaged > 0) {
        std::printf("  frames still damaged (video and audio blocks as sequence/block):\n");
        for (const std::string &line : damagedLines) {
            std::printf("    %s\n", line.c_str());
        }
        // With 25 frames still damaged, ten lines are followed by "and 15 more".
        if (s.stillDamaged > kDamagedFramesListed) {
            std::printf("    and %lld more\n",
                static_cast<long long>(s.stillDamaged - kDamagedFramesListed));
        }
    }
    for (const std::string &final : finals) {
        std::printf("%s: written\n", final.c_str());
    }
    std::printf("%s: DVRescue report of %lld frames\n", reportName.c_str(),
        static_cast<long long>(framesWritten));
    std::fflush(stdout);
    return 0;
}
