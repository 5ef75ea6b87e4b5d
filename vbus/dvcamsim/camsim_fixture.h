// Test fixture for the virtual bus: starts dvcamsim on a temporary socket,
// points VELMORA_VBUS at it, lets a test ask its state or command it, and
// stops it again.
//
//   velmora::camsim::Options options;
//   options.tape = tapePath;
//   velmora::camsim::CamSim sim(options);    // running, VELMORA_VBUS set
//   ... raw1394_new_handle() etc. (with the double on LD_LIBRARY_PATH) ...
//   sim.command("play");
//   auto state = sim.state();
//
// dvcamsim also ends when the test process ends (its standard input closes)
// and after VELMORA_DVCAMSIM_TIMEOUT seconds without activity (default 120).
//
// A test target links the real libraw1394 and runs with the double first:
//   pkg_check_modules(RAW1394 REQUIRED IMPORTED_TARGET libraw1394)
//   velmora_gtest(test_x SOURCES test_x.cpp
//     LIBS velmora_camsim_fixture PkgConfig::RAW1394
//     ENV LD_LIBRARY_PATH=${VELMORA_VBUS_LIBDIR} LD_BIND_NOW=1)
//
// Several camcorders: Options::camcorders adds camcorders 2, 3, ... (each a
// --camcorder description, e.g. "tape=/x.dv,no-broadcast"; see
// Simulator.h); command(name, k) addresses camcorder k and
// state().camcorder(k) gives its facts.
//
// The simulated bus: the camcorders on it are nodes 0xFFC0, 0xFFC1, ... in
// their order, and every local handle is the node after them (0xFFC1 with
// one camcorder; 0xFFC0 once it is unplugged). Node numbers are given anew at
// each bus reset (requests reach a node by the low six bits of its ID). Both
// answer raw1394_read of their configuration ROM; the camcorder's plug
// registers (oMPR 0x900, oPCR[0] 0x904, iMPR 0x980, iPCR[0] 0x984) and the
// local node's resource manager registers (0x220-0x228) also take
// compare-swap locks. The camcorder plays on the channel of its output
// plug's connection (broadcast on 63 unless --no-broadcast) and records from
// its input plug's (63); the state reports output_channel, input_channel,
// opcr and ipcr. AV/C frames written to 0xFFFFF0000B00 of the camcorder (ack
// complete, errcode 0x00010000) or of the broadcast node 0xFFFF (no ack,
// errcode 0) reach the camcorder; its response goes to the writer's FCP
// handler when the writer listens (raw1394_start_fcp_listen). The stream is
// on channel 63. Without --realtime it runs only while somebody receives and
// waits for the slowest receiver: nothing is lost except what the drop
// options drop. With --realtime it sends 8000 packets a second whoever
// listens, and a receiver whose program leaves the whole ring it asked for in
// raw1394_iso_recv_init unread loses the packets that come until it takes
// some, as with the kernel; the log has a line when that starts and one when
// it ends with the packets lost, and the state's overruns counts them.
// With --realtime a transmitting client is taken at 8000 packets a second
// too, and the bus does not wait for it: the cycles for which a client
// that has begun to transmit has no packet queued are counted in
// missed_cycles (a line in the log for each gap, when its next packet
// comes; the cycles after its last packet count only if it sends again).
// With --damage (Options::damage) it damages chosen tape frames as it plays
// them (DamagePlan.h: STA, audio error codes, lost DIF sequences, time code
// and recording date jumps), logs "damage frame N: ..." for each, and counts
// them in frames_damaged; the packets of dropped sequences also count in
// data_packets_dropped.
// With --worn (Options::worn) the tape is worn: each play of a frame (its
// pass) may damage it anew, as dvcamsim::WornTape::damage(frame, pass, pal)
// tells; "worn frame N pass P: ..." in the log and frames_worn in the state.
// With --deck (or --wind-speed X) forward, rewind and the shuttle move the
// tape by the clock (transport winding or rewinding while a wind goes on);
// with --abst the frames carry their absolute track numbers
// (TrackNumber.h).
// Transport changes apply at the next frame boundary, and up to about 1 MB of
// earlier packets may still be on their way to a receiver.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmora::camsim {

struct Options {
    std::string tape;                         // raw DV file, PAL or NTSC (required)
    std::string record;                       // --record file; empty: Record is refused
    std::string log;                          // --log file; empty: no log
    bool realtime = false;                    // --realtime
    long dropEvery = 0;                       // --drop-every N (0: off)
    double dropRate = 0.0;                    // --drop-rate P (0: off)
    unsigned long seed = 0;                   // --seed S
    long unplugAfter = -1;                    // --unplug-after FRAMES (-1: never)
    bool absent = false;                      // --absent: camcorder 1 starts off the bus
    long replugAfterMs = -1;                  // --replug-after MS (-1: never)
    std::vector<std::string> camcorders;      // --camcorder ITEMS each: camcorders 2, 3, ...
    std::string damage;                       // --damage FILE (see DamagePlan.h); empty: none
    std::vector<std::string> damageLines;     // --damage-line LINE, each
    std::string worn;                         // --worn SEED,RATE[,STUCK] (WornTape.h); empty: none
    bool deck = false;                        // --deck: winds at a deck's pace (kDeckWindSpeed)
    double windSpeed = 0.0;                   // --wind-speed X (0: not given)
    bool abst = false;                        // --abst: absolute track numbers in the subcode
    std::vector<std::string> extraArguments;  // appended as they are
};

struct State {
    std::string transport;  // stopped, playing, paused, fast-forward, fast-reverse, recording,
                            // winding, rewinding
    long position = 0;
    long tapeFrames = 0;
    std::string system;  // PAL or NTSC
    bool unplugged = false;
    long generation = 0;
    long framesSent = 0;
    long packetsSent = 0;
    long dataPacketsSent = 0;
    long dataPacketsDropped = 0;
    long framesDamaged = 0;         // frames streamed with damage from --damage
    long damagePacketsDropped = 0;  // packets of sequences that damage dropped
    long framesWorn = 0;            // frames streamed with a worn tape's damage (--worn)
    long overruns = 0;              // packets lost in real time because a receiver's ring was full
    long missedCycles = 0;  // in real time: cycles a transmitting client had no packet queued
    long framesRecorded = 0;
    long packetsReceived = 0;  // transmitted by clients on channel 63
    long framesReceived = 0;
    long framesIncomplete = 0;
    long cipErrors = 0;
    long dbcErrors = 0;
    long receivers = 0;                   // clients receiving channel 63
    long queuedBytes = 0;                 // generated but not yet in the clients' sockets
    std::map<int, long> packetsPerFrame;  // packets from frame start to frame start -> frames
    std::map<int, long> emptiesPerFrame;  // empty packets in that span -> frames
    std::vector<std::string> avcFrames;   // "00 20 C3 75", in the order received
    std::vector<std::string> avcResponses;
    long node = -1;                          // node number on the bus, -1 when off it
    std::map<std::string, std::string> raw;  // every key as reported

    // The bus, in the state of camcorder 1 (0 in the others'):
    long camcorderCount = 0;
    long nodeCount = 0;
    long localNode = -1;
    std::vector<State> others;  // camcorders 2, 3, ... with their keys unprefixed

    // Camcorder k's facts, 1 being this one; nullptr for no such camcorder.
    const State *camcorder(int k) const
    {
        if (k == 1)
            return this;
        return k >= 2 && std::size_t(k - 2) < others.size() ? &others[std::size_t(k - 2)] : nullptr;
    }
};

// Parses dvcamsim's state text.
State parseState(const std::string &text);

class CamSim {
public:
    // Starts dvcamsim and waits for "ready"; throws std::runtime_error with
    // dvcamsim's message when it does not come up.
    explicit CamSim(const Options &options);
    ~CamSim();
    CamSim(const CamSim &) = delete;
    CamSim &operator=(const CamSim &) = delete;

    const std::string &socketPath() const { return socketPath_; }
    const std::string &directory() const { return directory_; }
    pid_t pid() const { return pid_; }

    State state() const;
    // A command given directly (play, pause, stop, next, previous, ffwd,
    // frew, forward, rewind, record, unplug, replug) to camcorder k; returns
    // "ok" or an error.
    std::string command(const std::string &name) const;
    std::string command(const std::string &name, int k) const;
    // Polls the state until the predicate holds; false after the limit
    // (a safety net against hangs, not a measurement).
    bool waitFor(const std::function<bool(const State &)> &predicate, int limitMs = 20000) const;

    // SIGTERM and reap; returns the exit status (as waitpid gives it).
    int stop();
    // Waits until dvcamsim ends by itself and reaps it; returns the status.
    int waitForExit();
    // What dvcamsim wrote to its standard error so far.
    std::string errors() const;

    // Path of the dvcamsim executable built with this fixture.
    static std::string executable();

private:
    std::string request(unsigned type, const std::string &payload, unsigned replyType) const;

    std::string directory_;
    std::string socketPath_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int status_ = 0;
    bool hadPreviousBus_ = false;
    std::string previousBus_;
};

}  // namespace velmora::camsim
