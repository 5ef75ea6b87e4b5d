// dvcamsim: a simulated DV camcorder on the virtual IEEE 1394 bus.
#include "vbus/dvcamsim/Simulator.h"

#include <cstdio>

int main(int argc, char **argv)
{
    dvcamsim::Options options;
    std::string error;
    if (!dvcamsim::parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr,
            "dvcamsim: %s\n"
            "usage: dvcamsim --socket PATH --tape TAPE.dv [--record OUT.dv] [--realtime] [--no-broadcast]\n"
            "                [--at-end]\n"
            "                [--drop-every N | --drop-rate P --seed S] [--unplug-after FRAMES] [--log FILE]\n",
            error.c_str());
        return 2;
    }
    dvcamsim::Simulator simulator(options);
    if (!simulator.start(error)) {
        std::fprintf(stderr, "dvcamsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return simulator.run();
}
