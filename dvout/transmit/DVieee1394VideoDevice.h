// Plays DV out to the IEEE 1394 bus so that a camcorder or deck can record
// it: frames come from the AVI import layer (or are given, for a leader or
// trailer), are packed into CIP packets (cip_packer.h) and go out through a
// two-buffer ring of a transmit path (transmit_path.h). A list of pieces
// goes out as one transmission: the channel, the ring and the packet rhythm
// run on unchanged from one piece to the next, so a deck records no break.
#pragma once

#include "dvout/transmit/ImportedFile.h"
#include "dvout/transmit/cip_packer.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStatusBar;
class DVTransmitPath;

// A piece of a play-out: the frames of a DV AVI file, or `repeat` frames
// taken in turn from a cycle of given frames (black, or bars with a tone
// that runs on across the cycle, before and after a list).
struct PlaySegment {
    QString file;                                    // empty for given frames
    std::vector<std::vector<unsigned char>> frames;  // whole DV frames, when `file` is empty
    int repeat = 0;
};

class DVieee1394VideoDevice : public QObject {
    Q_OBJECT

public:
    // Opens the path to the bus for a channel, or returns null. The one in
    // place at construction tries video1394, then libraw1394's isochronous
    // transmit, and says on standard error which one carries the stream and
    // why the other does not (or why neither can be had).
    using PathOpener = std::function<std::unique_ptr<DVTransmitPath>(int channel)>;

    // The transmitter has no parent and no object name: its owner deletes it.
    explicit DVieee1394VideoDevice(QObject *parent = nullptr, const char *name = nullptr);
    ~DVieee1394VideoDevice() override;

    // Opens the path to the bus and drops to the real user's id. Returns
    // the path's descriptor, or 0 when no path can be opened.
    int open1394VideoDevice();
    void close1394VideoDevice();

    // What a transmission reports, and what it lets run while it goes on.
    struct TransmitCallbacks {
        // The number of frames sent so far, every 25 frames (may be empty).
        std::function<void(int frames)> progress;
        // Lets the program's events run between passes over the two buffers:
        // that is where a Stop or a close can arrive (may be empty).
        std::function<void()> processEvents;
    };

    // Sends the whole file; returns the number of frames sent from it (a
    // damaged frame sent as the one before it counts), -1 when the file
    // cannot be opened (or another file is going out), -2 when the device
    // cannot be opened, kBusFailed when the path to the bus refused a queue
    // or wait request (see failure()).
    int transmitFile(const QString &fileName, const TransmitCallbacks &callbacks);
    static constexpr int kBusFailed = -3;

    // Why the last transmission ended early: the path refused a request. The
    // path is then closed, and the next transmission opens it afresh.
    struct Failure {
        int frame = 0;    // the frame (from 1) that was to go out
        QString request;  // "queue" or "wait"
        int error = 0;    // errno of the refusal
    };
    const std::optional<Failure> &failure() const { return failed; }

    // What a list's transmission reports.
    struct ListCallbacks {
        // Piece `segment` begins: its first frame has been packed.
        std::function<void(int segment)> segmentStarted;
        // Frames packed so far, in all, every 25 frames.
        std::function<void(long frames)> progress;
        std::function<void()> processEvents;
        // Frame `frame` (from 0) of piece `segment` could not be read and
        // the frame sent before it went out in its place (may be empty).
        std::function<void(int segment, int frame)> damagedFrame;
    };
    // A frame of a file that the import layer could not deliver although a
    // later frame of the same file could: the frame sent just before it went
    // out in its place, so the list keeps its length and its timing.
    struct DamagedFrame {
        int segment = 0;
        int frame = 0;  // its index in its file, from 0
        bool operator==(const DamagedFrame &) const = default;
    };
    struct ListResult {
        int code = 0;               // 0; -2 no device; -1 busy; kBusFailed (see failure())
        long frames = 0;            // frames packed in all
        int segment = -1;           // the piece of the last frame packed (-1: none)
        int frameInSegment = 0;     // that piece's frames packed so far
        bool stopped = false;       // a Stop ended it before the last piece's end
        std::vector<int> unopened;  // pieces whose file did not open: skipped
        // Frames sent in place of damaged ones, in the order they went out.
        std::vector<DamagedFrame> damaged;
    };
    // Sends the pieces one after the other as one transmission.
    ListResult transmitList(const std::vector<PlaySegment> &segments, const ListCallbacks &calls);

    // transmitFile with progressText() shown in `statusBar` (may be null) and
    // the application's events run between passes. Defined apart, in the
    // velmora_dvtransmit_statusbar target, so that the transmitter itself
    // needs no widgets.
    int writeDV_AVI_File(QString fileName, QStatusBar *statusBar);
    // Ends the running transmission after its current pass over both buffers.
    int stopWritingAviFile();

    // Delivers the next frame of the pieces into `frame` (144000 bytes) and
    // sets *isPal; 0 when delivered, 1 when there is none. A frame of a file
    // that cannot be read, followed within 50 frames by one that can, is
    // delivered as a copy of the frame before it and noted (DamagedFrame);
    // otherwise the file ends there.
    int getRawFrame(unsigned char *frame, int *isPal);
    // The transmit loop for the open file: 0 when done, -1 when the channel or
    // the ring cannot be set up.
    int writeRawData();
    // Packs the next frame into one buffer; 0 when filled, 1 when no frame
    // was left (the buffer is then untouched).
    int fillBuffer(unsigned char *buffer, unsigned int *packetSizes);

    // "m:ss min  written to DV-Device" for `frames` frames at 25 a second.
    static QString progressText(int frames);

    // Replace how the path to the bus is opened and how frames are read
    // (tests).
    void setPathOpener(PathOpener opener);
    void setImportCalls(const DVImportCalls &calls);

private:
    void transmitLoop(unsigned char *ring);
    const unsigned char *deliverFrame();
    int nextReadableFrame(unsigned char *into);
    bool nextSegment();
    bool queueBuffer(int buffer);
    bool waitBuffer(int buffer);

    ListCallbacks callbacks;  // of the running transmission
    bool stopRequested = false;
    int channel = 63;
    bool transmitting = false;  // a transmission is running (the ring is in use)
    int fd = 0;
    int frameCount = 0;  // of the current piece
    long framesInAll = 0;
    // The pieces of the running transmission and where it is in them.
    const std::vector<PlaySegment> *segments = nullptr;
    int segmentIndex = -1;
    int lastSegment = -1;  // of the last frame delivered
    int lastSegmentFrames = 0;
    std::unique_ptr<ImportedFile> currentFile;
    std::vector<int> unopened;
    // Damaged frames of the current file up to (not including) this index go
    // out as copies of the last frame delivered; the frame at this index is
    // already read and waits in the spare buffer.
    int repairUntil = -1;
    std::vector<DamagedFrame> damaged;

    bool closeRequested = false;  // asked for during a transmission
    std::optional<Failure> failed;
    PathOpener openPath;
    DVImportCalls import;
    std::unique_ptr<DVTransmitPath> path;
    std::array<unsigned int, kPacketSizeEntries> packetSizes {};
    std::array<bool, kTransmitBufferCount> inFlight {};
    // The last frame delivered, and the spare the next one is read into: a
    // damaged frame is replaced by the one the last buffer carried without
    // copying every frame aside.
    std::array<std::vector<unsigned char>, 2> frameBuffers;
    int shownBuffer = 0;
};
