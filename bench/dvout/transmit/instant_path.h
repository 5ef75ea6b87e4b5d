// A path to the bus that takes every buffer at once: what the transmit loop
// costs on its own, without a bus to wait for.
#pragma once

#include "dvout/transmit/cip_packer.h"
#include "dvout/transmit/transmit_path.h"

#include <vector>

class InstantPath final : public DVTransmitPath {
public:
    InstantPath() : ring_(kTransmitBufferCount * kTransmitBufferSize) { }
    const char *name() const override { return "instant"; }
    int descriptor() const override { return 1; }
    bool talk(int) override { return true; }
    unsigned char *mapRing() override { return ring_.data(); }
    bool queue(int, int, unsigned int *) override { return true; }
    bool wait(int, int) override { return true; }
    bool drain() override { return true; }
    void unmapRing() override { }
    bool untalk(int) override { return true; }

private:
    std::vector<unsigned char> ring_;
};
