#include "dvout/transmit/DVieee1394VideoDevice.h"

#include "dvout/transmit/transmit_path.h"
#include "platform/aviimport.h"
#include "platform/privilege.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr int kBusPort = 0;
// The loop counts queued buffers and tests the count between passes only,
// so a file sends at most this many frames.
constexpr int kMaxQueuedBuffers = 987654;
constexpr int kProgressEveryFrames = 25;
// How far past a frame the import layer cannot deliver the transmitter looks
// for one it can: a run of damaged frames up to this long is bridged, and at
// the true end of a file the look costs this many refused reads at most.
constexpr int kDamageLookAhead = 50;

// Tries video1394 first, then libraw1394's isochronous transmit, and says
// once which one carries the stream and why the other does not.
std::unique_ptr<DVTransmitPath> openBusPath(int channel)
{
    std::unique_ptr<DVTransmitPath> video = openVideo1394Path();
    if (video) {
        std::fprintf(stderr,
            "DVieee1394VideoDevice::Transmitting through /dev/video1394 (video1394); "
            "libraw1394 isochronous transmit is not used while video1394 is there\n");
        return video;
    }
    const int videoError = errno;
    std::string rawIsoProblem;
    std::unique_ptr<DVTransmitPath> rawIso = openRawIsoPath(kBusPort, channel, rawIsoProblem);
    if (rawIso) {
        std::fprintf(stderr,
            "DVieee1394VideoDevice::Transmitting through libraw1394 isochronous transmit "
            "on port %d; /dev/video1394 is not there: %s\n",
            kBusPort, std::strerror(videoError));
        return rawIso;
    }
    errno = videoError;
    std::perror("DVieee1394VideoDevice::ERROR open /dev/video1394");
    std::fprintf(stderr,
        "DVieee1394VideoDevice::libraw1394 isochronous transmit cannot be had either: %s\n",
        rawIsoProblem.c_str());
    return nullptr;
}

}  // namespace

DVieee1394VideoDevice::DVieee1394VideoDevice(QObject *parent, const char *name)
    : QObject(nullptr), openPath(openBusPath), import(DVImportCalls::platform()),
      frameBuffers {std::vector<unsigned char>(kPalFrameSize, 0),
          std::vector<unsigned char>(kPalFrameSize, 0)}
{
    // Neither is passed on: the owner deletes the transmitter itself, after
    // closing the device.
    Q_UNUSED(parent);
    Q_UNUSED(name);
}

DVieee1394VideoDevice::~DVieee1394VideoDevice()
{
    close1394VideoDevice();
}

void DVieee1394VideoDevice::setPathOpener(PathOpener opener)
{
    openPath = std::move(opener);
}

void DVieee1394VideoDevice::setImportCalls(const DVImportCalls &calls)
{
    import = calls;
}

int DVieee1394VideoDevice::open1394VideoDevice()
{
    std::fprintf(stderr, "DVieee1394VideoDevice::open1394VideoDevice() \n");
    if (transmitting) {
        // From an event handler during a transmission: the ring of the open
        // path is still in use. Keep the path, and with it the device the
        // caller asks for (a close asked for meanwhile no longer applies).
        closeRequested = false;
    } else {
        path.reset();
        path = openPath(channel);
        fd = path ? path->descriptor() : 0;
    }

    // Whatever the outcome, the program goes on with the rights of the user
    // who started it; dropToRealUser ends the process if that fails.
    const int user = dropToRealUser("DVieee1394VideoDevice");
    std::fprintf(stderr, "DVieee1394VideoDevice::Setting process user id to %d.\n", user);
    return fd;
}

void DVieee1394VideoDevice::close1394VideoDevice()
{
    // From an event handler during a transmission the path is still in use:
    // stop, and let the transmission give it back when it has ended.
    if (transmitting) {
        closeRequested = true;
        stopRequested = true;
        return;
    }
    path.reset();
    fd = 0;
}

int DVieee1394VideoDevice::stopWritingAviFile()
{
    stopRequested = true;
    return 0;
}

int DVieee1394VideoDevice::transmitFile(const QString &name, const TransmitCallbacks &reports)
{
    std::vector<PlaySegment> one(1);
    one[0].file = name;
    ListCallbacks calls;
    calls.processEvents = reports.processEvents;
    if (reports.progress) {
        calls.progress = [&reports](long frames) { reports.progress(static_cast<int>(frames)); };
    }
    const ListResult result = transmitList(one, calls);
    if (result.code != 0) {
        return result.code;
    }
    return result.unopened.empty() ? frameCount : -1;
}

DVieee1394VideoDevice::ListResult DVieee1394VideoDevice::transmitList(
    const std::vector<PlaySegment> &pieces, const ListCallbacks &reports)
{
    ListResult result;
    if (!path) {
        open1394VideoDevice();
        if (!path) {
            result.code = -2;
            return result;
        }
    }
    // Reached from an event handler while a transmission runs: one ring,
    // one transmission.
    if (transmitting) {
        std::fprintf(stderr, "DVieee1394VideoDevice::a transmission is already running\n");
        result.code = -1;
        return result;
    }

    stopRequested = false;
    failed.reset();
    segments = &pieces;
    segmentIndex = -1;
    currentFile.reset();
    unopened.clear();
    damaged.clear();
    frameCount = 0;
    framesInAll = 0;
    lastSegment = -1;
    lastSegmentFrames = 0;
    callbacks = reports;
    transmitting = true;
    // Nothing goes out unless there is a first frame: a list of files none
    // of which opens does not take the channel.
    if (nextSegment()) {
        writeRawData();
    }
    transmitting = false;

    result.frames = framesInAll;
    result.segment = lastSegment;
    result.frameInSegment = lastSegmentFrames;
    result.stopped = stopRequested && !closeRequested;
    result.unopened = unopened;
    result.damaged = damaged;
    currentFile.reset();
    segments = nullptr;
    callbacks = {};
    if (closeRequested || failed) {
        // A path that refused a request (the bus or the device went) is not
        // trusted again: the next transmission opens a new one.
        closeRequested = false;
        close1394VideoDevice();
    }
    if (failed) {
        result.code = kBusFailed;
    }
    return result;
}

// Moves on to the next piece that has a frame to give; false when none is
// left. A file that does not open is noted and skipped.
bool DVieee1394VideoDevice::nextSegment()
{
    currentFile.reset();
    repairUntil = -1;
    while (++segmentIndex < static_cast<int>(segments->size())) {
        const PlaySegment &piece = (*segments)[static_cast<size_t>(segmentIndex)];
        frameCount = 0;
        if (piece.file.isEmpty()) {
            const bool whole = !piece.frames.empty() &&
                std::all_of(piece.frames.begin(), piece.frames.end(), [](const auto &frame) {
                    return static_cast<int>(frame.size()) >= kNtscFrameSize;
                });
            if (piece.repeat > 0 && whole) {
                return true;
            }
            continue;
        }
        currentFile = std::make_unique<ImportedFile>(import, piece.file);
        if (currentFile->opened()) {
            return true;
        }
        currentFile.reset();
        unopened.push_back(segmentIndex);
    }
    return false;
}

int DVieee1394VideoDevice::writeRawData()
{
    if (!path->talk(channel)) {
        std::perror("VIDEO1394_TALK_CHANNEL");
        return -1;
    }
    unsigned char *ring = path->mapRing();
    if (ring == nullptr) {
        std::perror("mmap videobuffer");
        // Give the channel back, or every later file would find it taken.
        path->untalk(channel);
        return -1;
    }

    packetSizes.fill(0);
    inFlight.fill(false);
    transmitLoop(ring);

    // Drain: wait for what is still queued (nothing to wait for on a path
    // that has failed).
    for (int buffer = 0; buffer < kTransmitBufferCount && !failed; ++buffer) {
        waitBuffer(buffer);
    }
    if (!failed && !path->drain()) {
        std::perror("VIDEO1394_TALK_WAIT_BUFFER");
    }
    path->unmapRing();
    if (!path->untalk(channel)) {
        std::perror("VIDEO1394_UNTALK_CHANNEL");
    }
    return 0;
}

// Primes both buffers, then refills each as soon as the bus has taken it,
// letting the toolkit run between passes over the two buffers: that is
// where a Stop can arrive.
void DVieee1394VideoDevice::transmitLoop(unsigned char *ring)
{
    int queued = 0;
    for (int buffer = 0; buffer < kTransmitBufferCount; ++buffer) {
        if (fillBuffer(ring + buffer * kTransmitBufferSize, packetSizes.data()) != 0) {
            return;
        }
        if (!queueBuffer(buffer)) {
            return;
        }
        ++queued;
    }

    while (queued < kMaxQueuedBuffers && !stopRequested) {
        for (int buffer = 0; buffer < kTransmitBufferCount; ++buffer) {
            if (!waitBuffer(buffer)) {
                return;
            }
            if (fillBuffer(ring + buffer * kTransmitBufferSize, packetSizes.data()) != 0) {
                queued = kMaxQueuedBuffers;
                break;
            }
            if (!queueBuffer(buffer)) {
                return;
            }
            ++queued;
        }
        if (callbacks.processEvents) {
            callbacks.processEvents();
        }
    }
}

bool DVieee1394VideoDevice::queueBuffer(int buffer)
{
    if (!path->queue(channel, buffer, packetSizes.data())) {
        failed = Failure {frameCount, QStringLiteral("queue"), errno};
        std::perror("VIDEO1394_TALK_QUEUE_BUFFER");
        return false;
    }
    inFlight[buffer] = true;
    return true;
}

// Only a buffer that is in the driver is waited for: a buffer never queued
// (short files) has nothing to wait for.
bool DVieee1394VideoDevice::waitBuffer(int buffer)
{
    if (!inFlight[buffer]) {
        return true;
    }
    inFlight[buffer] = false;
    if (!path->wait(channel, buffer)) {
        failed = Failure {frameCount, QStringLiteral("wait"), errno};
        std::perror("VIDEO1394_TALK_WAIT_BUFFER");
        return false;
    }
    return true;
}

int DVieee1394VideoDevice::fillBuffer(unsigned char *buffer, unsigned int *sizes)
{
    const unsigned char *frame = deliverFrame();
    if (frame == nullptr) {
        return 1;
    }
    packFrame(processCipPacing(), frame, buffer, sizes);
    return 0;
}

int DVieee1394VideoDevice::getRawFrame(unsigned char *frame, int *isPal)
{
    const unsigned char *next = deliverFrame();
    if (next == nullptr) {
        return 1;
    }
    std::memcpy(frame, next, static_cast<size_t>(kPalFrameSize));
    *isPal = isPalFrame(frame) ? 1 : 0;
    return 0;
}

// The next frame of the pieces, in one of the two frame buffers; null when
// none is left.
const unsigned char *DVieee1394VideoDevice::deliverFrame()
{
    bool repaired = false;
    for (;;) {
        if (segments == nullptr || segmentIndex >= static_cast<int>(segments->size())) {
            return nullptr;
        }
        const PlaySegment &piece = (*segments)[static_cast<size_t>(segmentIndex)];
        unsigned char *spare = frameBuffers[static_cast<size_t>(1 - shownBuffer)].data();
        bool delivered = false;
        if (currentFile) {
            if (frameCount == repairUntil) {
                delivered = true;  // read while looking past the damage
            } else if (frameCount < repairUntil) {
                repaired = true;
            } else if (currentFile->load(spare, frameCount) >= kNtscFrameSize) {
                delivered = true;
            } else if (frameCount > 0) {
                // Not the end of the file if a later frame can be read: the
                // frames up to it take the place of the last one sent, so
                // the deck records the rest of the file in its time.
                repairUntil = nextReadableFrame(spare);
                repaired = repairUntil > frameCount;
            }
        } else if (frameCount < piece.repeat) {
            const std::vector<unsigned char> &given =
                piece.frames[static_cast<size_t>(frameCount) % piece.frames.size()];
            std::memcpy(spare, given.data(),
                std::min<size_t>(given.size(), static_cast<size_t>(kPalFrameSize)));
            delivered = true;
        }
        if (delivered || repaired) {
            break;
        }
        if (!nextSegment()) {
            return nullptr;
        }
    }
    if (repaired) {
        damaged.push_back({segmentIndex, frameCount});
        if (callbacks.damagedFrame) {
            callbacks.damagedFrame(segmentIndex, frameCount);
        }
    } else {
        shownBuffer = 1 - shownBuffer;
    }
    ++frameCount;
    ++framesInAll;
    lastSegment = segmentIndex;
    lastSegmentFrames = frameCount;
    if (frameCount == 1 && callbacks.segmentStarted) {
        callbacks.segmentStarted(segmentIndex);
    }
    if (callbacks.progress && framesInAll % kProgressEveryFrames == 0) {
        callbacks.progress(framesInAll);
    }
    return frameBuffers[static_cast<size_t>(shownBuffer)].data();
}

// The index of the first frame after the current one that the import layer
// delivers, read into `into`; -1 when none comes within the look-ahead (the
// end of the file).
int DVieee1394VideoDevice::nextReadableFrame(unsigned char *into)
{
    for (int index = frameCount + 1; index <= frameCount + kDamageLookAhead; ++index) {
        if (currentFile->load(into, index) >= kNtscFrameSize) {
            return index;
        }
    }
    return -1;
}

// The time is counted at 25 frames a second for both systems.
QString DVieee1394VideoDevice::progressText(int frames)
{
    const int elapsed = frames / kProgressEveryFrames;
    const int seconds = elapsed % 60;
    const int minutes = elapsed / 60;
    return QString::number(minutes) + (seconds < 10 ? ":0" : ":") + QString::number(seconds) +
        " min " + tr(" written to DV-Device");
}
