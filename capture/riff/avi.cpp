#include "capture/riff/avi.h"

#include "capture/dv/Frame.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>

const unsigned char g_zeroes[512] = {};

namespace {

// Little-endian serialisation of the on-disk records, field by field.
class Bytes {
public:
    explicit Bytes(size_t reserve = 0) { out.reserve(reserve); }
    Bytes &u8(uint8_t v)
    {
        out.push_back(v);
        return *this;
    }
    Bytes &le16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes &le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
    Bytes &le64(uint64_t v) { return le32(v & 0xFFFFFFFFu).le32(v >> 32); }
    std::vector<unsigned char> out;
};

std::vector<unsigned char> bytesOf(const MainAVIHeader &h)
{
    Bytes b(56);
    b.le32(h.dwMicroSecPerFrame)
        .le32(h.dwMaxBytesPerSec)
        .le32(h.dwPaddingGranularity)
        .le32(h.dwFlags)
        .le32(h.dwTotalFrames)
        .le32(h.dwInitialFrames)
        .le32(h.dwStreams)
        .le32(h.dwSuggestedBufferSize)
        .le32(h.dwWidth)
        .le32(h.dwHeight);
    for (uint32_t word : h.dwReserved) {
        b.le32(word);
    }
    return b.out;
}

std::vector<unsigned char> bytesOf(const AVIStreamHeader &h)
{
    Bytes b(56);
    b.le32(h.fccType)
        .le32(h.fccHandler)
        .le32(h.dwFlags)
        .le16(h.wPriority)
        .le16(h.wLanguage)
        .le32(h.dwInitialFrames)
        .le32(h.dwScale)
        .le32(h.dwRate)
        .le32(h.dwStart)
        .le32(h.dwLength)
        .le32(h.dwSuggestedBufferSize)
        .le32(h.dwQuality)
        .le32(h.dwSampleSize);
    for (int16_t v : h.rcFrame) {
        b.le16(static_cast<uint16_t>(v));
    }
    return b.out;
}

std::vector<unsigned char> bytesOf(const DVINFO &h)
{
    Bytes b(32);
    b.le32(h.dwDVAAuxSrc)
        .le32(h.dwDVAAuxCtl)
        .le32(h.dwDVAAuxSrc1)
        .le32(h.dwDVAAuxCtl1)
        .le32(h.dwDVVAuxSrc)
        .le32(h.dwDVVAuxCtl)
        .le32(h.dwDVReserved[0])
        .le32(h.dwDVReserved[1]);
    return b.out;
}

std::vector<unsigned char> bytesOf(const BITMAPINFOHEADER &h)
{
    Bytes b(40);
    b.le32(h.biSize)
        .le32(static_cast<uint32_t>(h.biWidth))
        .le32(static_cast<uint32_t>(h.biHeight))
        .le16(h.biPlanes)
        .le16(h.biBitCount)
        .le32(h.biCompression)
        .le32(h.biSizeImage)
        .le32(static_cast<uint32_t>(h.biXPelsPerMeter))
        .le32(static_cast<uint32_t>(h.biYPelsPerMeter))
        .le32(h.biClrUsed)
        .le32(h.biClrImportant);
    return b.out;
}

std::vector<unsigned char> bytesOf(const WAVEFORMAT &h)
{
    Bytes b(16);
    b.le16(h.wFormatTag)
        .le16(h.nChannels)
        .le32(h.nSamplesPerSec)
        .le32(h.nAvgBytesPerSec)
        .le16(h.nBlockAlign)
        .le16(h.wBitsPerSample);
    return b.out;
}

std::vector<unsigned char> bytesOf(const AVISuperIndex &h)
{
    Bytes b(kIndexChunkSize);
    b.le16(h.wLongsPerEntry)
        .u8(h.bIndexSubType)
        .u8(h.bIndexType)
        .le32(h.nEntriesInUse)
        .le32(h.dwChunkId);
    for (uint32_t word : h.dwReserved) {
        b.le32(word);
    }
    for (const auto &e : h.aIndex) {
        b.le64(e.qwOffset).le32(e.dwSize).le32(e.dwDuration);
    }
    return b.out;
}

std::vector<unsigned char> bytesOf(const AVIStdIndex &h)
{
    Bytes b(kIndexChunkSize);
    b.le16(h.wLongsPerEntry)
        .u8(h.bIndexSubType)
        .u8(h.bIndexType)
        .le32(h.nEntriesInUse)
        .le32(h.dwChunkId)
        .le64(h.qwBaseOffset)
        .le32(h.dwReserved);
    for (const auto &e : h.aIndex) {
        b.le32(e.dwOffset).le32(e.dwSize);
    }
    return b.out;
}

std::vector<unsigned char> bytesOf(const std::vector<AVISimpleIndexEntry> &entries)
{
    Bytes b(16 * entries.size());
    for (const auto &e : entries) {
        b.le32(e.dwChunkId).le32(e.dwFlags).le32(e.dwOffset).le32(e.dwSize);
    }
    return b.out;
}

// Reading records back for the debugging dump.
uint32_t le32At(const std::vector<unsigned char> &d, size_t at)
{
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

uint16_t le16At(const std::vector<unsigned char> &d, size_t at)
{
    return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}

uint64_t le64At(const std::vector<unsigned char> &d, size_t at)
{
    return le32At(d, at) | (static_cast<uint64_t>(le32At(d, at + 4)) << 32);
}

void printCode(const char *label, uint32_t code)
{
    std::printf("    %s: %c%c%c%c\n", label, code & 0xFF, (code >> 8) & 0xFF, (code >> 16) & 0xFF,
        code >> 24);
}

struct SystemValues {
    uint32_t microSecPerFrame;
    uint32_t suggestedBufferSize;
    uint32_t type1Scale;
    uint32_t height;
    DVINFO dvinfo;
};

// format 0 = 625/50, 1 = 525/60
const SystemValues &systemValues(int format)
{
    static const SystemValues pal {40000, 144008, 400000, 576,
        {0xD1E030D0, 0xFFA0CF3F, 0xD1E03FD0, 0xFFA0CF3F, 0xFF20FFFF, 0xFFFDC83F, {0, 0}}};
    static const SystemValues ntsc {33366, 120008, 333666, 480,
        {0xC0C000C0, 0xFFA0CF3F, 0xC0C001C0, 0xFFA0CF3F, 0xFF80FFFF, 0xFFFCC83F, {0, 0}}};
    return format == 0 ? pal : ntsc;
}

// The padding that, with the frame chunk and both headers, fills a whole
// number of 512-byte sectors.
int paddingLength(int frameSize)
{
    return (frameSize & ~511) + 512 - frameSize - 16;
}

}  // namespace

AVIFile::AVIFile() = default;

AVIFile::AVIFile(const std::string &path) : AVIFile(path, OpenMode::Truncate) { }

AVIFile::AVIFile(const std::string &path, OpenMode mode) : RIFFFile(path, mode) { }

std::unique_ptr<AVIFile> AVIFile::OpenExisting(const std::string &path)
{
    return std::unique_ptr<AVIFile>(new AVIFile(path, OpenMode::Keep));
}

void AVIFile::Init(int format, int)
{
    const SystemValues &sys = systemValues(format);
    mainHdr = MainAVIHeader {};
    mainHdr.dwMicroSecPerFrame = sys.microSecPerFrame;
    mainHdr.dwMaxBytesPerSec = 3600000;
    mainHdr.dwPaddingGranularity = 512;
    mainHdr.dwFlags = kAVIFlagTrustChunkType;
    mainHdr.dwStreams = 1;
    mainHdr.dwSuggestedBufferSize = sys.suggestedBufferSize;

    indx = AVISuperIndex {};
    indx.wLongsPerEntry = 4;
    indx.bIndexSubType = 0;
    indx.bIndexType = kAVIIndexOfIndexes;
    framesAtUpdate = 0;
}

void AVIFile::WriteFrame(const Frame &) { }

void AVIFile::WriteRIFF() { }

bool AVIFile::FrameFits(const Frame &frame) const
{
    return GetFileSize() + BytesForFrame(frame) <= kRIFFMaxFileSize;
}

int64_t AVIFile::BytesForFrame(const Frame &) const
{
    return 0;
}

void AVIFile::CheckFrameFits(const Frame &frame) const
{
    if (!FrameFits(frame)) {
        errno = EFBIG;
        fail_neg(-EFBIG);
    }
}

void AVIFile::WriteHeaderChunk(int chunk, const std::vector<unsigned char> &bytes)
{
    WriteChunk(chunk, bytes.data());
}

void AVIFile::UpdateHeaders()
{
    WriteHeaderChunks();
    WriteIndexChunks();
    RIFFFile::WriteRIFF();
    framesAtUpdate = mainHdr.dwTotalFrames;
}

void AVIFile::UpdateHeadersEverySecond()
{
    const uint32_t framesPerSecond =
        mainHdr.dwMicroSecPerFrame == 0 ? 1 : 1000000 / mainHdr.dwMicroSecPerFrame;
    if (mainHdr.dwTotalFrames - framesAtUpdate >= framesPerSecond) {
        UpdateHeaders();
    }
}

void AVIFile::DropFailedFrame(int firstEntry)
{
    DropEntriesFrom(firstEntry);
    // Whatever part of the frame reached the disk goes too: it would read as
    // a damaged chunk, and on a full disk its space is what the completion
    // needs.
    TruncateToDirectory();
}

// The new "ix00" chunk is written at once, empty: its space then belongs to
// the file, so that writing the index into it later, at an update or at
// completion, needs no new space on a full disk. The indexes change only
// once that write succeeded.
void AVIFile::FlushIX00Index()
{
    if (ix_chunk != -1) {
        WriteHeaderChunk(ix_chunk, bytesOf(ix));
    }
    const int chunk = AddDirectoryEntry(make_fourcc("ix00"), 0, kIndexChunkSize, movi_list);
    const int position = GetDirectoryEntry(chunk).offset;

    auto next = std::make_unique<AVIStdIndex>();
    next->wLongsPerEntry = 2;
    next->bIndexSubType = 0;
    next->bIndexType = kAVIIndexOfChunks;
    next->dwChunkId = indx.dwChunkId;
    next->qwBaseOffset = static_cast<uint64_t>(position) + kIndexChunkSize;
    WriteHeaderChunk(chunk, bytesOf(*next));
    ix = *next;
    ix_chunk = chunk;

    auto &entry = indx.aIndex[indx.nEntriesInUse];
    entry.qwOffset = static_cast<uint64_t>(position) - 8;
    entry.dwSize = kIndexChunkSize + 8;
    entry.dwDuration = 0;
    ++indx.nEntriesInUse;
}

void AVIFile::UpdateIndex(int chunk)
{
    const RIFFDirEntry entry = GetDirectoryEntry(chunk);
    ++indx.aIndex[indx.nEntriesInUse - 1].dwDuration;
    auto &slot = ix.aIndex[ix.nEntriesInUse];
    slot.dwOffset =
        static_cast<uint32_t>(entry.offset) - static_cast<uint32_t>(ix.qwBaseOffset & 0xFFFFFFFFu);
    slot.dwSize = static_cast<uint32_t>(entry.length);
    ++ix.nEntriesInUse;
}

void AVIFile::PrintDirectoryEntryData(const RIFFDirEntry &entry)
{
    const bool superIndex = entry.type == make_fourcc("indx");
    const bool stdIndex = entry.type == make_fourcc("ix00");
    const bool simpleIndex = entry.type == make_fourcc("idx1");
    if (!superIndex && !stdIndex && !simpleIndex) {
        return;
    }
    std::vector<unsigned char> d(static_cast<size_t>(entry.length));
    ReadEntry(entry, d.data());

    if (simpleIndex) {
        for (size_t at = 0; at + 16 <= d.size(); at += 16) {
            const uint32_t id = le32At(d, at);
            std::printf("    dwChunkId: %c%c%c%c dwType: 0x%x dwOffset: %u dwSize: %u\n", id & 0xFF,
                (id >> 8) & 0xFF, (id >> 16) & 0xFF, id >> 24, le32At(d, at + 4), le32At(d, at + 8),
                le32At(d, at + 12));
        }
        return;
    }
    // The chunk comes from a file that may be damaged: every field read must
    // lie within it, whatever its header claims.
    constexpr size_t kIndexHeaderSize = 24;
    if (d.size() < kIndexHeaderSize) {
        std::printf("    (%zu bytes: too short for an index header)\n", d.size());
        return;
    }
    const uint32_t inUse = le32At(d, 4);
    std::printf("    wLongsPerEntry: %u\n", le16At(d, 0));
    std::printf("    bIndexSubType: %u\n", d[2]);
    std::printf("    bIndexType: %u\n", d[3]);
    std::printf("    nEntriesInUse: %u\n", inUse);
    printCode("dwChunkId", le32At(d, 8));
    const size_t entryBytes = superIndex ? 16 : 8;
    const size_t present = (d.size() - kIndexHeaderSize) / entryBytes;
    const size_t capacity = superIndex ? kSuperIndexEntries : kStdIndexEntries;
    const size_t shown = std::min({size_t(inUse), capacity, present});
    if (superIndex) {
        std::printf("    dwReserved: %u %u %u\n", le32At(d, 12), le32At(d, 16), le32At(d, 20));
        for (size_t k = 0; k < shown; ++k) {
            const size_t at = kIndexHeaderSize + 16 * k;
            std::printf("    qwOffset: 0x%16.16" PRIx64 " dwSize: %u dwDuration: %u\n",
                le64At(d, at), le32At(d, at + 8), le32At(d, at + 12));
        }
    } else {
        std::printf("    qwBaseOffset: 0x%16.16" PRIx64 "\n", le64At(d, 12));
        std::printf("    dwReserved: %u\n", le32At(d, 20));
        for (size_t k = 0; k < shown; ++k) {
            const size_t at = kIndexHeaderSize + 8 * k;
            std::printf("    dwOffset: %u dwSize: %u\n", le32At(d, at), le32At(d, at + 4));
        }
    }
}

// ---- type 1 ----

AVI1File::AVI1File() = default;

AVI1File::AVI1File(const std::string &path) : AVIFile(path) { }

void AVI1File::Init(int format, int frequency)
{
    AVIFile::Init(format, frequency);
    const SystemValues &sys = systemValues(format);

    streamHdr = AVIStreamHeader {};
    streamHdr.fccType = make_fourcc("iavs");
    streamHdr.fccHandler = make_fourcc("dvsd");
    streamHdr.dwScale = sys.type1Scale;
    streamHdr.dwRate = 10000000;
    streamHdr.dwSuggestedBufferSize = sys.suggestedBufferSize;

    dvinfo = sys.dvinfo;
    dmlh[0] = 0xFFFFFFFFu;  // -1 until the first frame is written
    indx.dwChunkId = make_fourcc("00__");

    file_list = AddDirectoryEntry(make_fourcc("FILE"), make_fourcc("FILE"), 0, -1);
    riff_list = AddDirectoryEntry(make_fourcc("RIFF"), make_fourcc("AVI "), 4, file_list);
    hdrl_list = AddDirectoryEntry(make_fourcc("LIST"), make_fourcc("hdrl"), 4, riff_list);
    avih_chunk = AddDirectoryEntry(make_fourcc("avih"), 0, 56, hdrl_list);
    strl_list = AddDirectoryEntry(make_fourcc("LIST"), make_fourcc("strl"), 4, hdrl_list);
    strh_chunk = AddDirectoryEntry(make_fourcc("strh"), 0, 56, strl_list);
    strf_chunk = AddDirectoryEntry(make_fourcc("strf"), 0, 32, strl_list);
    indx_chunk = AddDirectoryEntry(make_fourcc("indx"), 0, kIndexChunkSize, strl_list);
    odml_list = AddDirectoryEntry(make_fourcc("LIST"), make_fourcc("odml"), 4, hdrl_list);
    dmlh_chunk = AddDirectoryEntry(make_fourcc("dmlh"), 0, 248, odml_list);
    // Its data is never written: it only moves the first "movi" child to a
    // 512-byte boundary.
    junk_chunk = AddDirectoryEntry(make_fourcc("JUNK"), 0, 20, riff_list);
    movi_list = AddDirectoryEntry(make_fourcc("LIST"), make_fourcc("movi"), 4, riff_list);
    if (fd != -1) {
        UpdateHeaders();
    }
}

int64_t AVI1File::BytesForFrame(const Frame &frame) const
{
    const int size = frame.GetFrameSize();
    const int64_t newIndex =
        mainHdr.dwTotalFrames % kStdIndexEntries == 0 ? kIndexChunkSize + 8 : 0;
    return newIndex + 8 + size + 8 + paddingLength(size);
}

void AVI1File::WriteFrame(const Frame &frame)
{
    CheckFrameFits(frame);
    const int firstEntry = DirectorySize();
    const int previousIndexChunk = ix_chunk;
    std::unique_ptr<AVIStdIndex> previousIndex;
    int chunk = -1;
    try {
        if (mainHdr.dwTotalFrames % kStdIndexEntries == 0) {
            auto saved = std::make_unique<AVIStdIndex>(ix);
            FlushIX00Index();
            previousIndex = std::move(saved);
        }
        const int size = frame.GetFrameSize();
        chunk = AddDirectoryEntry(make_fourcc("00__"), 0, size, movi_list);
        WriteChunk(chunk, frame.data);
        const int padding =
            AddDirectoryEntry(make_fourcc("JUNK"), 0, paddingLength(size), movi_list);
        WriteChunk(padding, g_zeroes);
    } catch (const RIFFError &) {
        if (previousIndex) {  // the standard index this frame started goes too
            ix = *previousIndex;
            ix_chunk = previousIndexChunk;
            indx.aIndex[--indx.nEntriesInUse] = {};
        }
        DropFailedFrame(firstEntry);
        throw;
    }

    ++mainHdr.dwTotalFrames;
    streamHdr.dwLength = mainHdr.dwTotalFrames;
    dmlh[0] = mainHdr.dwTotalFrames;
    UpdateIndex(chunk);
    UpdateHeadersEverySecond();
}

void AVI1File::WriteHeaderChunks()
{
    WriteHeaderChunk(avih_chunk, bytesOf(mainHdr));
    WriteHeaderChunk(strh_chunk, bytesOf(streamHdr));
    WriteHeaderChunk(strf_chunk, bytesOf(dvinfo));
    Bytes extended(248);
    for (uint32_t word : dmlh) {
        extended.le32(word);
    }
    WriteHeaderChunk(dmlh_chunk, extended.out);
}

void AVI1File::WriteIndexChunks()
{
    WriteHeaderChunk(indx_chunk, bytesOf(indx));
    if (ix_chunk != -1) {
        WriteHeaderChunk(ix_chunk, bytesOf(ix));
    }
}

// Both indexes lie in space the file already holds, so on a full disk they
// fit as well as the headers before them.
void AVI1File::WriteRIFF()
{
    WriteHeaderChunks();
    RIFFFile::WriteRIFF();
    WriteIndexChunks();
}

// ---- type 2 ----

AVI2File::AVI2File() = default;

AVI2File::AVI2File(const std::string &path) : AVIFile(path) { }

void AVI2File::Init(int format, int frequency)
{
    AVIFile::Init(format, frequency);
    const SystemValues &sys = systemValues(format);
    // A first frame without audio information gives no rate. A PCM stream
    // of rate 0 makes readers reject the whole file, so it is declared at
    // 48 kHz; it holds only the audio actually written.
    const uint32_t rate = frequency > 0 ? static_cast<uint32_t>(frequency) : kUnknownAudioRate;

    mainHdr = MainAVIHeader {};
    mainHdr.dwMicroSecPerFrame = sys.microSecPerFrame;
    mainHdr.dwMaxBytesPerSec = 4147200;
    mainHdr.dwPaddingGranularity = 0;
    mainHdr.dwFlags = kAVIFlagHasIndex;
    mainHdr.dwStreams = 2;
    mainHdr.dwSuggestedBufferSize = 0;
    mainHdr.dwWidth = 720;
    mainHdr.dwHeight = sys.height;
    mainHdr.dwReserved[0] = sys.microSecPerFrame;
    mainHdr.dwReserved[1] = 1000000;
    mainHdr.dwReserved[2] = 0;
    mainHdr.dwReserved[3] = 0;

    AVIStreamHeader &video = streamHdr[0];
    video = AVIStreamHeader {};
    video.fccType = make_fourcc("vids");
    video.fccHandler = make_fourcc("dvsd");
    video.dwScale = sys.microSecPerFrame;
    video.dwRate = 1000000;
    video.dwQuality = 0xFFFFFFFFu;

    bitmapinfo = BITMAPINFOHEADER {};
    bitmapinfo.biSize = 40;
    bitmapinfo.biWidth = 720;
    bitmapinfo.biHeight = static_cast<int32_t>(sys.height);
    bitmapinfo.biPlanes = 1;
    bitmapinfo.biBitCount = 24;
    bitmapinfo.biCompression = make_fourcc("dvsd");
    bitmapinfo.biSizeImage = 720 * sys.height * 3;

    AVIStreamHeader &sound = streamHdr[1];
    sound = AVIStreamHeader {};
    sound.fccType = make_fourcc("auds");
    sound.dwScale = 1;
    sound.dwRate = rate;
    sound.dwQuality = 0xFFFFFFFFu;
    sound.dwSampleSize = 2;

    waveformat = WAVEFORMAT {1, 2, rate, 4 * rate, 4, 16};

    idx1.clear();

    file_list = AddDirectoryEntry(make_fourcc("FILE"), make_fourcc("FILE"), 0, -1);
    riff_list = AddDirectoryEntry(make_fourcc("RIFF"), make_fourcc("AVI "), 4, file_list);
    hdrl_list = AddDirectoryEntry(make_fourcc("LIST"), make_fourcc("hdrl"), 4, riff_list);
    avih_chunk = AddDirectoryEntry(make_fourcc("avih"), 0, 56, hdrl_list);
    for (int s = 0; s < 2; ++s) {
        strl_list[s] = AddDirectoryEntry(make_fourcc("LIST"), make_fourcc("strl"), 4, hdrl_list);
        strh_chunk[s] = AddDirectoryEntry(make_fourcc("strh"), 0, 56, strl_list[s]);
        strf_chunk[s] = AddDirectoryEntry(make_fourcc("strf"), 0, s == 0 ? 40 : 16, strl_list[s]);
    }
    movi_list = AddDirectoryEntry(make_fourcc("LIST"), make_fourcc("movi"), 4, riff_list);
    if (fd != -1) {
        UpdateHeaders();
    }
}

// Audio is counted at its largest (2000 samples of 4 bytes) and the "idx1"
// chunk that WriteRIFF adds at its final size.
int64_t AVI2File::BytesForFrame(const Frame &frame) const
{
    const int64_t audioChunk = 8 + int64_t(audio.size());
    const int64_t frameChunk = 8 + frame.GetFrameSize();
    const int64_t index = 8 + 16 * (int64_t(idx1.size()) + 2);
    return audioChunk + frameChunk + index;
}

void AVI2File::WriteFrame(const Frame &frame)
{
    CheckFrameFits(frame);
    const int firstEntry = DirectorySize();
    const size_t indexEntries = idx1.size();
    const uint32_t audioLength = streamHdr[1].dwLength;
    try {
        const int audioBytes = frame.ExtractAudio(audio.data());
        if (audioBytes > 0) {
            const int chunk = AddDirectoryEntry(make_fourcc("01wb"), 0, audioBytes, movi_list);
            streamHdr[1].dwLength += static_cast<uint32_t>(audioBytes);
            WriteChunk(chunk, audio.data());
            idx1.push_back(
                {make_fourcc("01wb"), 0, static_cast<uint32_t>(GetDirectoryEntry(chunk).offset - 8),
                    static_cast<uint32_t>(audioBytes)});
        }
        const int size = frame.GetFrameSize();
        const int chunk = AddDirectoryEntry(make_fourcc("00dc"), 0, size, movi_list);
        WriteChunk(chunk, frame.data);
        idx1.push_back({make_fourcc("00dc"), kAVIIndexKeyFrame,
            static_cast<uint32_t>(GetDirectoryEntry(chunk).offset - 8),
            static_cast<uint32_t>(size)});
    } catch (const RIFFError &) {
        idx1.resize(indexEntries);
        streamHdr[1].dwLength = audioLength;
        DropFailedFrame(firstEntry);
        throw;
    }

    ++mainHdr.dwTotalFrames;
    streamHdr[0].dwLength = mainHdr.dwTotalFrames;
    mainHdr.dwReserved[3] = mainHdr.dwTotalFrames;
    UpdateHeadersEverySecond();
}

void AVI2File::WriteHeaderChunks()
{
    WriteHeaderChunk(avih_chunk, bytesOf(mainHdr));
    WriteHeaderChunk(strh_chunk[0], bytesOf(streamHdr[0]));
    WriteHeaderChunk(strf_chunk[0], bytesOf(bitmapinfo));
    WriteHeaderChunk(strh_chunk[1], bytesOf(streamHdr[1]));
    WriteHeaderChunk(strf_chunk[1], bytesOf(waveformat));
}

// The headers and list lengths go first: they lie in space the file already
// holds. The "idx1" chunk after them needs new space; when it does not fit,
// it is taken out again and the file, complete without it, reads by scanning
// its chunks; AVIIndexError tells the caller so.
void AVI2File::WriteRIFF()
{
    WriteHeaderChunks();
    RIFFFile::WriteRIFF();
    const int firstEntry = DirectorySize();
    try {
        const std::vector<unsigned char> index = bytesOf(idx1);
        const int chunk =
            AddDirectoryEntry(make_fourcc("idx1"), 0, static_cast<int>(index.size()), riff_list);
        WriteChunk(chunk, index.data());
        RIFFFile::WriteRIFF();
    } catch (const RIFFError &e) {
        DropEntriesFrom(firstEntry);
        TruncateToDirectory();
        RIFFFile::WriteRIFF();  // the "RIFF" length without the index again
        throw AVIIndexError(e.what(), e.system_error);
    }
}
