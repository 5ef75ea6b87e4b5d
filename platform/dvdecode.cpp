// DV decoder on libavcodec's dvvideo decoder and libswscale: see dvdecode.h.
#include "platform/dvdecode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <mutex>

namespace {

// Its own copy, not common/dv: this layer stands in for a library with its
// own C interface and builds without the suite's headers.
constexpr int kNtscFrameSize = 120000;
constexpr int kPalFrameSize = 144000;

bool validArguments(const unsigned char *frame, int frameSize, const unsigned char *output,
    int stride, int width, int height)
{
    return frame && output && (frameSize == kNtscFrameSize || frameSize == kPalFrameSize) &&
        width > 0 && height > 0 && width <= DV_DECODE_MAX_WIDTH && height <= DV_DECODE_MAX_HEIGHT &&
        stride >= 3 * width;
}

// One decoder for the process. Everything it needs per frame is made on first
// use and kept: the codec context, the padded input buffer, the packet and
// picture, the scaler (rebuilt by sws_getCachedContext only when the source
// or target geometry changes) and an aligned staging picture. The staging
// picture lets a call write the caller's buffer only after decoding and
// scaling have both succeeded, and keeps libswscale's wide stores away from
// the end of the caller's rows.
class DvDecoder {
public:
    ~DvDecoder()
    {
        sws_freeContext(scaler);
        av_freep(&staging);
        av_frame_free(&picture);
        av_packet_free(&packet);
        av_buffer_unref(&input);
        avcodec_free_context(&codec);
    }

    int decode(const unsigned char *frame, int frameSize, unsigned char *output, int stride,
        int width, int height)
    {
        if (!ready() || !loadInput(frame, frameSize))
            return DV_DECODE_NO_RESOURCES;
        int result = decodePicture(frameSize);
        if (result == DV_DECODE_OK)
            result = scalePicture(width, height);
        av_frame_unref(picture);
        if (result != DV_DECODE_OK)
            return result;
        for (int row = 0; row < height; ++row)
            std::memcpy(output + size_t(row) * size_t(stride),
                staging + size_t(row) * stagingStride, size_t(width) * 3);
        return DV_DECODE_OK;
    }

private:
    bool ready()
    {
        if (codec)
            return true;
        const AVCodec *dv = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
        codec = dv ? avcodec_alloc_context3(dv) : nullptr;
        if (!codec)
            return false;
        codec->thread_count = 1;
        if (avcodec_open2(codec, dv, nullptr) < 0) {
            avcodec_free_context(&codec);
            return false;
        }
        if (!input)
            input = av_buffer_allocz(kPalFrameSize + AV_INPUT_BUFFER_PADDING_SIZE);
        if (!packet)
            packet = av_packet_alloc();
        if (!picture)
            picture = av_frame_alloc();
        if (input && packet && picture)
            return true;
        avcodec_free_context(&codec);  // try again on the next call
        return false;
    }

    // Copies the frame into the decoder's padded input buffer.
    bool loadInput(const unsigned char *frame, int frameSize)
    {
        if (!av_buffer_is_writable(input)) {  // still held by the decoder: should not happen
            av_buffer_unref(&input);
            input = av_buffer_allocz(kPalFrameSize + AV_INPUT_BUFFER_PADDING_SIZE);
            if (!input)
                return false;
        }
        std::memcpy(input->data, frame, size_t(frameSize));
        std::memset(input->data + frameSize, 0,
            size_t(kPalFrameSize - frameSize) + AV_INPUT_BUFFER_PADDING_SIZE);
        return true;
    }

    int decodePicture(int frameSize)
    {
        packet->buf = av_buffer_ref(input);
        if (!packet->buf)
            return DV_DECODE_NO_RESOURCES;
        packet->data = input->data;
        packet->size = frameSize;
        int sent = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (sent < 0)
            return sent == AVERROR(ENOMEM) ? DV_DECODE_NO_RESOURCES : DV_DECODE_REJECTED_FRAME;
        return avcodec_receive_frame(codec, picture) < 0 ? DV_DECODE_REJECTED_FRAME : DV_DECODE_OK;
    }

    int scalePicture(int width, int height)
    {
        scaler = sws_getCachedContext(scaler, picture->width, picture->height,
            AVPixelFormat(picture->format), width, height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr,
            nullptr, nullptr);
        if (!scaler || !stagingFor(width, height))
            return DV_DECODE_NO_RESOURCES;
        uint8_t *planes[4] = {staging, nullptr, nullptr, nullptr};
        int strides[4] = {int(stagingStride), 0, 0, 0};
        int rows = sws_scale(
            scaler, picture->data, picture->linesize, 0, picture->height, planes, strides);
        return rows == height ? DV_DECODE_OK : DV_DECODE_NO_RESOURCES;
    }

    // An aligned picture with room to spare at the end of every row.
    bool stagingFor(int width, int height)
    {
        size_t rowBytes = (size_t(width) * 3 + 63) / 64 * 64 + 64;
        size_t bytes = rowBytes * size_t(height) + 64;
        if (bytes > stagingBytes) {
            av_freep(&staging);
            staging = static_cast<uint8_t *>(av_malloc(bytes));
            stagingBytes = staging ? bytes : 0;
        }
        stagingStride = rowBytes;
        return staging != nullptr;
    }

    AVCodecContext *codec = nullptr;
    AVBufferRef *input = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *picture = nullptr;
    SwsContext *scaler = nullptr;
    uint8_t *staging = nullptr;
    size_t stagingBytes = 0;
    size_t stagingStride = 0;
};

std::mutex decoderLock;

DvDecoder &decoder()
{
    static DvDecoder instance;
    return instance;
}

}  // namespace

extern "C" int DecompressBuffer_DV(const unsigned char *frame, int frameSize, unsigned char *output,
    int stride, int width, int height, int /*reserved1*/, uint32_t fourcc, int /*reserved2*/,
    int /*reserved3*/)
{
    if (fourcc != DV_FOURCC_BGR3)
        return DV_DECODE_UNKNOWN_FOURCC;
    if (!validArguments(frame, frameSize, output, stride, width, height))
        return DV_DECODE_BAD_ARGUMENT;
    std::lock_guard<std::mutex> guard(decoderLock);
    return decoder().decode(frame, frameSize, output, stride, width, height);
}
