#include "dvout/master/LeaderFrames.h"

#include "common/dv/dvformat.h"

#include <QCoreApplication>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <numeric>
#include <optional>

namespace leader {

namespace {

// The translation context of the texts a user may see.
class LeaderFrames {
    Q_DECLARE_TR_FUNCTIONS(LeaderFrames)
};

constexpr int kWidth = 720;
constexpr int kToneHz = 1000;

struct CodecContextFree {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

QString ffmpegText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

QString encoderFailed(int code)
{
    return LeaderFrames::tr(
        "The frames before and after the list cannot be made: the DV encoder failed (%1).")
        .arg(ffmpegText(code));
}

struct Ycc {
    uint8_t y, cb, cr;
};

// BT.601 8-bit values of a colour given as R'G'B' from 0 to 1.
constexpr Ycc bt601(double r, double g, double b)
{
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    auto code = [](double v) { return static_cast<uint8_t>(v + 0.5); };
    return {
        code(16 + 219 * y), code(128 + 224 * (b - y) / 1.772), code(128 + 224 * (r - y) / 1.402)};
}

// The eight stripes from left to right. The white stripe is 100 % in 625/50
// (EBU 100/0/75/0) and 75 % in 525/60.
std::array<Ycc, 8> barColours(bool pal)
{
    const double white = pal ? 1.0 : 0.75;
    const double c = 0.75;
    return {bt601(white, white, white), bt601(c, c, 0), bt601(0, c, c), bt601(0, c, 0),
        bt601(c, 0, c), bt601(c, 0, 0), bt601(0, 0, c), bt601(0, 0, 0)};
}

// Fills the three planes: every sample takes the colour of the stripe under
// the middle of the luma samples it covers.
void paint(AVFrame &frame, Picture picture, bool pal, int chromaShiftX)
{
    const std::array<Ycc, 8> bars = barColours(pal);
    const int chromaShiftY = pal ? 1 : 0;  // 4:2:0 in 625/50, 4:1:1 in 525/60
    for (int plane = 0; plane < 3; ++plane) {
        const int shiftX = plane == 0 ? 0 : chromaShiftX;
        const int shiftY = plane == 0 ? 0 : chromaShiftY;
        const int width = kWidth >> shiftX;
        const int height = frame.height >> shiftY;
        for (int y = 0; y < height; ++y) {
            uint8_t *line = frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.linesize[plane];
            for (int x = 0; x < width; ++x) {
                Ycc colour {16, 128, 128};
                if (picture == Picture::Bars) {
                    const int middle = (x << shiftX) + (1 << shiftX) / 2;
                    colour = bars[static_cast<size_t>(middle * 8 / kWidth)];
                }
                line[x] = plane == 0 ? colour.y : plane == 1 ? colour.cb : colour.cr;
            }
        }
    }
}

// One whole DV frame of the picture from libavcodec's DV encoder: header,
// subcode, VAUX and video, with the audio blocks present but empty.
std::optional<std::vector<unsigned char>> encodePicture(Picture picture, bool pal, QString &error)
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    if (codec == nullptr) {
        error = LeaderFrames::tr(
            "The frames before and after the list cannot be made: FFmpeg has no DV encoder.");
        return std::nullopt;
    }
    std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!context || !frame || !packet) {
        error = encoderFailed(AVERROR(ENOMEM));
        return std::nullopt;
    }
    // The encoder picks the DV profile from size, pixel format and frame rate.
    context->width = kWidth;
    context->height = pal ? 576 : 480;
    context->pix_fmt = pal ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV411P;
    context->time_base = pal ? AVRational {1, 25} : AVRational {1001, 30000};
    context->framerate = av_inv_q(context->time_base);
    context->thread_count = 1;
    int status = avcodec_open2(context.get(), codec, nullptr);
    if (status < 0) {
        error = encoderFailed(status);
        return std::nullopt;
    }

    frame->format = context->pix_fmt;
    frame->width = context->width;
    frame->height = context->height;
    frame->pts = 0;
    status = av_frame_get_buffer(frame.get(), 0);
    if (status < 0) {
        error = encoderFailed(status);
        return std::nullopt;
    }
    paint(*frame, picture, pal, pal ? 1 : 2);

    status = avcodec_send_frame(context.get(), frame.get());
    if (status >= 0) {
        status = avcodec_receive_packet(context.get(), packet.get());
    }
    if (status == AVERROR(EAGAIN)) {
        // An encoder that holds frames back gives them up when drained.
        status = avcodec_send_frame(context.get(), nullptr);
        if (status >= 0) {
            status = avcodec_receive_packet(context.get(), packet.get());
        }
    }
    if (status < 0) {
        error = encoderFailed(status);
        return std::nullopt;
    }
    const int expected = dv::frameSizeOf(pal);
    if (packet->size != expected || dv::isPalFrame(packet->data) != pal) {
        error = LeaderFrames::tr(
            "The frames before and after the list cannot be made: the DV encoder gave a frame of %1 bytes where the system has %2.")
                    .arg(packet->size)
                    .arg(expected);
        return std::nullopt;
    }
    return std::vector<unsigned char>(packet->data, packet->data + packet->size);
}

// The audio of one system and rate: the samples in each frame of the
// pattern, and the codes of the audio source pack.
struct Sound {
    std::vector<int> counts;  // samples a frame, a pattern that repeats
    int rateCode = 0;         // 0 48 kHz, 1 44.1 kHz, 2 32 kHz
    int fewest = 0;           // the system's least count at this rate; the pack counts from it
};

Sound soundOf(bool pal, int rate)
{
    Sound sound;
    switch (rate) {
    case 44100:
        sound.rateCode = 1;
        sound.fewest = pal ? 1742 : 1452;
        // 525/60: see the header for why 1470 rather than 1471.47.
        sound.counts = pal ? std::vector<int> {1764} : std::vector<int> {1470};
        break;
    case 32000:
        sound.rateCode = 2;
        sound.fewest = pal ? 1264 : 1053;
        if (pal) {
            sound.counts = {1280};
        } else {
            // 16016 samples in 15 frames, spread evenly.
            for (int k = 0; k < 15; ++k) {
                sound.counts.push_back((k + 1) * 16016 / 15 - k * 16016 / 15);
            }
        }
        break;
    default:
        sound.rateCode = 0;
        sound.fewest = pal ? 1896 : 1580;
        sound.counts =
            pal ? std::vector<int> {1920} : std::vector<int> {1600, 1602, 1602, 1602, 1602};
        break;
    }
    return sound;
}

// The AAUX packs, byte for byte as FFmpeg 5.1's DV muxer writes them into
// its first frame (measured on its output). The source pack: PC1 bit 7 set
// as FFmpeg sets it, bit 6 reserved, then the samples in this frame counted
// from the system's least; PC2 the audio mode, 0 for the first channel's
// half of the frame and 1 for the second's; PC3 reserved bits, the 50/60
// flag and the block layout of 25 Mbit/s; PC4 no emphasis, the rate and
// 16-bit linear samples. The source control pack: no copy restriction, no
// recording start or end, an original recording played forward at normal
// speed. The recording date and time are left without information.
void writePack(
    unsigned char *at, int index, const Sound &sound, int count, bool pal, bool secondChannel)
{
    std::array<unsigned char, 5> pack {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (index == 0) {
        pack = {0x50, static_cast<unsigned char>(0xC0 | (count - sound.fewest)),
            static_cast<unsigned char>(secondChannel ? 1 : 0),
            static_cast<unsigned char>(0xC0 | (pal ? 0x20 : 0x00)),
            static_cast<unsigned char>(0x80 | (sound.rateCode << 3))};
    } else if (index == 1) {
        pack = {0x51, 0x1C, 0xCF, static_cast<unsigned char>(pal ? 0xA0 : 0xF8), 0xFF};
    }
    std::memcpy(at, pack.data(), pack.size());
}

// Lays the packs and `count` samples of each channel (the same on both) into
// the audio blocks of a frame. The first channel goes to the first half of
// the DIF sequences, the second to the same places in the other half; the
// samples are spread over sequences and blocks as the format shuffles them,
// most significant byte first.
void writeAudio(
    unsigned char *frame, bool pal, const Sound &sound, const int16_t *samples, int count)
{
    const int sequences = dv::sequencesOf(pal);
    const int half = sequences / 2;  // 6 or 5
    for (int seq = 0; seq < sequences; ++seq) {
        for (int block = 0; block < 9; ++block) {
            unsigned char *at =
                frame + seq * dv::kDifSequenceSize + dv::difBlockOffset(dv::kAudioSection, block);
            // Even sequences carry the packs in blocks 3 to 6, odd ones in 0 to 3.
            const int index = seq % 2 == 0 ? block - 3 : block;
            writePack(at + 3, index, sound, count, pal, seq >= half);
            std::memset(at + 8, 0, dv::kDifBlockSize - 8);
        }
    }
    for (int i = 0; i < count; ++i) {
        const int seq = (i / 3 + 2 * (i % 3)) % half;
        const int block = 3 * (i % 3) + (i % (9 * half)) / (3 * half);
        const int position = seq * dv::kDifSequenceSize +
            dv::difBlockOffset(dv::kAudioSection, block) + 8 + 2 * (i / (9 * half));
        const auto value = static_cast<uint16_t>(samples[i]);
        for (int channel = 0; channel < 2; ++channel) {
            unsigned char *at = frame + position + channel * half * dv::kDifSequenceSize;
            at[0] = static_cast<unsigned char>(value >> 8);
            at[1] = static_cast<unsigned char>(value & 0xFF);
        }
    }
}

}  // namespace

Frames make(Picture picture, bool pal, int sampleRate)
{
    if (sampleRate != 44100 && sampleRate != 32000) {
        sampleRate = 48000;
    }
    Frames result;
    const std::optional<std::vector<unsigned char>> image =
        encodePicture(picture, pal, result.error);
    if (!image) {
        return result;
    }

    // The cycle: the pattern of sample counts, repeated until the tone
    // completes a whole number of periods (black needs the pattern once).
    const Sound sound = soundOf(pal, sampleRate);
    std::vector<int> counts = sound.counts;
    auto total = [&] { return std::accumulate(counts.begin(), counts.end(), 0L); };
    while (picture == Picture::Bars && total() * kToneHz % sampleRate != 0) {
        counts.insert(counts.end(), sound.counts.begin(), sound.counts.end());
    }

    // The tone's phase is taken from the sample's place in the cycle with
    // integer arithmetic, so the end of the cycle meets its start exactly.
    std::vector<int16_t> samples(static_cast<size_t>(total()), 0);
    if (picture == Picture::Bars) {
        const double dbfs = pal ? -18.0 : -20.0;
        const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20.0);
        for (size_t n = 0; n < samples.size(); ++n) {
            const long phase = static_cast<long>(n) * kToneHz % sampleRate;
            samples[n] = static_cast<int16_t>(std::lround(amplitude *
                std::sin(2 * std::numbers::pi * static_cast<double>(phase) / sampleRate)));
        }
    }

    size_t first = 0;
    result.frames.reserve(counts.size());
    for (int count : counts) {
        std::vector<unsigned char> frame = *image;
        writeAudio(frame.data(), pal, sound, samples.data() + first, count);
        first += static_cast<size_t>(count);
        result.frames.push_back(std::move(frame));
    }
    return result;
}

}  // namespace leader
