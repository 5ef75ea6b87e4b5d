#include "capture/retake/RetakeCapture.h"

#include "capture/health/frame_health.h"
#include "common/dv/dvformat.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace velmora::retake {

namespace {

// Frames a pass may take at most before it counts as lost: a deck that
// never reaches the stretch (the shuttle stuck, the wrong tape) must not
// keep the program for ever. Half an hour of 625/50.
constexpr long kMostFramesPerPass = 45000;

// Of a DIF sequence: its audio, subcode and VAUX blocks, and the sync
// blocks (ID0, ID1, parity, a 5-byte pack) of a subcode block.
constexpr int kAudioBlocks = 9;
constexpr int kSubcodeBlocks = 2;
constexpr int kVauxBlocks = 3;
constexpr int kSyncBlocks = 6;
constexpr int kSyncBlockSize = 8;

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

}  // namespace

void markLostSequences(unsigned char *frame, int size, uint16_t sequencesWhole)
{
    if (frame == nullptr || size < dv::kDifSequenceSize) {
        return;
    }
    const int sequences =
        std::min(dv::sequencesOf(dv::isPalFrame(frame)), size / dv::kDifSequenceSize);
    // The audio error code: 0x8000 for 16-bit samples (two bytes, most
    // significant first), 0x800 for 12-bit ones (two samples in three bytes).
    const bool twelveBit = analyseFrame(frame, size).audioTwelveBit;
    for (int s = 0; s < sequences; ++s) {
        if ((sequencesWhole >> s & 1) != 0) {
            continue;
        }
        unsigned char *sequence = frame + s * dv::kDifSequenceSize;
        // Its subcode and VAUX: "no information", and the subcode's sync
        // block numbers out of range, so that neither time code nor track
        // number of the frame before is read as this frame's.
        for (int b = 0; b < kSubcodeBlocks; ++b) {
            unsigned char *block = sequence + dv::difBlockOffset(dv::kSubcodeSection, b);
            for (int k = 0; k < kSyncBlocks; ++k) {
                unsigned char *syncBlock = block + 3 + k * kSyncBlockSize;
                syncBlock[1] = static_cast<unsigned char>(syncBlock[1] | 0x0F);
                std::memset(syncBlock + 3, 0xFF, kSyncBlockSize - 3);
            }
        }
        for (int b = 0; b < kVauxBlocks; ++b) {
            std::memset(sequence + dv::difBlockOffset(dv::kVauxSection, b) + 3, 0xFF,
                dv::kDifBlockSize - 3);
        }
        for (int v = 0; v < dv::kMostBlocksOfASection; ++v) {
            unsigned char *block = sequence + dv::difBlockOffset(dv::kVideoSection, v);
            block[3] = static_cast<unsigned char>(0xF0 | (block[3] & 0x0F));
        }
        for (int a = 0; a < kAudioBlocks; ++a) {
            unsigned char *data = sequence + dv::difBlockOffset(dv::kAudioSection, a) + 8;
            for (int i = 0; i < dv::kDifBlockSize - 8; ++i) {
                data[i] = twelveBit ? (i % 3 == 2 ? 0x00 : 0x80) : (i % 2 == 0 ? 0x80 : 0x00);
            }
        }
    }
}

PassResult capturePass(FrameSource &source, RetakeTransport &transport, const Stretch &stretch,
    long leadFrames, const std::string &path, const std::function<bool(long written)> &keepGoing)
{
    PassResult result;
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
    if (!out) {
        result.failure = path + ": " + std::strerror(errno);
        return result;
    }
    Seeker seeker(stretch.first.frame, stretch.last.frame, leadFrames);
    transport.send(seeker.start());
    std::vector<unsigned char> frame(dv::kMaxFrameSize);
    FrameHealth health;
    bool synced = false;
    for (long seen = 0; seen < kMostFramesPerPass; ++seen) {
        if (!synced) {
            synced = source.syncFrame();
        }
        if (!synced || !source.nextFrame(frame.data())) {
            // Rewound to the tape's start, the deck stops sending: play from there.
            if (seeker.state() == Seeker::State::Reversing &&
                seeker.framesStopped() == Command::Play) {
                transport.send(Command::Play);
                synced = false;
                continue;
            }
            transport.send(Command::Stop);
            result.noData = true;
            result.failure = "no DV data from the device";
            return result;
        }
        const FrameReceipt &receipt = source.lastReceipt();
        const int size = receipt.pal ? dv::kPalFrameSize : dv::kNtscFrameSize;
        analyseFrame(
            frame.data(), size, FrameArrival {receipt.sequencesWhole, receipt.packetsLost}, health);
        const Place place = placeOf(health.absoluteTrack, health.timeCode, receipt.pal);
        const Command command = seeker.observe(place.by == stretch.first.by ? place.frame : -1);
        if (seeker.belongs()) {
            markLostSequences(frame.data(), size, receipt.sequencesWhole);
            if (std::fwrite(frame.data(), 1, static_cast<std::size_t>(size), out.get()) !=
                static_cast<std::size_t>(size)) {
                transport.send(Command::Stop);
                result.failure = path + ": " + std::strerror(errno);
                return result;
            }
            ++result.frames;
        }
        if (command != Command::None) {
            transport.send(command);
        }
        if (seeker.state() == Seeker::State::Done) {
            result.complete = std::fflush(out.get()) == 0;
            if (!result.complete) {
                result.failure = path + ": " + std::strerror(errno);
            }
            return result;
        }
        if (seeker.state() == Seeker::State::Failed) {
            result.failure = "the tape could not be brought before the stretch";
            return result;
        }
        if (keepGoing && !keepGoing(result.frames)) {
            transport.send(Command::Stop);
            result.stopped = true;
            return result;
        }
    }
    transport.send(Command::Stop);
    result.failure = "the stretch did not come";
    return result;
}

}  // namespace velmora::retake
