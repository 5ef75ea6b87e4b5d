// dvcamsim: a simulated DV camcorder on the virtual IEEE 1394 bus.
#include "vbus/dvcamsim/Simulator.h"

#include <cstdio>

// Turns the command line into a running simulator and reports the outcome through the exit status.
// Parsing fills the options, the simulator is built from them, started, and then run until it
// returns. Parsing and starting share one error string, and each failure prints it to standard
// error and ends the program before the next step. Status 2 means the arguments were refused, 1
// that the start failed; otherwise the status is whatever the run returns.
int main(int argc, char **argv)
{
    dvcamsim::Options options;
    std::string error;
    if (!dvcamsim::parseOptions(argc, argv, options, error)) {
        // The whole text is one format string whose only conversion is the %s for the parse error,
        // so a literal percent sign added to the usage must be written as two.
        std::fprintf(stderr,
            "dvcamsim: %s\n"
            "usage: dvcamsim --socket PATH --tape TAPE.dv [--record OUT.dv] [--realtime] [--no-broadcast]\n"
            "                [--at-end] [--absent] [--replug-after MS]\n"
            "                [--drop-every N | --drop-rate P --seed S] [--unplug-after FRAMES] [--log FILE]\n"
            "                [--damage FILE] [--damage-line LINE]... [--worn SEED,RATE[,STUCK]]\n"
            "                [--deck | --wind-speed X] [--abst] [--camcorder ITEMS]...\n"
            "the options without --camcorder are camcorder 1's; each --camcorder adds one more\n"
            "(2, 3, ...), ITEMS being comma-separated:\n"
            "  tape=FILE (required), record=FILE, log=FILE, no-broadcast, at-end, absent,\n"
            "  unplug-after=FRAMES, replug-after=MS, worn=SEED/RATE[/STUCK], deck, wind-speed=X, abst\n"
            "--worn: a worn tape: each play of a frame is damaged anew (RATE: the chance a\n"
            "pass damages a frame, STUCK: the share of frames damaged on every pass)\n"
            "--deck: forward, rewind and the shuttle move the tape at 20 times play speed by\n"
            "the clock (--wind-speed X: X times); --abst: absolute track numbers in the subcode\n"
            "--absent: off the bus at the start; --replug-after MS: joins the bus again MS\n"
            "milliseconds after leaving it (after the start when absent)\n"
            "damage, one a line in FILE or each --damage-line (frames of the tape from 0,\n"
            "DIF sequences S from 0, '#' comments):\n"
            "  frame F[-L] sta V [seq S[-T]] [block B[-C] | block B count N]\n"
            "      STA V (2,4,6,7,10,12,14,15) in video blocks B-C (0-134; all) of sequences S-T (all)\n"
            "  frame F[-L] audio [seq S[-T]] [block B[-C] | block B count N]\n"
            "      error code samples (0x8000, 12-bit 0x800) in audio blocks B-C (0-8; all)\n"
            "  frame F[-L] drop [seq S[-T]]        those sequences' packets are lost (all: the frame)\n"
            "  frame F timecode jump [+|-]N        time code N frames off from frame F on\n"
            "  frame F[-L] timecode shift [+|-]N   the same in these frames only\n"
            "  frame F[-L] timecode set HH:MM:SS:FF\n"
            "  frame F recdate jump [+|-]N[s|m|h|d]   recording date/time moved from frame F on\n"
            "  frame F[-L] recdate shift [+|-]N[s|m|h|d]\n"
            "  frame F[-L] recdate set YYYY-MM-DD HH:MM:SS\n",
            error.c_str());
        return 2;
    }
    dvcamsim::Simulator simulator(options);
    if (!simulator.start(error)) {
        std::fprintf(stderr, "dvcamsim: %s\n", error.c_str());
        return 1;
    }
    // Printed only after a successful start, because the test fixture waits for this word before
    // it goes on.
    std::printf("ready\n");
    // Standard output is fully buffered when it is a pipe, so without the flush the word would
    // stay in the buffer while run() is working and the waiting parent would not see it.
    std::fflush(stdout);
    return simulator.run();
}
