// DV AVI writers. Type 1: one interleaved "iavs" stream of raw DV frames,
// padded to 512 bytes, with OpenDML super and standard indexes. Type 2: a
// "vids" stream of raw DV frames and an "auds" stream of 16-bit stereo PCM
// taken out of every frame, with a classic "idx1" index.
#pragma once

#include "capture/riff/riff.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class Frame;

// 512 zero bytes: the data of every type-1 padding chunk.
extern const unsigned char g_zeroes[512];

// Values of the AVI main header flags and of the index fields.
constexpr uint32_t kAVIFlagHasIndex = 0x10;         // AVIF_HASINDEX: the file has "idx1"
constexpr uint32_t kAVIFlagTrustChunkType = 0x800;  // AVIF_TRUSTCKTYPE (OpenDML)
constexpr uint32_t kAVIIndexKeyFrame = 0x10;        // AVIIF_KEYFRAME, an "idx1" entry flag
constexpr uint8_t kAVIIndexOfIndexes = 0x00;        // AVI_INDEX_OF_INDEXES ("indx")
constexpr uint8_t kAVIIndexOfChunks = 0x01;         // AVI_INDEX_OF_CHUNKS ("ix00")

// The rate a type-2 audio stream is declared with when Init gets none.
constexpr int kUnknownAudioRate = 48000;

// The records below are kept in host order and written field by field in
// little-endian order (see avi.cpp), so their in-memory layout never matters.

struct MainAVIHeader {
    uint32_t dwMicroSecPerFrame;
    uint32_t dwMaxBytesPerSec;
    uint32_t dwPaddingGranularity;
    uint32_t dwFlags;
    uint32_t dwTotalFrames;
    uint32_t dwInitialFrames;
    uint32_t dwStreams;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwReserved[4];
};

struct AVIStreamHeader {
    FOURCC fccType;
    FOURCC fccHandler;
    uint32_t dwFlags;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwInitialFrames;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
    int16_t rcFrame[4];
};

// The "strf" data of an "iavs" stream: the source and source-control packs
// of both audio halves and of the video, as 32-bit words.
struct DVINFO {
    uint32_t dwDVAAuxSrc;
    uint32_t dwDVAAuxCtl;
    uint32_t dwDVAAuxSrc1;
    uint32_t dwDVAAuxCtl1;
    uint32_t dwDVVAuxSrc;
    uint32_t dwDVVAuxCtl;
    uint32_t dwDVReserved[2];
};

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    FOURCC biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

// PCM wave format without the extension size field (16 bytes on disk).
struct WAVEFORMAT {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
};

constexpr int kSuperIndexEntries = 2014;
constexpr int kStdIndexEntries = 4028;
constexpr int kIndexChunkSize = 32248;  // data bytes of "indx" and "ix00"

struct AVISuperIndex {
    uint16_t wLongsPerEntry;
    uint8_t bIndexSubType;
    uint8_t bIndexType;
    uint32_t nEntriesInUse;
    FOURCC dwChunkId;
    uint32_t dwReserved[3];
    struct Entry {
        uint64_t qwOffset;
        uint32_t dwSize;
        uint32_t dwDuration;
    } aIndex[kSuperIndexEntries];
};

struct AVIStdIndex {
    uint16_t wLongsPerEntry;
    uint8_t bIndexSubType;
    uint8_t bIndexType;
    uint32_t nEntriesInUse;
    FOURCC dwChunkId;
    uint64_t qwBaseOffset;
    uint32_t dwReserved;
    struct Entry {
        uint32_t dwOffset;
        uint32_t dwSize;
    } aIndex[kStdIndexEntries];
};

struct AVISimpleIndexEntry {
    FOURCC dwChunkId;
    uint32_t dwFlags;
    uint32_t dwOffset;  // chunk header position from the start of the file
    uint32_t dwSize;
};

// WriteRIFF of a type-2 file wrote the headers but found no room for the
// "idx1" index: the file is complete without it and reads by scanning.
class AVIIndexError : public RIFFError {
public:
    using RIFFError::RIFFError;
};

class AVIFile : public RIFFFile {
public:
    AVIFile();
    // Creates the file, or empties an existing one: a capture file never
    // keeps the tail of an older, longer file.
    explicit AVIFile(const std::string &path);
    // Opens an existing file as it is, for ParseRIFF and the directory dump.
    static std::unique_ptr<AVIFile> OpenExisting(const std::string &path);

    void PrintDirectoryEntryData(const RIFFDirEntry &entry) override;
    // Completes the file: the headers and list lengths first, then the
    // indexes. Throws AVIIndexError when only the index did not fit.
    void WriteRIFF() override;

    // format 0 = 625/50, 1 = 525/60; frequency = audio rate (type 2 only).
    // Writes the headers at once, for a file of no frames yet.
    virtual void Init(int format, int frequency);
    // Appends one frame, and brings the headers on disk up to date once a
    // second of video. A failed write leaves the file without that frame:
    // it is dropped from the directory and cut off the file, so WriteRIFF
    // can still complete the file with every earlier frame.
    virtual void WriteFrame(const Frame &frame);

    // Brings the headers, the list lengths and (type 1) the indexes on disk
    // up to date with the frames written so far, so that a file whose
    // writing ends without WriteRIFF reads up to here. WriteFrame calls it
    // once a second of video.
    void UpdateHeaders();

    void FlushIX00Index();
    void UpdateIndex(int chunk);

    // Whether WriteFrame(frame) and the completion that follows stay within
    // the signed 32-bit file size. WriteFrame fails through fail_neg when
    // not, before it changes anything, so the file can still be completed.
    virtual bool FrameFits(const Frame &frame) const;

    int FrameCount() const { return static_cast<int>(mainHdr.dwTotalFrames); }

protected:
    AVIFile(const std::string &path, OpenMode mode);

    // Bytes that writing `frame` and completing the file would add.
    virtual int64_t BytesForFrame(const Frame &frame) const;
    void CheckFrameFits(const Frame &frame) const;
    void WriteHeaderChunk(int chunk, const std::vector<unsigned char> &bytes);

    // The small header chunks ("avih", "strh", "strf", "dmlh").
    virtual void WriteHeaderChunks() { }
    // The indexes that live inside the file's lists (type 1: "indx" and
    // the current "ix00"); "idx1" is written only at completion.
    virtual void WriteIndexChunks() { }
    // For WriteFrame after a counted frame: UpdateHeaders once a second.
    void UpdateHeadersEverySecond();
    // Undoes a frame whose writing failed: its chunks from directory index
    // `firstEntry` on leave the directory and the file.
    void DropFailedFrame(int firstEntry);

    MainAVIHeader mainHdr {};
    AVISuperIndex indx {};
    AVIStdIndex ix {};
    // The simple index grows with the file: a type-2 file of any size the
    // 32-bit offsets allow gets every entry.
    std::vector<AVISimpleIndexEntry> idx1;

    int file_list = -1;
    int riff_list = -1;
    int hdrl_list = -1;
    int avih_chunk = -1;
    int movi_list = -1;
    int indx_chunk = -1;
    int ix_chunk = -1;
    int junk_chunk = -1;

    uint32_t framesAtUpdate = 0;  // total frames when the headers were last written
};

class AVI1File : public AVIFile {
public:
    AVI1File();
    explicit AVI1File(const std::string &path);

    void Init(int format, int frequency) override;
    void WriteFrame(const Frame &frame) override;
    void WriteRIFF() override;

protected:
    int64_t BytesForFrame(const Frame &frame) const override;
    void WriteHeaderChunks() override;
    void WriteIndexChunks() override;

private:
    AVIStreamHeader streamHdr {};
    DVINFO dvinfo {};
    uint32_t dmlh[62] {};  // total frames, then zeros: 248 bytes

    int strl_list = -1;
    int strh_chunk = -1;
    int strf_chunk = -1;
    int odml_list = -1;
    int dmlh_chunk = -1;
};

class AVI2File : public AVIFile {
public:
    AVI2File();
    explicit AVI2File(const std::string &path);

    void Init(int format, int frequency) override;
    void WriteFrame(const Frame &frame) override;
    void WriteRIFF() override;

protected:
    int64_t BytesForFrame(const Frame &frame) const override;
    void WriteHeaderChunks() override;

private:
    AVIStreamHeader streamHdr[2] {};
    BITMAPINFOHEADER bitmapinfo {};
    WAVEFORMAT waveformat {};
    std::array<unsigned char, 8000> audio {};

    int strl_list[2] = {-1, -1};
    int strh_chunk[2] = {-1, -1};
    int strf_chunk[2] = {-1, -1};
};
