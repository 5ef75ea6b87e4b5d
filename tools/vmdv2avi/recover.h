// Finding the DV frames of a DV AVI file of either type by its frame chunks
// alone: for files whose headers or index are missing or damaged (left by a
// crash, a power loss, or a writer that never completed them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct RecoveredFrame {
    int64_t offset;  // file position of the frame's data
    int size;        // 144000 (625/50) or 120000 (525/60)
};

struct RecoveryScan {
    int type = 0;                        // 1 ("00__" chunks), 2 ("00dc" chunks), 0 when none found
    std::vector<RecoveredFrame> frames;  // whole frames, in file order
    int cutOff = 0;                      // frame chunks whose data the file does not hold whole
    int otherSystem = 0;                 // whole frames of the other video system, left out
};

// Looks through `size` bytes for frame chunks: a "00__" or "00dc" header
// with the length of a DV frame, whose data is a whole DV frame (every DIF
// block carries the ID its position calls for). The first frame found sets
// the type and the video system; chunks of the other type are not frames of
// this file. After a frame the search goes on past its data, so nothing in
// a frame is taken for a chunk header.
RecoveryScan ScanFrameChunks(const unsigned char *data, size_t size);
