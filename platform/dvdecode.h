/*
 * DV decoder of the suite: decodes one raw DV frame (525/60 or 625/50) into a
 * packed 24-bit picture of any requested size.
 */
#ifndef VELMORA_PLATFORM_DVDECODE_H
#define VELMORA_PLATFORM_DVDECODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DV_FOURCC_BGR3 = 0x33524742, /* "BGR3": blue, green, red, one byte each */
    DV_DECODE_MAX_WIDTH = 4096,
    DV_DECODE_MAX_HEIGHT = 4096
};

enum {
    DV_DECODE_OK = 0,
    DV_DECODE_BAD_ARGUMENT = -1,   /* null pointer, size, stride, dimensions  */
    DV_DECODE_UNKNOWN_FOURCC = -2, /* only "BGR3" is produced                 */
    DV_DECODE_REJECTED_FRAME = -3, /* the decoder found no picture in the frame */
    DV_DECODE_NO_RESOURCES = -4    /* decoder, scaler or memory not available */
};

/*
 * Decodes `frameSize` bytes (120000 or 144000) at `frame` and writes `height`
 * rows of `width` pixels to `output`, rows `stride` bytes apart (the bytes
 * between 3 x width and stride stay as they are). The picture is scaled to
 * width x height; `fourcc` must be DV_FOURCC_BGR3. The three `reserved`
 * arguments are ignored (callers pass 0).
 *
 * Returns DV_DECODE_OK, or a negative DV_DECODE_* value; on failure `output`
 * is left untouched. A damaged frame decodes with the decoder's concealment.
 * The decoder and scaler are kept between calls and rebuilt only when the
 * requested size or the frame's system changes. Calls are serialised.
 */
int DecompressBuffer_DV(const unsigned char *frame, int frameSize, unsigned char *output,
    int stride, int width, int height, int reserved1, uint32_t fourcc, int reserved2,
    int reserved3);

#ifdef __cplusplus
}
#endif

#endif
