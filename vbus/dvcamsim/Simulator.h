// dvcamsim's bus: a Unix socket server that plays the camcorder's tape to
// every client receiving on channel 63, routes packets that clients transmit
// to the other receivers and to the recorder, and answers AV/C commands.
#pragma once

#include "vbus/dvcamsim/Camcorder.h"
#include "vbus/dvcamsim/CipStream.h"
#include "vbus/dvcamsim/DamagePlan.h"
#include "vbus/dvcamsim/NodeCsr.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vbus {
struct IsoHeader;
}

namespace dvcamsim {

struct Options {
    std::string socketPath;
    std::string tapePath;
    std::string recordPath;
    std::string logPath;
    bool realtime = false;
    bool noBroadcast = false;  // transmit only on a connection made through the output plug
    bool atEnd = false;        // the tape stands wound to its end at the start
    long dropEvery = 0;
    double dropRate = 0.0;
    unsigned long seed = 0;
    long unplugAfter = -1;
    std::string damagePath;                // --damage FILE: a damage description
    std::vector<std::string> damageLines;  // --damage-line LINE, each one line of one
    int idleTimeoutSeconds = 120;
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
    using Clock = std::chrono::steady_clock;

    bool indexFrames(std::string &error);
    bool loadDamage(std::string &error);
    const std::uint8_t *damagedFrame(long frame);
    bool lostWithDroppedSequence(const CipPacket &packet);
    void acceptClients();
    void readClient(Client &client);
    void processInput(Client &client);
    bool processMessage(
        Client &client, std::uint32_t type, const std::uint8_t *payload, std::uint32_t length);
    void handleWrite(Client &client, const std::uint8_t *payload, std::uint32_t length);
    void handleRead(Client &client, const std::uint8_t *payload, std::uint32_t length);
    void handleLock(Client &client, const std::uint8_t *payload, std::uint32_t length);
    NodeCsr *node(std::uint16_t nodeId);
    void setUpNodes();
    int outputChannel() const;
    int inputChannel() const;
    bool routeTransmitted(Client &client, const std::uint8_t *payload, std::uint32_t length);
    std::string stateText() const;
    std::string control(const std::string &command);
    void avcCommand(Client *sender, const std::uint8_t *frame, std::size_t length, bool fromBus);

    void stream();
    bool receiversHaveRoom(int channel, const Client *except) const;
    int receiverCount(int channel) const;
    std::size_t queuedBytes() const;
    void emitStreamPacket();
    void deliverPacket(Client &client, const vbus::IsoHeader &header, const std::uint8_t *data,
        std::size_t length);
    void endOverrun(Client &client, const char *how);
    void unplug();
    void busReset();
    void recordFrame(const std::uint8_t *frame, std::size_t size, bool complete);
    void setRecording(bool on);
    void logRhythm();

    void send(Client &client, std::uint32_t type, const void *head, std::size_t headSize,
        const void *body = nullptr, std::size_t bodySize = 0);
    void flush(Client &client);
    void log(const std::string &line);

    Options options_;
    std::vector<std::uint8_t> tape_;
    std::vector<std::size_t> frameOffsets_;  // where each frame of the tape starts
    bool pal_ = true;                        // the system of the tape's first frame
    std::unique_ptr<Camcorder> camcorder_;
    NodeCsr camcorderCsr_;
    NodeCsr localCsr_;
    CipPacketizer packetizer_;
    DamagePlan damage_;
    std::vector<std::uint8_t> damagedFrame_;  // the frame being streamed, when damaged
    std::uint32_t droppedSequences_ = 0;      // of the frame being streamed
    bool lastDataDropped_ = false;            // the frame's latest data packet was dropped
    bool frameInProgress_ = false;
    std::uint32_t cycle_ = 0;

    int listenFd_ = -1;
    int signalFd_ = -1;
    bool stdinOpen_ = true;
    std::vector<std::unique_ptr<Client>> clients_;
    long nextClientId_ = 1;
    FILE *logFile_ = nullptr;
    FILE *recordFile_ = nullptr;

    std::mt19937_64 random_;
    Clock::time_point lastActivity_;
    Clock::time_point streamClock_;
    double streamCredit_ = 0;

    bool unplugged_ = false;
    std::uint32_t generation_ = 1;
    long framesSent_ = 0;
    long packetsSent_ = 0;
    long dataPacketsSent_ = 0;
    long dataPacketsDropped_ = 0;
    long framesDamaged_ = 0;
    long damagePacketsDropped_ = 0;  // data and empty packets of dropped sequences
    long overruns_ = 0;              // packets lost because a receiver's ring was full
    long framesRecorded_ = 0;
    std::vector<std::string> avcFrames_;
    std::vector<std::string> avcResponses_;
    CipStreamChecker checker_;
};

}  // namespace dvcamsim
