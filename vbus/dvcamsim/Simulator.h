// dvcamsim's bus: a Unix socket server with one or more simulated
// camcorders on it. Each plays its tape on the channel of its output plug's
// connection (broadcast on 63 unless told otherwise) to every client
// receiving there, records what clients transmit on its input plug's
// channel, and answers AV/C commands written to its node. Packets that
// clients transmit also reach the other receivers of their channel.
//
// Control commands (vbus::kControl, text; the answer is "ok" or
// "error: ..."); K is a camcorder's number, 1 for the one of --tape, 2, 3,
// ... for the --camcorder ones in their order, and 1 when left out:
//   play|pause|next|previous|ffwd|frew|record|stop|forward|rewind [K]
//       the transport command, as the AV/C command would give it
//   unplug [K]   the camcorder leaves the bus (it stops, its tape stays
//                where it is): one bus reset
//   replug [K]   it joins again, stopped, its plugs as at the start: one
//                bus reset
// With a deck's pace (--deck) forward and rewind start a wind that the
// transport shows as winding or rewinding until it reaches an end of the
// tape, or a stop or play ends it where the tape got to.
//
// State (vbus::kState): "key=value" lines. For camcorder 1 and the bus:
//   camcorders (how many there are), node_count, local_node (node number),
//   generation, overruns, missed_cycles (with --realtime only; see
//   camsim_fixture.h), queued_bytes, and camcorder 1's
//   transport, position, tape_frames, system, unplugged, node (its node
//   number, -1 off the bus), frames_sent, packets_sent, data_packets_sent,
//   data_packets_dropped, frames_damaged, damage_packets_dropped,
//   frames_worn (frames streamed with a worn tape's damage; only with a
//   worn tape), frames_recorded, packets_received, frames_received,
//   frames_incomplete, cip_errors, dbc_errors, packets_per_frame,
//   empties_per_frame, receivers, output_channel, input_channel, opcr, ipcr,
//   avc (the AV/C frames it was sent, comma-separated), avc_responses (its
//   answers).
// For each further camcorder K the same per-camcorder keys again, prefixed
// "camK." (cam2.transport=, cam2.node=, cam2.avc=, ...).
#pragma once

#include "vbus/dvcamsim/Camcorder.h"
#include "vbus/dvcamsim/CipStream.h"
#include "vbus/dvcamsim/DamagePlan.h"
#include "vbus/dvcamsim/NodeCsr.h"
#include "vbus/dvcamsim/WornTape.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace vbus {
struct IsoHeader;
}

namespace dvcamsim {

// Worn tape, deck's pace and track numbers (camcorder 1's options, and the
// same items for each --camcorder):
//   --worn SEED,RATE[,STUCK]   item worn=SEED/RATE[/STUCK]
//       every play of a frame is a new pass over the head (the n-th time
//       frame F is played is its pass n) and each pass may damage it anew,
//       as WornTape::damage(F, P, pal) says (WornTape.h); frames shown
//       paused, stepped to or shuttled over show their latest pass (pass 1
//       before any) and count none. --damage applies first, then the wear.
//   --deck (item deck), --wind-speed X (item wind-speed=X, 1 to 1000)
//       forward and rewind (AV/C WIND) and the shuttle move the tape by
//       the clock at kDeckWindSpeed (X) times play speed instead of at once
//       (the shuttle: instead of kShuttleStep frames a frame streamed); the
//       transport is winding or rewinding meanwhile and streams nothing;
//       stop leaves the tape where it got to, play plays from there.
//   --abst (item abst)
//       the frames streamed carry the absolute track numbers of their place
//       on the tape (TrackNumber.h); without it they are the tape's bytes.
// What makes one camcorder: its own tape, files and plug-in behaviour.
struct CamcorderOptions {
    std::string tapePath;
    std::string recordPath;
    std::string logPath;
    bool noBroadcast = false;  // transmit only on a connection made through the output plug
    bool atEnd = false;        // the tape stands wound to its end at the start
    bool absent = false;       // off the bus at the start
    long unplugAfter = -1;     // leaves the bus once after streaming that many frames
    long replugAfterMs = -1;   // joins again that long after leaving (or after an absent start)
    double windSpeed = 0.0;    // WIND and shuttle at this multiple of play speed; 0: at once
    bool worn = false;         // a worn tape (WornTape.h) with wornOptions
    WornOptions wornOptions;
    bool trackNumbers = false;  // stamps absolute track numbers into the frames streamed
};

// Reads one --camcorder description: comma-separated items tape=FILE
// (required), record=FILE, log=FILE, no-broadcast, at-end, absent,
// unplug-after=FRAMES, replug-after=MS, deck, wind-speed=X,
// worn=SEED/RATE[/STUCK], abst. False with a message on an error.
bool parseCamcorderSpec(const std::string &text, CamcorderOptions &camcorder, std::string &error);

// The most camcorders one bus takes: 63 node numbers, one of them the local node's.
constexpr int kMaxCamcorders = 62;

struct Options {
    std::string socketPath;
    // Camcorder 1, from the options without --camcorder.
    std::string tapePath;
    std::string recordPath;
    std::string logPath;
    bool realtime = false;
    bool noBroadcast = false;  // transmit only on a connection made through the output plug
    bool atEnd = false;        // the tape stands wound to its end at the start
    bool absent = false;       // off the bus at the start
    long replugAfterMs = -1;   // joins again that long after leaving
    double windSpeed = 0.0;    // --deck (kDeckWindSpeed) or --wind-speed X; 0: at once
    bool worn = false;         // --worn SEED,RATE[,STUCK]
    WornOptions wornOptions;
    bool trackNumbers = false;  // --abst
    long dropEvery = 0;
    double dropRate = 0.0;
    unsigned long seed = 0;
    long unplugAfter = -1;
    std::string damagePath;                // --damage FILE: a damage description
    std::vector<std::string> damageLines;  // --damage-line LINE, each one line of one
    int idleTimeoutSeconds = 120;
    std::vector<CamcorderOptions> others;  // --camcorder: camcorders 2, 3, ...
};

// Parses the command line; on an error returns false with a message.
bool parseOptions(int argc, char **argv, Options &options, std::string &error);

class Simulator {
public:
    explicit Simulator(Options options);
    ~Simulator();

    // Loads the tape and listens; false with a message on failure.
    bool start(std::string &error);
    // Serves until SIGTERM/SIGINT, the end of stdin or the idle time-out.
    int run();

private:
    struct Client;
    struct Device;
    using Clock = std::chrono::steady_clock;

    bool loadTape(Device &device, std::string &error);
    bool indexFrames(Device &device, std::string &error);
    bool loadDamage(std::string &error);
    const std::uint8_t *damagedFrame(Device &device, long frame, int pass);
    void catchUp(Device &device);
    void catchUpAll();
    bool lostWithDroppedSequence(Device &device, const CipPacket &packet);
    void acceptClients();
    void readClient(Client &client);
    void processInput(Client &client);
    bool processMessage(
        Client &client, std::uint32_t type, const std::uint8_t *payload, std::uint32_t length);
    void handleWrite(Client &client, const std::uint8_t *payload, std::uint32_t length);
    void handleRead(Client &client, const std::uint8_t *payload, std::uint32_t length);
    void handleLock(Client &client, const std::uint8_t *payload, std::uint32_t length);
    NodeCsr *node(std::uint16_t nodeId);
    Device *deviceAt(std::uint16_t nodeId);
    void setUpPlugs(Device &device);
    void setUpLocalNode();
    static int outputChannel(const Device &device);
    static int inputChannel(const Device &device);
    bool routeTransmitted(Client &client, const std::uint8_t *payload, std::uint32_t length);
    std::string stateText() const;
    void deviceState(
        std::ostringstream &text, const Device &device, const std::string &prefix) const;
    std::string control(const std::string &command);
    std::string transportControl(Device &device, const std::string &name);
    void avcCommand(Device &device, Client *sender, const std::uint8_t *frame, std::size_t length,
        bool fromBus);

    bool streamWaiting(const Device &device) const;
    void stream();
    void stream(Device &device);
    bool receiversHaveRoom(int channel, const Client *except) const;
    int receiverCount(int channel) const;
    std::size_t queuedBytes() const;
    void emitStreamPacket(Device &device);
    void deliverPacket(Client &client, const vbus::IsoHeader &header, const std::uint8_t *data,
        std::size_t length);
    void endOverrun(Client &client, const char *how);
    void unplug(Device &device);
    void replug(Device &device);
    void replugDue();
    int msUntilReplug() const;
    void renumber();
    std::uint32_t nodeCount() const;
    void busReset();
    void recordFrame(Device &device, const std::uint8_t *frame, std::size_t size, bool complete);
    void setRecording(Device &device, bool on);
    void logRhythm(Device &device);

    void send(Client &client, std::uint32_t type, const void *head, std::size_t headSize,
        const void *body = nullptr, std::size_t bodySize = 0);
    void flush(Client &client);
    // Lines about the bus go to camcorder 1's log, as with one camcorder;
    // lines about one camcorder to its own.
    void log(const std::string &line);
    void log(Device &device, const std::string &line);

    Options options_;
    std::vector<std::unique_ptr<Device>> devices_;  // camcorder k at k - 1
    NodeCsr localCsr_;
    int localNode_ = 1;  // the local node's number: after every camcorder on the bus
    DamagePlan damage_;  // camcorder 1's
    std::uint32_t cycle_ = 0;

    int listenFd_ = -1;
    int signalFd_ = -1;
    bool stdinOpen_ = true;
    std::vector<std::unique_ptr<Client>> clients_;
    long nextClientId_ = 1;

    std::mt19937_64 random_;
    Clock::time_point lastActivity_;

    std::uint32_t generation_ = 1;
    long overruns_ = 0;  // packets lost because a receiver's ring was full
    // In real time: bus cycles for which a sender that had begun to
    // transmit had no packet queued (an underrun, or a gap in its stream).
    long missedCycles_ = 0;
};

}  // namespace dvcamsim
