// Frames per second through the virtual bus: dvcamsim pauses on one frame
// (so the stream never ends) and a receiver written against the libraw1394
// API takes whole frames, once with the default pacing (as fast as the
// receiver reads) and once per batch size.
#include "vbus/dvcamsim/camsim_fixture.h"

#include <libraw1394/raw1394.h>

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The double's entry points, loaded by path so the benchmark needs no
// LD_LIBRARY_PATH.
struct Raw1394 {
    decltype(&raw1394_new_handle) newHandle;
    decltype(&raw1394_set_port) setPort;
    decltype(&raw1394_destroy_handle) destroy;
    decltype(&raw1394_iso_recv_init) recvInit;
    decltype(&raw1394_iso_recv_start) recvStart;
    decltype(&raw1394_iso_shutdown) shutdown;
    decltype(&raw1394_loop_iterate) iterate;

    static const Raw1394 &get()
    {
        static Raw1394 api = [] {
            void *lib = dlopen(BENCH_VBUS_DOUBLE, RTLD_NOW | RTLD_LOCAL);
            if (!lib) {
                std::fprintf(stderr, "bench_vbus: %s\n", dlerror());
                std::exit(1);
            }
            Raw1394 a {};
            a.newHandle = reinterpret_cast<decltype(a.newHandle)>(dlsym(lib, "raw1394_new_handle"));
            a.setPort = reinterpret_cast<decltype(a.setPort)>(dlsym(lib, "raw1394_set_port"));
            a.destroy = reinterpret_cast<decltype(a.destroy)>(dlsym(lib, "raw1394_destroy_handle"));
            a.recvInit =
                reinterpret_cast<decltype(a.recvInit)>(dlsym(lib, "raw1394_iso_recv_init"));
            a.recvStart =
                reinterpret_cast<decltype(a.recvStart)>(dlsym(lib, "raw1394_iso_recv_start"));
            a.shutdown = reinterpret_cast<decltype(a.shutdown)>(dlsym(lib, "raw1394_iso_shutdown"));
            a.iterate = reinterpret_cast<decltype(a.iterate)>(dlsym(lib, "raw1394_loop_iterate"));
            return a;
        }();
        return api;
    }
};

long framesSeen = 0;

raw1394_iso_disposition countFrames(raw1394handle_t, unsigned char *data, unsigned int len,
    unsigned char, unsigned char, unsigned char, unsigned int, unsigned int)
{
    if (len == 488 && (data[8] >> 5) == 0 && (data[9] >> 4) == 0)
        ++framesSeen;
    return RAW1394_ISO_OK;
}

void BM_ReceiveFrames(benchmark::State &state)
{
    const Raw1394 &api = Raw1394::get();
    velmora::camsim::Options options;
    options.tape = BENCH_VBUS_TAPE;
    velmora::camsim::CamSim sim(options);
    sim.command("pause");
    raw1394handle_t h = api.newHandle();
    if (!h || api.setPort(h, 0) != 0 ||
        api.recvInit(h, countFrames, 2000, 488, 63, RAW1394_DMA_PACKET_PER_BUFFER,
            int(state.range(0))) != 0 ||
        api.recvStart(h, -1, -1, 0) != 0) {
        state.SkipWithError("no virtual bus");
        return;
    }
    for (auto _ : state) {
        long target = framesSeen + 1;
        while (framesSeen < target)
            api.iterate(h);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 144000);
    api.shutdown(h);
    api.destroy(h);
}
BENCHMARK(BM_ReceiveFrames)->Arg(16)->Arg(128)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
