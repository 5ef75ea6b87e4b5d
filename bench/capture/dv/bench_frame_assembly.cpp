// Cost of assembling frames from packets: a PAL stream of 320 packets per
// frame (300 with six DIF blocks, 20 empty), delivered in batches of 100
// as the receiver asks the bus for them.
#include "capture/dv/DVFrameAssembler.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

std::vector<std::vector<unsigned char>> palFramePackets()
{
    std::vector<std::vector<unsigned char>> packets;
    for (int n = 0; n < 300; ++n) {
        std::vector<unsigned char> packet(488, static_cast<unsigned char>(n));
        const int seq = n / 25, index = 6 * (n % 25);
        // First block of the packet: header, VAUX or an audio/video group.
        if (index == 0) {
            packet[8] = 0x1F;
            packet[10] = 0;
        } else {
            const int group = (index - 6) / 16, inGroup = (index - 6) % 16;
            packet[8] = static_cast<unsigned char>((inGroup == 0 ? 3 : 4) << 5 | 0x1F);
            packet[10] =
                static_cast<unsigned char>(inGroup == 0 ? group : 15 * group + inGroup - 1);
        }
        packet[9] = static_cast<unsigned char>(seq << 4 | 7);
        packets.push_back(packet);
        if (n % 15 == 14) {
            packets.emplace_back(8, 0);
        }
    }
    return packets;
}

void BM_AssemblePalFrame(benchmark::State &state)
{
    const auto packets = palFramePackets();
    size_t next = 0;
    DVFrameAssembler assembler([&]() {
        for (int n = 0; n < 100; ++n) {
            assembler.receive(packets[next].data(), static_cast<unsigned>(packets[next].size()));
            next = (next + 1) % packets.size();
        }
        return 0;
    });
    std::vector<unsigned char> frame(144000);
    assembler.sync();
    for (auto _ : state) {
        benchmark::DoNotOptimize(assembler.assemble(frame.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 144000);
}
BENCHMARK(BM_AssemblePalFrame);

}  // namespace

BENCHMARK_MAIN();
