// AVI import layer on libavformat: see aviimport.h for the contract.
#include "platform/aviimport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Its own copy, not common/dv: this layer stands in for a library with its
// own C interface and builds without the suite's headers.
// Bit 7 of byte 3 of a DV frame (the first DIF block's DSF flag): set for 625/50.
bool isPalFrame(const uint8_t *frame)
{
    return (frame[3] & 0x80) != 0;
}

bool isWholeDvFrame(int size)
{
    return size == IMPORT_PAL_FRAME_SIZE || size == IMPORT_NTSC_FRAME_SIZE;
}

// Reads the DV frames of one AVI file. Sequential reading goes straight through
// av_read_frame. Other indexes seek, and because libavformat can land on the
// wrong frame without saying so (type-1 files without an index, seeking
// backwards), the reader trusts neither the seek nor the time stamps it
// reports: it remembers the byte position of every frame it has seen and
// accepts a frame only at the position recorded for its index. Frames not yet
// seen are reached by reading forward from the last frame seen.
class DvAviReader {
public:
    ~DvAviReader() { closeFile(); }

    static std::unique_ptr<DvAviReader> open(const char *path)
    {
        // Only regular files: a FIFO or a device could block or never end.
        struct stat info;
        if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
            return nullptr;
        std::unique_ptr<DvAviReader> reader(new DvAviReader(path));
        // The first frame must be a whole DV frame: it also tells the system.
        if (!reader->openFile() || !reader->moveTo(0) || reader->frameSize == 0)
            return nullptr;
        return reader;
    }

    int32_t width() const { return 720; }
    int64_t indexedFrames() const { return indexed; }
    int32_t height() const { return palSystem ? 576 : 480; }

    // Copies frame `index` into `buffer`; returns its size or 0.
    int read(uint8_t *buffer, int index)
    {
        if (index < 0 || !format || !moveTo(index))
            return 0;
        if (frameSize == 0)
            return 0;
        std::memcpy(buffer, frameBytes.data(), size_t(frameSize));
        return frameSize;
    }

private:
    // libavformat reads a name up to a colon as a protocol ("clip:1.avi"
    // would be refused, "pipe:0" would read standard input): the file
    // protocol named outright takes the rest of the name as it is.
    explicit DvAviReader(const char *path) : url(std::string("file:") + path) { }

    bool openFile()
    {
        const AVInputFormat *avi = av_find_input_format("avi");
        if (!avi || avformat_open_input(&format, url.c_str(), avi, nullptr) < 0)
            return false;
        videoStream = -1;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            AVStream *st = format->streams[i];
            bool isDv = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                st->codecpar->codec_id == AV_CODEC_ID_DVVIDEO;
            if (isDv && videoStream < 0)
                videoStream = int(i);
            else
                st->discard = AVDISCARD_ALL;  // audio and anything else is never handed out
        }
        // What the index lists, read before any packet: libavformat adds an
        // entry of its own for each frame read from a file without an index
        // (measured with FFmpeg 5.1), so a later count would be what was read
        // so far. Both idx1 and OpenDML indexes are loaded by the open.
        if (videoStream >= 0 && !indexTaken) {
            const int entries = avformat_index_get_entries_count(format->streams[videoStream]);
            indexed = entries > 0 ? entries : -1;
            indexTaken = true;
        }
        packet = av_packet_alloc();
        currentIndex = -1;
        atEnd = false;
        if (videoStream >= 0 && packet)
            return true;
        closeFile();
        return false;
    }

    void closeFile()
    {
        av_packet_free(&packet);
        avformat_close_input(&format);
    }

    // Leaves frame `index` in `packet`; false when there is no such frame.
    bool moveTo(int64_t index)
    {
        if (currentIndex == index)
            return true;
        if (frameCount >= 0 && index >= frameCount)
            return false;
        if (index != currentIndex + 1) {
            int64_t known = int64_t(framePositions.size());
            int64_t landing = index < known ? index : known - 1;
            if (landing >= 0 && landing != currentIndex && !seekTo(landing) && !rewind())
                return false;
            if (landing < 0 && currentIndex >= 0 && !rewind())
                return false;
        }
        bool rewound = false;
        while (currentIndex < index) {
            Step step = readNextFrame();
            if (step == Step::End)
                return false;
            if (step == Step::Elsewhere) {
                // The demuxer strayed from the order it gave before (a damaged
                // file read again after a seek): start over once from the top.
                if (rewound || !rewind())
                    return false;
                rewound = true;
            }
        }
        return currentIndex == index;
    }

    enum class Step { Frame, End, Elsewhere };

    // Reads the next packet of the DV stream and records where it lies, or
    // checks it against the place recorded before.
    Step readNextFrame()
    {
        if (atEnd)
            return Step::End;
        if (!readVideoPacket()) {
            atEnd = true;
            if (currentIndex + 1 == int64_t(framePositions.size()))
                frameCount = currentIndex + 1;
            return Step::End;
        }
        int64_t index = currentIndex + 1;
        int64_t position = packet->pos;
        if (index < int64_t(framePositions.size()) && position != framePositions[index]) {
            av_packet_unref(packet);
            return Step::Elsewhere;
        }
        keepFrame(index);
        if (index == int64_t(framePositions.size()))
            framePositions.push_back(position);
        return Step::Frame;
    }

    bool readVideoPacket()
    {
        for (;;) {
            av_packet_unref(packet);
            if (av_read_frame(format, packet) < 0)
                return false;
            if (packet->stream_index == videoStream)
                return true;
        }
    }

    // Takes the frame out of the packet and lets the packet go at once: one
    // packet buffer alive at a time keeps the allocator reusing the same
    // memory instead of mapping fresh pages for every frame. The copy also
    // keeps the last frame available after the demuxer has hit the end.
    void keepFrame(int64_t index)
    {
        frameSize = isWholeDvFrame(packet->size) ? packet->size : 0;
        if (frameSize)
            std::memcpy(frameBytes.data(), packet->data, size_t(frameSize));
        if (index == 0 && frameSize)
            palSystem = isPalFrame(packet->data);
        av_packet_unref(packet);
        currentIndex = index;
    }

    // Seeks to a frame already seen and proves the landing by its byte position.
    bool seekTo(int64_t index)
    {
        int64_t wanted = framePositions[index];
        if (wanted < 0)
            return false;
        atEnd = false;
        if (av_seek_frame(format, videoStream, index, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        while (readVideoPacket()) {
            if (packet->pos == wanted) {
                keepFrame(index);
                return true;
            }
            if (packet->pos > wanted)
                break;  // landed past it
        }
        av_packet_unref(packet);
        currentIndex = -2;  // position unknown until the next rewind
        return false;
    }

    // Starts over at the beginning of the file: a fresh demuxer is the one
    // position that never needs checking.
    bool rewind()
    {
        closeFile();
        return openFile();
    }

    std::string url;
    AVFormatContext *format = nullptr;
    AVPacket *packet = nullptr;  // scratch, empty between calls
    std::vector<uint8_t> frameBytes = std::vector<uint8_t>(IMPORT_PAL_FRAME_SIZE);
    int frameSize = 0;  // of the frame at currentIndex; 0 when it is not a whole DV frame
    int videoStream = -1;
    int64_t currentIndex = -1;
    bool atEnd = false;
    int64_t indexed = -1;  // frames listed by the file's index; -1: no index
    bool indexTaken = false;
    int64_t frameCount = -1;  // known once the end was reached from the last frame seen
    bool palSystem = true;
    std::vector<int64_t> framePositions;  // byte position of each frame seen, by index
};

// The table of open readers. A handle is slot + 1 in its low 8 bits and the
// sequence number of the open in the upper 24, so that a handle whose reader
// was closed (and whose slot may be taken again) is refused.
class ReaderTable {
public:
    uint32_t add(std::unique_ptr<DvAviReader> reader)
    {
        for (uint32_t slot = 0; slot < slots.size(); ++slot) {
            if (slots[slot].reader)
                continue;
            nextSequence = (nextSequence + 1) & 0xFFFFFF;
            if (nextSequence == 0)
                nextSequence = 1;
            slots[slot].reader = std::move(reader);
            slots[slot].sequence = nextSequence;
            return (nextSequence << 8) | (slot + 1);
        }
        return 0;
    }

    DvAviReader *find(uint32_t handle)
    {
        Slot *slot = slotOf(handle);
        return slot ? slot->reader.get() : nullptr;
    }

    void remove(uint32_t handle)
    {
        if (Slot *slot = slotOf(handle))
            slot->reader.reset();
    }

    std::mutex lock;

private:
    struct Slot {
        std::unique_ptr<DvAviReader> reader;
        uint32_t sequence = 0;
    };

    Slot *slotOf(uint32_t handle)
    {
        uint32_t slot = (handle & 0xFF);
        if (slot == 0 || slot > slots.size())
            return nullptr;
        Slot &s = slots[slot - 1];
        return s.reader && s.sequence == (handle >> 8) ? &s : nullptr;
    }

    std::array<Slot, IMPORT_MAX_OPEN_FILES> slots;
    uint32_t nextSequence = 0;
};

ReaderTable &readers()
{
    static ReaderTable table;
    return table;
}

}  // namespace

extern "C" int importOpen(const char *path, ImportRecord *record)
{
    if (!record)
        return 0;
    std::memset(record, 0, sizeof *record);
    if (!path || !*path)
        return 0;
    std::unique_ptr<DvAviReader> reader = DvAviReader::open(path);
    if (!reader)
        return 0;
    int32_t width = reader->width();
    int32_t height = reader->height();
    std::lock_guard<std::mutex> guard(readers().lock);
    uint32_t handle = readers().add(std::move(reader));
    if (handle == 0)
        return 0;
    record->width = width;
    record->height = height;
    record->frameSource = handle;
    return 1;
}

extern "C" int loadRawDVFrameData(uint32_t frameSource, unsigned char *buffer, int frameIndex)
{
    if (!buffer)
        return 0;
    std::lock_guard<std::mutex> guard(readers().lock);
    DvAviReader *reader = readers().find(frameSource);
    return reader ? reader->read(buffer, frameIndex) : 0;
}

extern "C" int importFrameCount(uint32_t frameSource)
{
    std::lock_guard<std::mutex> guard(readers().lock);
    const DvAviReader *reader = readers().find(frameSource);
    if (!reader || reader->indexedFrames() < 0) {
        return -1;
    }
    return int(std::min<int64_t>(reader->indexedFrames(), INT32_MAX));
}

extern "C" void importClose(ImportRecord *record)
{
    if (!record)
        return;
    {
        std::lock_guard<std::mutex> guard(readers().lock);
        readers().remove(record->frameSource);
    }
    record->frameSource = 0;
}
