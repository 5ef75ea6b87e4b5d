/*
 * AVI import layer of the DV output program: opens DV AVI files of type 1
 * (one interleaved "iavs" stream) and type 2 ("vids" stream with DV video,
 * e.g. "dvsd") and hands out their raw DV frames, exactly as stored.
 *
 * The caller owns a 244-byte import record; importOpen fills it, the caller
 * passes its frameSource handle to loadRawDVFrameData and the record itself to
 * importClose. The handle is an index into the layer's table of open readers
 * (with a sequence number in its upper bits so that a stale handle is refused),
 * never a pointer. A zero handle means "nothing open".
 *
 * All functions may be called from any thread; calls are serialised.
 */
#ifndef VELMORA_PLATFORM_AVIIMPORT_H
#define VELMORA_PLATFORM_AVIIMPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The record exchanged with the layer. Only width, height and frameSource
 * are meaningful to callers; the other bytes belong to the layer. */
typedef struct ImportRecord {
    unsigned char reserved0[84];
    int32_t width;  /* byte 84: frame width in pixels (720)        */
    int32_t height; /* byte 88: frame height in pixels (576 or 480) */
    unsigned char reserved1[48];
    uint32_t frameSource; /* byte 140: handle for loadRawDVFrameData      */
    unsigned char reserved2[100];
} ImportRecord;

/* The frame sizes are this interface's own, not the suite's shared DV
 * header: the layer stands in for a library with its own C interface. */
enum {
    IMPORT_RECORD_SIZE = 244,
    IMPORT_PAL_FRAME_SIZE = 144000,  /* 625/50: 12 DIF sequences */
    IMPORT_NTSC_FRAME_SIZE = 120000, /* 525/60: 10 DIF sequences */
    IMPORT_MAX_OPEN_FILES = 64
};

/* Opens the AVI file `path` (NUL-terminated, bytes handed to the system as
 * they are) and fills `record`. Returns 1 on success; 0 when the file is
 * missing, not an AVI file, has no DV video or no readable first frame.
 * The record is reset in every case, so importClose may always follow. */
int importOpen(const char *path, ImportRecord *record);

/* Copies the raw bytes of frame `frameIndex` (from 0) into `buffer`, which
 * has room for 144000 bytes, and returns their count (120000 or 144000).
 * Returns 0 and leaves `buffer` untouched when there is no such frame, the
 * stored frame is not a whole DV frame, the handle is not open or a read
 * fails. Reading in increasing order costs no seek; any other index is
 * reached by seeking, and the layer checks that it landed on that frame. */
int loadRawDVFrameData(uint32_t frameSource, unsigned char *buffer, int frameIndex);

/* The number of DV frames the file's index lists for its video stream (the
 * "iavs" stream of a type-1 file, the DV video stream of a type-2 file), from
 * an idx1 or an OpenDML index alike; -1 when the file has no index (it does
 * not tell) or the handle is not open. Taken when the file is opened, so
 * reading never changes it. A damaged file may hold fewer frames than its
 * index lists: loadRawDVFrameData is the judge of what can be read. */
int importFrameCount(uint32_t frameSource);

/* Releases the reader of `record` and zeroes its handle. Harmless on a
 * record whose open failed, on a zeroed record and when called twice. */
void importClose(ImportRecord *record);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(ImportRecord) == IMPORT_RECORD_SIZE, "import record is 244 bytes");
static_assert(offsetof(ImportRecord, width) == 84, "width at byte 84");
static_assert(offsetof(ImportRecord, height) == 88, "height at byte 88");
static_assert(offsetof(ImportRecord, frameSource) == 140, "handle at byte 140");
#else
_Static_assert(sizeof(ImportRecord) == IMPORT_RECORD_SIZE, "import record is 244 bytes");
_Static_assert(offsetof(ImportRecord, width) == 84, "width at byte 84");
_Static_assert(offsetof(ImportRecord, height) == 88, "height at byte 88");
_Static_assert(offsetof(ImportRecord, frameSource) == 140, "handle at byte 140");
#endif

#endif
