// A capture as a series of numbered DV AVI files. The series opens a writer at
// the first frame, initialises it from that frame's video system and audio
// rate, completes it once its frame bytes pass the split size or when the
// next frame would carry it beyond the signed 32-bit file size, and opens the
// next file for the frame that follows. The capture's grab loop and
// vmdv2avi share it.
//
// Errors never escape as exceptions: every RIFFError is caught, the file in
// hand is completed if it can be (or removed if it held no frame yet), and
// the result names the file, the errno and whether every file written so far
// is complete. After a failure the
// series stays failed: further calls do nothing and return the same result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class AVIFile;
class Frame;

// Whether a file whose frames add up to `fileFrameBytes` is complete at the
// split size `splitBytes` (0: no size limit, the file then ends only before
// it would pass the 32-bit limit). A file always takes at least one frame.
constexpr bool AVISplitReached(uint64_t fileFrameBytes, uint64_t splitBytes)
{
    return splitBytes != 0 && fileFrameBytes > splitBytes;
}

class AVIFileSeries {
public:
    enum class Type { Type1 = 1, Type2 = 2 };

    // The name of file `index` (0, 1, 2, ...), asked for when that file is
    // about to be opened. An empty name refuses the file: the series ends
    // with Status::NoName and writes nothing more.
    using NameForFile = std::function<std::string(int index)>;
    // Makes the writer for a file; by default an AVI1File or AVI2File that
    // creates the file. Tests give writers that keep no data.
    using WriterFactory = std::function<std::unique_ptr<AVIFile>(Type, const std::string &path)>;

    enum class Status {
        Ok,
        NoName,  // the name callback gave no name for the next file
        Failed,  // a file operation failed (see Result)
    };

    // Where a failure happened.
    enum class Stage { None, Open, Write, Complete };

    struct Result {
        Status status = Status::Ok;
        Stage stage = Stage::None;
        int fileIndex = -1;   // the file concerned, -1 when none
        std::string file;     // its name
        int systemError = 0;  // errno of the failure (0 when none)
        std::string message;  // the RIFFError's text
        // Every file opened so far is complete on disk (after a failed
        // write, the series still completes the file in hand).
        bool allCompleted = true;
        // When the file in hand could not be completed after a failed write:
        // that second failure's errno and text.
        int completeSystemError = 0;
        std::string completeMessage;
        // The file in hand was completed, but without its "idx1" index, for
        // want of room: it reads by scanning its chunks.
        bool withoutIndex = false;
        // The file in hand held no frame yet: it was removed, not completed.
        bool removed = false;

        bool Ok() const { return status == Status::Ok; }
    };

    // One completed file, as reported to the OnCompleted callback.
    struct CompletedFile {
        int index;
        std::string name;
        int frames;
        int64_t bytes;  // file size on disk
    };

    // `splitBytes` is compared with the sum of the frame sizes in a file.
    AVIFileSeries(
        Type type, uint64_t splitBytes, NameForFile names, WriterFactory factory = nullptr);
    ~AVIFileSeries();  // completes nothing: call Finish first

    AVIFileSeries(const AVIFileSeries &) = delete;
    AVIFileSeries &operator=(const AVIFileSeries &) = delete;

    // Called after each file is completed, before the next one is opened.
    void OnCompleted(std::function<void(const CompletedFile &)> callback);

    // Writes one frame, completing the current file first when the frame no
    // longer fits in it, and opening a file when none is open.
    Result Write(const Frame &frame);
    // Completes the file in hand, if any. The series may be written to again
    // afterwards; the next frame opens the next file.
    Result Finish();

    // The split size from the next frame written on; the file in hand is
    // completed at the next frame if it already holds more.
    void SetSplitBytes(uint64_t bytes) { splitBytes = bytes; }
    uint64_t SplitBytes() const { return splitBytes; }

    // For the capture-time display.
    bool IsOpen() const;
    int CurrentIndex() const { return index; }  // -1 before the first file
    const std::string &CurrentName() const { return name; }
    int FramesInFile() const { return fileFrames; }
    uint64_t FileFrameBytes() const { return fileBytes; }
    int64_t FileSize() const;  // on disk, 0 when none is open
    int FilesCompleted() const { return completed; }
    int64_t TotalFrames() const { return totalFrames; }
    uint64_t TotalFrameBytes() const { return totalBytes; }

private:
    Result Open(const Frame &frame);
    Result Complete(Stage stage);
    Result Fail(Stage stage, int systemError, const std::string &message);
    void Completed(const AVIFile &done);

    Type type;
    uint64_t splitBytes;
    NameForFile names;
    WriterFactory factory;
    std::function<void(const CompletedFile &)> onCompleted;

    std::unique_ptr<AVIFile> writer;
    int index = -1;
    std::string name;
    int fileFrames = 0;
    bool madeFile = false;  // the file in hand did not exist before the series opened it
    uint64_t fileBytes = 0;
    int completed = 0;
    int64_t totalFrames = 0;
    uint64_t totalBytes = 0;
    Result failure;  // status Ok until something fails
};
