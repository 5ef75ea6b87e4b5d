// Where a capture takes its frames from: the receiver on the bus, or, in
// tests and tools, anything that hands out DV frames in stream order.
#pragma once

#include "capture/dv/DVFrameAssembler.h"

class FrameSource {
public:
    virtual ~FrameSource() = default;

    // Waits up to `timeoutMs` for data: 1 when there is some, 0 when none
    // came, -1 when the source failed or has no device.
    virtual int waitForData(int timeoutMs) = 0;
    // Passes over data until a frame starts. false when no frame start came
    // (the data stopped, the source failed).
    virtual bool syncFrame() = 0;
    // Puts the next frame into `frame` (at least 144000 bytes). false when
    // the data stopped or the source failed.
    virtual bool nextFrame(unsigned char *frame) = 0;
    // What arrived of the frame nextFrame put out last.
    virtual const FrameReceipt &lastReceipt() const = 0;
};
