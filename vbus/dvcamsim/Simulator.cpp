#include "vbus/dvcamsim/Simulator.h"

#include "vbus/double/vbus_protocol.h"
#include "vbus/dvcamsim/TrackNumber.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dvcamsim {

namespace {

// Receivers may fall this far behind before the stream waits for them. In
// real time the stream waits for nobody: a receiver whose program leaves its
// whole receive ring unread loses packets instead (see deliverPacket).
constexpr std::size_t kBackpressureBytes = 1 << 20;
// A client whose replies and packets waiting to go out exceed this is not
// read from until it has taken some of them: a client that never reads
// cannot make us hold its replies without bound.
constexpr std::size_t kMaxQueuedForClient = 16 << 20;
constexpr double kPacketsPerSecond = 8000.0;
constexpr int kMaxBurst = 64;

// Who the nodes say they are in their configuration ROMs.
constexpr std::uint32_t kVendorId = 0x0A4F57;
// Camcorder k has GUID kCamcorderGuidBase + k and model id kModelIdBase + k.
constexpr std::uint64_t kCamcorderGuidBase = 0x0A4F570000D50000ULL;
constexpr std::uint32_t kModelIdBase = 0x0000D4;
constexpr std::uint64_t kLocalGuid = 0x0A4F570000000101ULL;
// Bus options: the camcorder is isochronous capable and takes 512-byte
// blocks at S100; the local node is also resource manager and bus manager
// capable, at S400.
constexpr std::uint32_t kCamcorderBusOptions = 0x20FF8000;
constexpr std::uint32_t kLocalBusOptions = 0xF0FF8002;

// Plug registers as the camcorder starts: one output and one input plug at
// S100, both with a broadcast connection on channel 63 (so that it plays to
// and records from channel 63 before anybody connects to it); the output
// plug's payload is 122 quadlets (a 488-byte DV packet).
constexpr std::uint32_t kOutputMasterInitial = 0x3F000001;
constexpr std::uint32_t kOutputPlugInitial = 0xC03F007A;
constexpr std::uint32_t kBroadcastBit = 1u << 30;
constexpr std::uint32_t kInputMasterInitial = 0x00000001;
constexpr std::uint32_t kInputPlugInitial = 0xC03F0000;
// What a lock may change: not the online bit or the fields the device owns.
constexpr std::uint32_t kOutputMasterWritable = 0x3F000000;
constexpr std::uint32_t kOutputPlugWritable = 0x7F3FFC00;
constexpr std::uint32_t kInputPlugWritable = 0x7F3F0000;
// The resource manager's registers after a reset: all bandwidth (4915
// allocation units) and every channel but 31, the broadcast channel.
constexpr std::uint32_t kBandwidthInitial = 4915;
constexpr std::uint32_t kChannelsHiInitial = 0xFFFFFFFE;
constexpr std::uint32_t kChannelsLoInitial = 0xFFFFFFFF;

// Requests reach a node by the low six bits of its ID, whatever bus number
// the caller put above them, as with libraw1394 on firewire-core (programs
// that pass a bare node number rely on it).
int physicalId(std::uint16_t nodeId)
{
    return nodeId & 0x3F;
}

std::string hex32(std::uint32_t value)
{
    char text[12];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string registerName(std::uint32_t offset)
{
    switch (offset) {
    case kCsrOutputMaster:
        return "oMPR";
    case kCsrOutputPlug0:
        return "oPCR[0]";
    case kCsrInputMaster:
        return "iMPR";
    case kCsrInputPlug0:
        return "iPCR[0]";
    case kCsrBandwidthAvailable:
        return "BANDWIDTH_AVAILABLE";
    case kCsrChannelsAvailableHi:
        return "CHANNELS_AVAILABLE_HI";
    case kCsrChannelsAvailableLo:
        return "CHANNELS_AVAILABLE_LO";
    default:
        return hex32(offset);
    }
}

bool parseLong(const char *text, long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

// A wind speed: a multiple of play speed, neither so slow that a wind
// never ends nor so fast that it is a jump.
bool parseSpeed(const std::string &text, double &speed)
{
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !(value >= 1.0 && value <= 1000.0))
        return false;
    speed = value;
    return true;
}

std::string histogram(const std::map<int, long> &counts)
{
    std::string text;
    for (auto [value, count] : counts) {
        if (!text.empty())
            text += ',';
        text += std::to_string(value) + "x" + std::to_string(count);
    }
    return text;
}

std::string join(const std::vector<std::string> &items)
{
    std::string text;
    for (const auto &item : items) {
        if (!text.empty())
            text += ',';
        text += item;
    }
    return text;
}

}  // namespace

bool parseCamcorderSpec(const std::string &text, CamcorderOptions &camcorder, std::string &error)
{
    const std::string where = "--camcorder '" + text + "': ";
    std::stringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        const auto eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        const bool takesValue = name == "tape" || name == "record" || name == "log" ||
            name == "unplug-after" || name == "replug-after" || name == "wind-speed" ||
            name == "worn";
        const bool isFlag = name == "no-broadcast" || name == "at-end" || name == "absent" ||
            name == "deck" || name == "abst";
        if (!takesValue && !isFlag) {
            error = where + "unknown item '" + item + "'";
            return false;
        }
        if (isFlag && eq != std::string::npos) {
            error = where + name + " takes no value";
            return false;
        }
        if (takesValue && value.empty()) {
            error = where + name + " needs a value (" + name + "=...)";
            return false;
        }
        if (name == "tape") {
            camcorder.tapePath = value;
        } else if (name == "record") {
            camcorder.recordPath = value;
        } else if (name == "log") {
            camcorder.logPath = value;
        } else if (name == "no-broadcast") {
            camcorder.noBroadcast = true;
        } else if (name == "at-end") {
            camcorder.atEnd = true;
        } else if (name == "absent") {
            camcorder.absent = true;
        } else if (name == "deck") {
            camcorder.windSpeed = kDeckWindSpeed;
        } else if (name == "abst") {
            camcorder.trackNumbers = true;
        } else if (name == "wind-speed") {
            if (!parseSpeed(value, camcorder.windSpeed)) {
                error = where + "bad wind-speed (a multiple of play speed, 1 to 1000): " + value;
                return false;
            }
        } else if (name == "worn") {
            std::string reason;
            if (!parseWornOptions(value, '/', camcorder.wornOptions, reason)) {
                error = where + "worn=" + value + ": " + reason;
                return false;
            }
            camcorder.worn = true;
        } else {
            long number = 0;
            if (!parseLong(value.c_str(), number) || number < 0) {
                error = where + "bad number for " + name + ": " + value;
                return false;
            }
            (name == "unplug-after" ? camcorder.unplugAfter : camcorder.replugAfterMs) = number;
        }
    }
    if (camcorder.tapePath.empty()) {
        error = where + "tape=FILE is required";
        return false;
    }
    return true;
}

bool parseOptions(int argc, char **argv, Options &options, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char *&out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        const char *v = nullptr;
        if (arg == "--realtime") {
            options.realtime = true;
        } else if (arg == "--no-broadcast") {
            options.noBroadcast = true;
        } else if (arg == "--at-end") {
            options.atEnd = true;
        } else if (arg == "--absent") {
            options.absent = true;
        } else if (arg == "--deck") {
            options.windSpeed = kDeckWindSpeed;
        } else if (arg == "--abst") {
            options.trackNumbers = true;
        } else if (arg == "--wind-speed") {
            if (!value(v))
                return false;
            if (!parseSpeed(v, options.windSpeed)) {
                error = std::string("bad value for --wind-speed (a multiple of play speed, 1 to "
                                    "1000): ") +
                    v;
                return false;
            }
        } else if (arg == "--worn") {
            if (!value(v))
                return false;
            std::string reason;
            if (!parseWornOptions(v, ',', options.wornOptions, reason)) {
                error = std::string("bad value for --worn: ") + reason;
                return false;
            }
            options.worn = true;
        } else if (arg == "--camcorder") {
            if (!value(v))
                return false;
            CamcorderOptions camcorder;
            if (!parseCamcorderSpec(v, camcorder, error))
                return false;
            options.others.push_back(std::move(camcorder));
        } else if (arg == "--socket" || arg == "--tape" || arg == "--record" || arg == "--log" ||
            arg == "--damage") {
            if (!value(v))
                return false;
            (arg == "--socket"          ? options.socketPath
                    : arg == "--tape"   ? options.tapePath
                    : arg == "--record" ? options.recordPath
                    : arg == "--damage" ? options.damagePath
                                        : options.logPath) = v;
        } else if (arg == "--damage-line") {
            if (!value(v))
                return false;
            options.damageLines.push_back(v);
        } else if (arg == "--drop-every" || arg == "--unplug-after" || arg == "--seed" ||
            arg == "--replug-after") {
            long number = 0;
            if (!value(v))
                return false;
            if (!parseLong(v, number) || number < (arg == "--drop-every" ? 1 : 0)) {
                error = "bad value for " + arg + ": " + v;
                return false;
            }
            if (arg == "--drop-every")
                options.dropEvery = number;
            else if (arg == "--unplug-after")
                options.unplugAfter = number;
            else if (arg == "--replug-after")
                options.replugAfterMs = number;
            else
                options.seed = static_cast<unsigned long>(number);
        } else if (arg == "--drop-rate") {
            if (!value(v))
                return false;
            char *end = nullptr;
            options.dropRate = std::strtod(v, &end);
            if (end == v || *end != '\0' || !(options.dropRate >= 0.0 && options.dropRate <= 1.0)) {
                error = std::string("bad value for --drop-rate (0 to 1): ") + v;
                return false;
            }
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    if (options.socketPath.empty() || options.tapePath.empty()) {
        error = "--socket and --tape are required";
        return false;
    }
    if (options.socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
        error = "socket path too long: " + options.socketPath;
        return false;
    }
    if (options.others.size() + 1 > std::size_t(kMaxCamcorders)) {
        error = "at most " + std::to_string(kMaxCamcorders) + " camcorders fit on the bus";
        return false;
    }
    if (options.dropEvery > 0 && options.dropRate > 0) {
        error = "--drop-every and --drop-rate exclude each other";
        return false;
    }
    if (const char *timeout = std::getenv("VELMORA_DVCAMSIM_TIMEOUT")) {
        long seconds = 0;
        if (parseLong(timeout, seconds) && seconds > 0)
            options.idleTimeoutSeconds = static_cast<int>(seconds);
    }
    return true;
}

struct Simulator::Client {
    int fd = -1;
    long id = 0;  // connection number, for the log
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    std::size_t outOffset = 0;
    int receiveChannel = -1;
    std::uint32_t ringPackets = 0;  // the receive ring its program asked for
    long unread = 0;                // packets sent to it that its program has not taken
    long lost = 0;                  // packets lost in the overrun going on (0: none)
    bool closed = false;
    bool blocked = false;  // input waits until receivers have room
    double xmitCredit = 0;
    Clock::time_point xmitClock;
    // In real time: the packets it has transmitted, and whether it had none
    // queued (all it sent was taken) since dryClock, with dryCredit cycles
    // then already passed without a packet.
    long xmitPackets = 0;
    bool xmitDry = false;
    bool busClockWait = false;  // blocked only until the bus clock takes its next packet
    // It has been ahead of the bus clock (its prebuffer was there): from then
    // on it is talking, and a cycle without its packet is missed.
    bool xmitAhead = false;
    Clock::time_point dryClock;
    double dryCredit = 0;

    std::size_t pending() const { return out.size() - outOffset; }
};

// One camcorder: its tape, transport, CSR node, stream and counters.
struct Simulator::Device {
    Device(Simulator &simulator, int number, CamcorderOptions options)
        : number(number), options(std::move(options)),
          checker([&simulator, this](const std::uint8_t *frame, std::size_t size, bool complete) {
              simulator.recordFrame(*this, frame, size, complete);
          })
    {
    }
    ~Device()
    {
        if (recordFile)
            std::fclose(recordFile);
        if (logFile)
            std::fclose(logFile);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    int number;  // 1, 2, ... in the order given
    CamcorderOptions options;
    std::vector<std::uint8_t> tape;
    std::vector<std::size_t> frameOffsets;  // where each frame of the tape starts
    bool pal = true;                        // the system of the tape's first frame
    std::unique_ptr<Camcorder> camcorder;
    NodeCsr csr;
    CipPacketizer packetizer;
    std::vector<std::uint8_t> damagedFrame;  // the frame being streamed, when damaged
    std::uint32_t droppedSequences = 0;      // of the frame being streamed
    bool lastDataDropped = false;            // the frame's latest data packet was dropped
    bool frameInProgress = false;
    Clock::time_point streamClock;
    double streamCredit = 0;

    bool onBus = true;
    int node = -1;                 // node number on the bus, -1 off it
    bool unplugAfterDone = false;  // unplug-after leaves the bus once
    bool replugPending = false;    // joins again at replugAt
    Clock::time_point replugAt;
    FILE *logFile = nullptr;
    FILE *recordFile = nullptr;

    long framesSent = 0;
    long packetsSent = 0;
    long dataPacketsSent = 0;
    long dataPacketsDropped = 0;
    long framesDamaged = 0;
    long damagePacketsDropped = 0;  // data and empty packets of dropped sequences
    WornTape worn;                  // off unless worn
    std::vector<int> passes;        // for each tape frame, the times it was played
    long framesWorn = 0;
    std::vector<std::uint32_t> firstTracks;  // for each tape frame, its first track's number
    Clock::time_point windClock;             // until when a deck's wind has moved
    long framesRecorded = 0;
    std::vector<std::string> avcFrames;
    std::vector<std::string> avcResponses;
    CipStreamChecker checker;
};

Simulator::Simulator(Options options) : options_(std::move(options)), random_(options_.seed)
{
    CamcorderOptions first;
    first.tapePath = options_.tapePath;
    first.recordPath = options_.recordPath;
    first.logPath = options_.logPath;
    first.noBroadcast = options_.noBroadcast;
    first.atEnd = options_.atEnd;
    first.absent = options_.absent;
    first.unplugAfter = options_.unplugAfter;
    first.replugAfterMs = options_.replugAfterMs;
    first.windSpeed = options_.windSpeed;
    first.worn = options_.worn;
    first.wornOptions = options_.wornOptions;
    first.trackNumbers = options_.trackNumbers;
    devices_.push_back(std::make_unique<Device>(*this, 1, std::move(first)));
    for (const auto &other : options_.others) {
        devices_.push_back(
            std::make_unique<Device>(*this, static_cast<int>(devices_.size()) + 1, other));
    }
}

Simulator::~Simulator()
{
    for (auto &device : devices_)
        if (device->checker.packets() > 0)
            logRhythm(*device);
    for (auto &client : clients_)
        close(client->fd);
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlink(options_.socketPath.c_str());
    }
    if (signalFd_ >= 0)
        close(signalFd_);
}

bool Simulator::loadTape(Device &device, std::string &error)
{
    const std::string &path = device.options.tapePath;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open tape " + path + ": " + std::strerror(errno);
        return false;
    }
    in.seekg(0, std::ios::end);
    device.tape.resize(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(device.tape.data()),
            static_cast<std::streamsize>(device.tape.size()))) {
        error = "cannot read tape " + path;
        return false;
    }
    if (device.tape.size() < kNtscFrameSize) {
        error = "tape " + path + " holds no DV frame";
        return false;
    }
    device.pal = isPalFrame(device.tape.data());
    return indexFrames(device, error);
}

bool Simulator::start(std::string &error)
{
    for (auto &device : devices_) {
        if (!loadTape(*device, error))
            return false;
    }
    if (!loadDamage(error))
        return false;
    for (auto &owned : devices_) {
        Device &device = *owned;
        device.camcorder =
            std::make_unique<Camcorder>(static_cast<long>(device.frameOffsets.size()),
                !device.options.recordPath.empty(), device.pal, kVendorId);
        device.camcorder->setWindSpeed(device.options.windSpeed);
        if (device.options.worn)
            device.worn = WornTape(device.options.wornOptions);
        device.passes.assign(device.frameOffsets.size(), 0);
        setUpPlugs(device);
        device.camcorder->onTransportChange = [this, &device](const std::string &text) {
            log(device, "transport " + text);
            setRecording(device, device.camcorder->transport() == Transport::Recording);
        };
        if (device.options.atEnd)
            device.camcorder->windToEnd();
    }
    setUpLocalNode();

    for (auto &device : devices_) {
        const CamcorderOptions &camcorder = device->options;
        if (!camcorder.recordPath.empty()) {
            // Refuse a record file we could not append to now rather than
            // lose the recording later.
            FILE *record = std::fopen(camcorder.recordPath.c_str(), "ab");
            if (!record) {
                error =
                    "cannot open record file " + camcorder.recordPath + ": " + std::strerror(errno);
                return false;
            }
            std::fclose(record);
        }
        if (!camcorder.logPath.empty()) {
            device->logFile = std::fopen(camcorder.logPath.c_str(), "a");
            if (!device->logFile) {
                error = "cannot open log " + camcorder.logPath + ": " + std::strerror(errno);
                return false;
            }
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signalFd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);

    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, options_.socketPath.c_str());
    unlink(options_.socketPath.c_str());
    if (listenFd_ < 0 ||
        bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0 ||
        listen(listenFd_, 16) < 0) {
        error = "cannot listen on " + options_.socketPath + ": " + std::strerror(errno);
        if (listenFd_ >= 0)
            close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    lastActivity_ = Clock::now();
    for (auto &device : devices_) {
        device->streamClock = lastActivity_;
        device->windClock = lastActivity_;
        // Unplugged after no frames at all is gone before anybody connects,
        // as an absent camcorder is; one with a replug time joins that long
        // after the start.
        if (device->options.absent || device->options.unplugAfter == 0) {
            device->onBus = false;
            device->unplugAfterDone = true;
            device->replugPending = device->options.replugAfterMs >= 0;
            device->replugAt =
                lastActivity_ + std::chrono::milliseconds(device->options.replugAfterMs);
        }
        log(*device,
            std::string("tape ") + device->options.tapePath + " " + (device->pal ? "PAL" : "NTSC") +
                " " + std::to_string(device->camcorder->tapeFrames()) + " frames");
    }
    renumber();
    return true;
}

// Finds where each frame starts. Every frame is as long as its own system
// flag says, so a tape may change system between frames, as a tape recorded
// in both systems does.
bool Simulator::indexFrames(Device &device, std::string &error)
{
    const auto &tape = device.tape;
    device.frameOffsets.clear();
    device.firstTracks.clear();
    std::size_t offset = 0;
    std::uint32_t track = 0;
    while (offset < tape.size()) {
        const std::size_t left = tape.size() - offset;
        const std::uint8_t *frame = tape.data() + offset;
        const bool pal = left > 3 ? isPalFrame(frame) : device.pal;
        const std::size_t size = frameSize(pal);
        const char *fault = nullptr;
        if (left < size) {
            fault = "is cut short";
        } else if (frame[0] >> 5 != 0 || frame[1] >> 4 != 0) {
            fault = "does not start with a header block";
        }
        if (fault != nullptr) {
            error = "tape " + device.options.tapePath + " is not a raw " + (pal ? "PAL" : "NTSC") +
                " DV file: frame " + std::to_string(device.frameOffsets.size()) + " at byte " +
                std::to_string(offset) + " " + fault;
            return false;
        }
        device.firstTracks.push_back(track);
        device.frameOffsets.push_back(offset);
        offset += size;
        track += pal ? 12 : 10;  // one track a DIF sequence
    }
    return true;
}

int Simulator::run()
{
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({signalFd_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        fds.push_back({stdinOpen_ ? STDIN_FILENO : -1, POLLIN, 0});
        for (auto &client : clients_) {
            short events = client->blocked && !client->busClockWait ? 0 : POLLIN;
            if (client->pending())
                events |= POLLOUT;
            fds.push_back({client->fd, events, 0});
        }
        int timeout = 1000;
        for (const auto &device : devices_) {
            // A deck's wind moves by the clock: look at it often enough
            // that the position moves in small steps.
            const Transport transport = device->camcorder->transport();
            if (device->camcorder->windSpeed() > 0 &&
                (transport == Transport::Winding || transport == Transport::Rewinding ||
                    transport == Transport::FastForward || transport == Transport::FastReverse))
                timeout = std::min(timeout, 5);
            if (!device->onBus || !streamWaiting(*device))
                continue;
            const int channel = outputChannel(*device);
            if (options_.realtime)
                timeout = 1;
            else if (receiversHaveRoom(channel, nullptr) && receiverCount(channel) > 0)
                timeout = 0;
        }
        bool anyBlocked =
            std::any_of(clients_.begin(), clients_.end(), [](auto &c) { return c->blocked; });
        if (anyBlocked && options_.realtime)
            timeout = std::min(timeout, 1);
        if (const int replug = msUntilReplug(); replug >= 0)
            timeout = std::min(timeout, replug);
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            return 1;

        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info {};
            [[maybe_unused]] ssize_t n = read(signalFd_, &info, sizeof info);
            log("signal " + std::to_string(info.ssi_signo) + ", ending");
            return 0;
        }
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[256];
            ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                log("standard input closed, ending");
                return 0;
            }
        }
        std::size_t polledClients = clients_.size();
        if (fds[1].revents & POLLIN)
            acceptClients();
        for (std::size_t i = 0; i < polledClients; ++i) {
            Client &client = *clients_[i];
            short revents = fds[3 + i].revents;
            if (revents & POLLOUT)
                flush(client);
            if (revents & (POLLIN | POLLHUP | POLLERR))
                readClient(client);
        }
        for (auto &client : clients_)
            if (client->blocked)
                processInput(*client);
        replugDue();
        stream();
        for (auto &client : clients_)
            if (client->pending())
                flush(*client);
        for (auto &client : clients_)
            if (client->closed)
                endOverrun(*client, "disconnects");
        std::erase_if(clients_, [](const std::unique_ptr<Client> &c) {
            if (c->closed)
                close(c->fd);
            return c->closed;
        });
        if (Clock::now() - lastActivity_ > std::chrono::seconds(options_.idleTimeoutSeconds)) {
            log("idle for " + std::to_string(options_.idleTimeoutSeconds) + " s, ending");
            return 0;
        }
    }
}

void Simulator::acceptClients()
{
    for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->id = nextClientId_++;
        client->xmitClock = Clock::now();
        clients_.push_back(std::move(client));
        lastActivity_ = Clock::now();
    }
}

void Simulator::readClient(Client &client)
{
    // Room for one whole message of the largest size, so that a message
    // always completes however it was cut.
    constexpr std::size_t kInputLimit = sizeof(vbus::MessageHeader) + vbus::kMaxPayload;
    // A sender that waits only for the bus clock has its packets taken off
    // the socket at once, as a controller's DMA ring holds them: whether it
    // has packets queued is then what the simulator holds of it.
    constexpr std::size_t kQueuedLimit = 2 * 1024 * 1024;
    std::uint8_t buffer[65536];
    while (!client.closed && (!client.blocked || client.busClockWait) &&
        client.in.size() < (client.busClockWait ? kQueuedLimit : kInputLimit)) {
        ssize_t n = read(client.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            client.closed = true;
            break;
        }
        client.in.insert(client.in.end(), buffer, buffer + n);
        lastActivity_ = Clock::now();
        processInput(client);
    }
    processInput(client);
}

void Simulator::processInput(Client &client)
{
    std::size_t offset = 0;
    std::uint32_t taken = 0;
    client.blocked = false;
    client.busClockWait = false;
    while (client.in.size() - offset >= sizeof(vbus::MessageHeader)) {
        if (client.pending() > kMaxQueuedForClient) {
            client.blocked = true;  // until it takes its replies
            break;
        }
        vbus::MessageHeader header;
        std::memcpy(&header, client.in.data() + offset, sizeof header);
        if (header.length > vbus::kMaxPayload) {
            client.closed = true;
            break;
        }
        if (client.in.size() - offset - sizeof header < header.length)
            break;
        const std::uint8_t *payload = client.in.data() + offset + sizeof header;
        if (header.type == vbus::kXmitPacket) {
            if (!routeTransmitted(client, payload, header.length)) {
                client.blocked = true;
                break;
            }
            ++taken;
        } else if (!processMessage(client, header.type, payload, header.length)) {
            client.closed = true;
            break;
        }
        offset += sizeof header + header.length;
    }
    client.in.erase(client.in.begin(), client.in.begin() + static_cast<long>(offset));
    if (taken)
        send(client, vbus::kXmitCredit, &taken, sizeof taken);
    // In real time the bus does not wait: a sender that has transmitted and
    // now has nothing queued misses the cycles until its next packet comes
    // (counted in routeTransmitted).
    if (options_.realtime && client.xmitAhead && !client.xmitDry && !client.closed &&
        !client.blocked && client.in.empty()) {
        const auto now = Clock::now();
        client.xmitDry = true;
        client.dryClock = now;
        client.dryCredit = client.xmitCredit +
            std::chrono::duration<double>(now - client.xmitClock).count() * kPacketsPerSecond;
    }
}

bool Simulator::processMessage(
    Client &client, std::uint32_t type, const std::uint8_t *payload, std::uint32_t length)
{
    switch (type) {
    case vbus::kHello: {
        vbus::BusInfo info {generation_, nodeCount()};
        send(client, vbus::kHelloReply, &info, sizeof info);
        return true;
    }
    case vbus::kRecvStart: {
        vbus::RecvStart start {};
        if (length < sizeof start)
            return false;
        std::memcpy(&start, payload, sizeof start);
        endOverrun(client, "starts receiving again");
        client.receiveChannel = static_cast<int>(start.channel);
        client.ringPackets = start.bufPackets;
        client.unread = 0;
        log("client " + std::to_string(client.id) + " receives channel " +
            std::to_string(start.channel) + " into a ring of " + std::to_string(start.bufPackets) +
            " packets of " + std::to_string(start.maxPacketSize) + " bytes");
        return true;
    }
    case vbus::kRecvStop:
        endOverrun(client, "stops receiving");
        client.receiveChannel = -1;
        client.unread = 0;
        return true;
    case vbus::kRecvTaken: {
        std::uint32_t taken = 0;
        if (length < sizeof taken)
            return false;
        std::memcpy(&taken, payload, sizeof taken);
        // Packets of an earlier reception may still be taken after a restart.
        client.unread = std::max(0L, client.unread - static_cast<long>(taken));
        return true;
    }
    case vbus::kWrite:
        handleWrite(client, payload, length);
        return true;
    case vbus::kRead:
        handleRead(client, payload, length);
        return true;
    case vbus::kLock:
        handleLock(client, payload, length);
        return true;
    case vbus::kState: {
        catchUpAll();
        std::string text = stateText();
        send(client, vbus::kStateReply, text.data(), text.size());
        return true;
    }
    case vbus::kControl: {
        std::string reply = control(std::string(reinterpret_cast<const char *>(payload), length));
        send(client, vbus::kControlReply, reply.data(), reply.size());
        return true;
    }
    case vbus::kResetBus:
        busReset();
        return true;
    default:
        return false;
    }
}

void Simulator::handleWrite(Client &client, const std::uint8_t *payload, std::uint32_t length)
{
    vbus::WriteHeader request {};
    vbus::WriteReply reply {0, 0, 0};
    if (length < sizeof request) {
        reply = {-1, EINVAL, -1};
        send(client, vbus::kWriteReply, &reply, sizeof reply);
        return;
    }
    std::memcpy(&request, payload, sizeof request);
    const std::uint8_t *data = payload + sizeof request;
    std::size_t dataLength = length - sizeof request;
    const bool broadcast = request.node == vbus::kBroadcastNode;
    const bool fcp = request.address == vbus::kFcpCommandAddress;
    Device *target = broadcast ? nullptr : deviceAt(request.node);
    const bool toLocal = !broadcast && physicalId(request.node) == localNode_;
    if (broadcast) {
        reply = {0, 0, 0};  // nobody acknowledges a broadcast
    } else if (target) {
        reply = fcp
            ? vbus::WriteReply {0, 0, vbus::makeErrcode(vbus::kAckComplete, vbus::kRcodeComplete)}
            : vbus::WriteReply {-1, EINVAL, vbus::makeErrcode(2, vbus::kRcodeAddressError)};
    } else if (toLocal) {
        reply = {0, 0, vbus::makeErrcode(vbus::kAckComplete, vbus::kRcodeComplete)};
    } else {
        // No such node (or its camcorder is gone): the request is never acknowledged.
        reply = {-1, EIO, -1};
    }
    if (fcp && target) {
        avcCommand(*target, &client, data, dataLength, true);
    } else if (fcp && broadcast) {
        // Every camcorder on the bus hears it and answers as its own node.
        for (auto &device : devices_)
            if (device->onBus)
                avcCommand(*device, &client, data, dataLength, true);
    }
    send(client, vbus::kWriteReply, &reply, sizeof reply);
}

// A camcorder's ROM and plug registers, as at the start: also when it joins
// the bus again, so that it comes back without the connections it had.
void Simulator::setUpPlugs(Device &device)
{
    const int k = device.number;
    RomIdentity camcorder;
    camcorder.vendorId = kVendorId;
    camcorder.guid = kCamcorderGuidBase + static_cast<std::uint64_t>(k);
    camcorder.vendorName = "Ostrell";
    camcorder.busOptions = kCamcorderBusOptions;
    camcorder.avcUnit = true;
    camcorder.modelId = kModelIdBase + static_cast<std::uint32_t>(k);
    camcorder.modelName =
        k == 1 ? "dvcamsim DV camcorder" : "dvcamsim DV camcorder " + std::to_string(k);
    device.csr = NodeCsr(makeConfigRom(camcorder));
    device.csr.addRegister(kCsrOutputMaster, kOutputMasterInitial, kOutputMasterWritable);
    device.csr.addRegister(kCsrOutputPlug0,
        device.options.noBroadcast ? kOutputPlugInitial & ~kBroadcastBit : kOutputPlugInitial,
        kOutputPlugWritable);
    device.csr.addRegister(kCsrInputMaster, kInputMasterInitial, 0);
    device.csr.addRegister(kCsrInputPlug0, kInputPlugInitial, kInputPlugWritable);
    device.csr.onChange = [this, &device](
                              std::uint32_t offset, std::uint32_t before, std::uint32_t after) {
        log(device,
            "lock camcorder " + registerName(offset) + " " + hex32(before) + " -> " + hex32(after));
    };
}

void Simulator::setUpLocalNode()
{
    RomIdentity local;
    local.vendorId = kVendorId;
    local.guid = kLocalGuid;
    local.vendorName = "Velmora virtual bus";
    local.busOptions = kLocalBusOptions;
    localCsr_ = NodeCsr(makeConfigRom(local));
    localCsr_.addRegister(kCsrBandwidthAvailable, kBandwidthInitial, 0x1FFF);
    localCsr_.addRegister(kCsrChannelsAvailableHi, kChannelsHiInitial, 0xFFFFFFFF);
    localCsr_.addRegister(kCsrChannelsAvailableLo, kChannelsLoInitial, 0xFFFFFFFF);
    localCsr_.onChange = [this](std::uint32_t offset, std::uint32_t before, std::uint32_t after) {
        log("lock local " + registerName(offset) + " " + hex32(before) + " -> " + hex32(after));
    };
}

int Simulator::outputChannel(const Device &device)
{
    return Plug::connectedChannel(device.csr.value(kCsrOutputPlug0));
}

int Simulator::inputChannel(const Device &device)
{
    return Plug::connectedChannel(device.csr.value(kCsrInputPlug0));
}

// The camcorder on the bus with that node number, if any.
Simulator::Device *Simulator::deviceAt(std::uint16_t nodeId)
{
    if (nodeId == vbus::kBroadcastNode)
        return nullptr;
    for (auto &device : devices_)
        if (device->onBus && device->node == physicalId(nodeId))
            return device.get();
    return nullptr;
}

// The node a request goes to: nullptr when nobody answers it (no such
// node, the broadcast node, or a camcorder once unplugged).
NodeCsr *Simulator::node(std::uint16_t nodeId)
{
    if (nodeId == vbus::kBroadcastNode)
        return nullptr;
    if (Device *device = deviceAt(nodeId))
        return &device->csr;
    if (physicalId(nodeId) == localNode_)
        return &localCsr_;
    return nullptr;
}

namespace {
vbus::WriteReply replyFor(int rcode)
{
    if (rcode == kRcodeComplete)
        return {0, 0, vbus::makeErrcode(vbus::kAckPending, rcode)};
    return {-1, rcode == kRcodeAddressError || rcode == kRcodeTypeError ? EINVAL : EIO,
        vbus::makeErrcode(vbus::kAckPending, rcode)};
}
}  // namespace

void Simulator::handleRead(Client &client, const std::uint8_t *payload, std::uint32_t length)
{
    vbus::ReadHeader request {};
    vbus::WriteReply reply {-1, EINVAL, -1};
    std::vector<std::uint8_t> data;
    if (length >= sizeof request) {
        std::memcpy(&request, payload, sizeof request);
        NodeCsr *target = node(request.node);
        if (request.length == 0 || request.length > 2048 || request.address < vbus::kCsrBase) {
            reply =
                replyFor(request.address < vbus::kCsrBase ? kRcodeAddressError : kRcodeTypeError);
            if (!target)
                reply = {-1, EIO, -1};
        } else if (!target) {
            reply = {-1, EIO, -1};  // never acknowledged
        } else {
            data.resize(request.length);
            const std::uint64_t offset = request.address - vbus::kCsrBase;
            int rcode = target->read(offset, data.size(), data.data());
            reply = replyFor(rcode);
            // Register reads show how a client makes its connections; the
            // many reads of configuration ROMs are left out.
            if (offset < kCsrConfigRom || offset >= kCsrConfigRomEnd) {
                const std::string line = registerName(std::uint32_t(offset)) +
                    (rcode == kRcodeComplete ? " = " + hexBytes(data.data(), 4)
                                             : " rcode " + std::to_string(rcode));
                if (Device *device = deviceAt(request.node))
                    log(*device, "read camcorder " + line);
                else
                    log("read local " + line);
            }
            if (rcode != kRcodeComplete)
                data.clear();
        }
    }
    send(client, vbus::kReadReply, &reply, sizeof reply, data.data(), data.size());
}

void Simulator::handleLock(Client &client, const std::uint8_t *payload, std::uint32_t length)
{
    vbus::LockHeader request {};
    vbus::LockReply reply {{-1, EINVAL, -1}, 0};
    if (length >= sizeof request) {
        std::memcpy(&request, payload, sizeof request);
        NodeCsr *target = node(request.node);
        if (!target) {
            reply.status = {-1, EIO, -1};
        } else if (request.address < vbus::kCsrBase) {
            reply.status = replyFor(kRcodeAddressError);
        } else {
            std::uint32_t old = 0;
            int rcode = target->lock(request.address - vbus::kCsrBase, request.extcode,
                ntohl(request.arg), ntohl(request.data), old);
            reply.status = replyFor(rcode);
            reply.old = htonl(old);
        }
    }
    send(client, vbus::kLockReply, &reply, sizeof reply);
}

void Simulator::avcCommand(
    Device &device, Client *sender, const std::uint8_t *frame, std::size_t length, bool fromBus)
{
    std::string bytes = hexBytes(frame, length);
    catchUp(device);
    std::vector<std::uint8_t> response = device.camcorder->command(frame, length);
    std::string answer = hexBytes(response.data(), response.size());
    if (fromBus) {
        device.avcFrames.push_back(bytes);
        device.avcResponses.push_back(answer);
        log(device, "avc " + bytes + " -> " + answer);
    }
    if (sender && !response.empty()) {
        vbus::FcpHeader header {std::uint16_t(vbus::kLocalBus | device.node), 1};
        send(*sender, vbus::kFcp, &header, sizeof header, response.data(), response.size());
    }
}

bool Simulator::routeTransmitted(Client &client, const std::uint8_t *payload, std::uint32_t length)
{
    if (length < sizeof(vbus::IsoHeader))
        return true;
    vbus::IsoHeader header;
    std::memcpy(&header, payload, sizeof header);
    if (!receiversHaveRoom(header.channel, &client))
        return false;
    if (options_.realtime) {
        auto now = Clock::now();
        if (client.xmitDry) {
            // The cycles that passed while it had nothing queued, but the
            // one this packet takes.
            client.xmitDry = false;
            const double passed = client.dryCredit +
                std::chrono::duration<double>(now - client.dryClock).count() * kPacketsPerSecond;
            const long missed = static_cast<long>(passed) - 1;
            if (missed > 0) {
                missedCycles_ += missed;
                log("client " + std::to_string(client.id) + " had no packet queued for " +
                    std::to_string(missed) + " cycles before its packet " +
                    std::to_string(client.xmitPackets + 1));
            }
            client.xmitCredit = 1;
            client.xmitClock = now;
        }
        if (client.xmitPackets == 0) {
            // Its first packet: the bus clock starts for it now.
            client.xmitCredit = 1;
            client.xmitClock = now;
        }
        client.xmitCredit +=
            std::chrono::duration<double>(now - client.xmitClock).count() * kPacketsPerSecond;
        client.xmitCredit = std::min(client.xmitCredit, double(kMaxBurst));
        client.xmitClock = now;
        if (client.xmitCredit < 1) {
            client.busClockWait = true;
            client.xmitAhead = true;
            return false;
        }
        client.xmitCredit -= 1;
        ++client.xmitPackets;
    }
    header.cycle = cycle_++ % 8000;
    const std::uint8_t *data = payload + sizeof header;
    std::size_t dataLength = length - sizeof header;
    for (auto &other : clients_) {
        if (other.get() == &client || other->receiveChannel != header.channel)
            continue;
        deliverPacket(*other, header, data, dataLength);
    }
    for (auto &device : devices_)
        if (device->onBus && header.channel == inputChannel(*device))
            device->checker.feed(data, dataLength);
    return true;
}

// Bytes generated for clients but not yet handed to their sockets.
std::size_t Simulator::queuedBytes() const
{
    std::size_t bytes = 0;
    for (const auto &client : clients_)
        bytes += client->pending();
    return bytes;
}

int Simulator::receiverCount(int channel) const
{
    if (channel < 0)
        return 0;
    return static_cast<int>(std::count_if(clients_.begin(), clients_.end(),
        [channel](auto &c) { return !c->closed && c->receiveChannel == channel; }));
}

bool Simulator::receiversHaveRoom(int channel, const Client *except) const
{
    if (options_.realtime)
        return true;
    return std::all_of(clients_.begin(), clients_.end(), [&](auto &c) {
        return c.get() == except || c->closed || c->receiveChannel != channel ||
            c->pending() < kBackpressureBytes;
    });
}

bool Simulator::streamWaiting(const Device &device) const
{
    return device.camcorder->streaming() || device.frameInProgress;
}

void Simulator::stream()
{
    catchUpAll();
    for (auto &device : devices_)
        stream(*device);
}

// A deck's wind or shuttle moves by the time passed since the camcorder was
// last looked at; done before every command, so that a command finds the
// tape where the transport it ends took it.
void Simulator::catchUp(Device &device)
{
    const auto now = Clock::now();
    device.camcorder->elapse(std::chrono::duration<double>(now - device.windClock).count());
    device.windClock = now;
}

void Simulator::catchUpAll()
{
    for (auto &device : devices_)
        catchUp(*device);
}

// Plays a camcorder's tape: in real time 8000 packets a second whoever
// listens; else as fast as every receiver on its channel takes the packets,
// and not at all while nobody receives.
void Simulator::stream(Device &device)
{
    if (!device.onBus)
        return;
    long budget = 0;
    if (options_.realtime) {
        auto now = Clock::now();
        device.streamCredit +=
            std::chrono::duration<double>(now - device.streamClock).count() * kPacketsPerSecond;
        device.streamClock = now;
        device.streamCredit = std::min(device.streamCredit, double(kMaxPacketsPerFrame));
        budget = static_cast<long>(device.streamCredit);
        device.streamCredit -= static_cast<double>(budget);
    } else {
        budget = receiverCount(outputChannel(device)) > 0 ? 4 * kMaxPacketsPerFrame : 0;
    }
    while (budget-- > 0 && receiversHaveRoom(outputChannel(device), nullptr) && device.onBus) {
        if (!device.frameInProgress) {
            long frame = device.camcorder->nextFrame();
            if (frame < 0)
                break;
            // Each play of a frame is its next pass over the head; a frame
            // shown paused, stepped to or shuttled over shows its latest
            // pass (the first before any) and counts none.
            int &played = device.passes[static_cast<std::size_t>(frame)];
            if (device.camcorder->transport() == Transport::Playing)
                ++played;
            device.packetizer.beginFrame(damagedFrame(device, frame, std::max(played, 1)));
            device.frameInProgress = true;
        }
        emitStreamPacket(device);
        if (device.packetizer.frameDone()) {
            device.frameInProgress = false;
            ++device.framesSent;
            lastActivity_ = Clock::now();
            const long unplugAfter = device.options.unplugAfter;
            if (!device.unplugAfterDone && unplugAfter >= 0 && device.framesSent >= unplugAfter) {
                device.unplugAfterDone = true;
                unplug(device);
            }
        }
    }
    if (!options_.realtime && !device.camcorder->streaming() && !device.frameInProgress)
        device.streamClock = Clock::now();
}

// The damage description's frames, checked against the tape.
bool Simulator::loadDamage(std::string &error)
{
    if (!options_.damagePath.empty()) {
        std::ifstream in(options_.damagePath);
        if (!in) {
            error = "cannot open damage file " + options_.damagePath + ": " + std::strerror(errno);
            return false;
        }
        std::stringstream text;
        text << in.rdbuf();
        if (!damage_.parse(text.str(), options_.damagePath, error))
            return false;
    }
    for (const auto &line : options_.damageLines) {
        if (!damage_.parseLine(line, "--damage-line '" + line + "'", error))
            return false;
    }
    const Device &first = *devices_.front();
    return damage_.check(
        static_cast<long>(first.frameOffsets.size()),
        [&first](long frame) {
            return isPalFrame(
                first.tape.data() + first.frameOffsets[static_cast<std::size_t>(frame)]);
        },
        error);
}

// The bytes to stream for a tape frame: the tape's own, or a copy of them
// with the damage of the description (camcorder 1's only), a worn tape's
// damage for this pass, and the absolute track numbers, as asked; damage is
// logged.
const std::uint8_t *Simulator::damagedFrame(Device &device, long frame, int pass)
{
    const std::uint8_t *bytes =
        device.tape.data() + device.frameOffsets[static_cast<std::size_t>(frame)];
    device.droppedSequences = 0;
    device.lastDataDropped = false;
    const bool pal = isPalFrame(bytes);
    const bool planned = device.number == 1 && damage_.affects(frame);
    const WornDamage worn = device.worn.damage(frame, pass, pal);
    if (!planned && !worn.any() && !device.options.trackNumbers)
        return bytes;
    const std::size_t size = frameSize(pal);
    device.damagedFrame.assign(bytes, bytes + size);
    if (planned) {
        FrameDamage damage = damage_.apply(frame, device.damagedFrame.data(), size);
        if (damage.any()) {
            device.droppedSequences |= damage.droppedSequences;
            ++device.framesDamaged;
            log(device, "damage frame " + std::to_string(frame) + ": " + damage.describe());
        }
    }
    if (worn.any()) {
        FrameDamage damage = WornTape::apply(worn, device.damagedFrame.data(), size);
        device.droppedSequences |= damage.droppedSequences;
        ++device.framesWorn;
        log(device,
            "worn frame " + std::to_string(frame) + " pass " + std::to_string(pass) + ": " +
                damage.describe() + " (" + wornKindName(worn.kind) + ")");
    }
    if (device.options.trackNumbers)
        stampTrackNumbers(
            device.damagedFrame.data(), size, device.firstTracks[static_cast<std::size_t>(frame)]);
    return device.damagedFrame.data();
}

// A dropped DIF sequence is lost as packets are lost before a receiver:
// its 25 data packets are made, so that the data block counter of the
// packets after them tells the gap, but not sent, and neither are the empty
// packets between two of them (one burst, as a receiver that misses packets
// misses them all, see deliverPacket).
bool Simulator::lostWithDroppedSequence(Device &device, const CipPacket &packet)
{
    if (device.droppedSequences == 0)
        return false;
    const std::size_t sent = device.packetizer.frameBytesSent();
    if (packet.isData()) {
        const std::size_t sequence = (sent - kPayloadSize) / kDifSequenceSize;
        device.lastDataDropped = (device.droppedSequences >> sequence & 1) != 0;
        return device.lastDataDropped;
    }
    if (!device.lastDataDropped || device.packetizer.frameDone())
        return false;
    return (device.droppedSequences >> (sent / kDifSequenceSize) & 1) != 0;
}

void Simulator::emitStreamPacket(Device &device)
{
    CipPacket packet = device.packetizer.next();
    ++device.packetsSent;
    if (lostWithDroppedSequence(device, packet)) {
        ++device.damagePacketsDropped;
        if (packet.isData()) {
            ++device.dataPacketsSent;
            ++device.dataPacketsDropped;
        }
        return;
    }
    // Without a connection on its output plug the camcorder plays on but
    // transmits nothing.
    const int channel = outputChannel(device);
    vbus::IsoHeader header {std::uint8_t(channel < 0 ? 0 : channel), 1, 0, 0, cycle_++ % 8000};
    if (packet.isData()) {
        ++device.dataPacketsSent;
        // The drop options, like damage, are camcorder 1's.
        bool drop = device.number == 1 &&
            ((options_.dropEvery > 0 && device.dataPacketsSent % options_.dropEvery == 0) ||
                (options_.dropRate > 0 &&
                    std::uniform_real_distribution<double>(0.0, 1.0)(random_) < options_.dropRate));
        if (drop) {
            ++device.dataPacketsDropped;
            return;
        }
    }
    for (auto &client : clients_) {
        if (channel < 0 || client->closed || client->receiveChannel != channel)
            continue;
        deliverPacket(*client, header, packet.bytes.data(), packet.length);
    }
}

// Puts an isochronous packet into a receiver's ring. In real time a packet
// is lost, as the kernel loses it, when the packets the receiving program has
// not yet taken already fill the ring it asked for; it learns what the
// program took from the double's kRecvTaken reports (the double cannot tell
// when a packet arrives: see reportTaken there). Each packet takes one place
// in the ring whatever its length, so the ring holds bufPackets packets.
// Without real time the stream waits for its receivers instead.
void Simulator::deliverPacket(
    Client &client, const vbus::IsoHeader &header, const std::uint8_t *data, std::size_t length)
{
    if (client.closed)
        return;
    if (options_.realtime && client.unread >= static_cast<long>(client.ringPackets)) {
        if (client.lost == 0)
            log("client " + std::to_string(client.id) + " overruns its ring of " +
                std::to_string(client.ringPackets) + " packets, losing packets");
        ++client.lost;
        ++overruns_;
        return;
    }
    endOverrun(client, "receives again");
    send(client, vbus::kIsoPacket, &header, sizeof header, data, length);
    ++client.unread;
}

// Ends the client's overrun, if one is going on, with the packets it lost.
void Simulator::endOverrun(Client &client, const char *how)
{
    if (client.lost == 0)
        return;
    log("client " + std::to_string(client.id) + " " + how + ", " + std::to_string(client.lost) +
        " packets lost");
    client.lost = 0;
}

// The camcorder leaves the bus: it stops where its tape is, and joins again
// by itself after its replug time, if it has one.
void Simulator::unplug(Device &device)
{
    device.onBus = false;
    device.frameInProgress = false;
    log(device, "unplugged after " + std::to_string(device.framesSent) + " frames");
    device.camcorder->stopForGood();
    device.replugPending = device.options.replugAfterMs >= 0;
    device.replugAt = Clock::now() + std::chrono::milliseconds(device.options.replugAfterMs);
    renumber();
    busReset();
}

// The camcorder joins the bus stopped, with its plugs as at the start.
void Simulator::replug(Device &device)
{
    device.onBus = true;
    device.replugPending = false;
    device.frameInProgress = false;
    device.streamClock = Clock::now();
    device.streamCredit = 0;
    setUpPlugs(device);
    log(device, "plugged in at position " + std::to_string(device.camcorder->position()));
    renumber();
    busReset();
}

void Simulator::replugDue()
{
    const auto now = Clock::now();
    for (auto &device : devices_) {
        if (device->replugPending && now >= device->replugAt) {
            lastActivity_ = now;
            replug(*device);
        }
    }
}

// Milliseconds until the next camcorder joins by itself; -1 for never.
int Simulator::msUntilReplug() const
{
    int soonest = -1;
    const auto now = Clock::now();
    for (const auto &device : devices_) {
        if (!device->replugPending)
            continue;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(device->replugAt - now).count();
        int ms = static_cast<int>(std::clamp<long long>(left, 0, 1000));
        soonest = soonest < 0 ? ms : std::min(soonest, ms);
    }
    return soonest;
}

// Node numbers after a bus reset: the camcorders on the bus in their order,
// then the local node.
void Simulator::renumber()
{
    int next = 0;
    for (auto &device : devices_)
        device->node = device->onBus ? next++ : -1;
    localNode_ = next;
}

std::uint32_t Simulator::nodeCount() const
{
    return static_cast<std::uint32_t>(localNode_ + 1);
}

void Simulator::busReset()
{
    ++generation_;
    vbus::BusInfo info {generation_, nodeCount()};
    for (auto &client : clients_)
        send(*client, vbus::kBusReset, &info, sizeof info);
    for (auto &device : devices_)
        log(*device, "bus reset, generation " + std::to_string(generation_));
}

void Simulator::setRecording(Device &device, bool on)
{
    const std::string &path = device.options.recordPath;
    if (on && !device.recordFile) {
        device.recordFile = std::fopen(path.c_str(), "ab");
        if (!device.recordFile)
            log(device, "cannot open record file " + path + ": " + std::strerror(errno));
    } else if (!on && device.recordFile) {
        std::fclose(device.recordFile);
        device.recordFile = nullptr;
        logRhythm(device);
    }
}

// The empty-packet rhythm of what clients transmitted: packets from one frame
// start to the next, and the empty ones among them.
void Simulator::logRhythm(Device &device)
{
    const CipStreamChecker &checker = device.checker;
    log(device,
        "rhythm packets per frame " + histogram(checker.packetsPerFrame()) + ", empty per frame " +
            histogram(checker.emptiesPerFrame()) + ", cip errors " +
            std::to_string(checker.cipErrors()) + ", dbc errors " +
            std::to_string(checker.dbcErrors()));
}

void Simulator::recordFrame(
    Device &device, const std::uint8_t *frame, std::size_t size, bool complete)
{
    const CipStreamChecker &checker = device.checker;
    log(device,
        std::string("frame in ") +
            std::to_string(checker.framesComplete() + checker.framesIncomplete()) +
            (complete ? " complete" : " incomplete"));
    if (device.camcorder->transport() != Transport::Recording || !device.recordFile)
        return;
    if (std::fwrite(frame, 1, size, device.recordFile) == size &&
        std::fflush(device.recordFile) == 0)
        ++device.framesRecorded;
    else
        log(device, std::string("cannot write record file: ") + std::strerror(errno));
}

std::string Simulator::stateText() const
{
    std::ostringstream text;
    text << "camcorders=" << devices_.size() << '\n'
         << "node_count=" << nodeCount() << '\n'
         << "local_node=" << localNode_ << '\n'
         << "generation=" << generation_ << '\n'
         << "overruns=" << overruns_ << '\n'
         << "queued_bytes=" << queuedBytes() << '\n';
    // Only a bus on its own clock can miss a cycle; the state of the other
    // stays as it was.
    if (options_.realtime)
        text << "missed_cycles=" << missedCycles_ << '\n';
    for (const auto &device : devices_) {
        deviceState(text, *device,
            device->number == 1 ? std::string() : "cam" + std::to_string(device->number) + ".");
    }
    return text.str();
}

void Simulator::deviceState(
    std::ostringstream &text, const Device &device, const std::string &prefix) const
{
    const CipStreamChecker &checker = device.checker;
    const Camcorder &camcorder = *device.camcorder;
    auto key = [&](const char *name) -> std::ostringstream & {
        text << prefix << name << '=';
        return text;
    };
    key("transport") << transportName(camcorder.transport()) << '\n';
    key("position") << camcorder.position() << '\n';
    key("tape_frames") << camcorder.tapeFrames() << '\n';
    key("system") << (device.pal ? "PAL" : "NTSC") << '\n';
    key("unplugged") << (device.onBus ? 0 : 1) << '\n';
    key("node") << device.node << '\n';
    key("frames_sent") << device.framesSent << '\n';
    key("packets_sent") << device.packetsSent << '\n';
    key("data_packets_sent") << device.dataPacketsSent << '\n';
    key("data_packets_dropped") << device.dataPacketsDropped << '\n';
    key("frames_damaged") << device.framesDamaged << '\n';
    key("damage_packets_dropped") << device.damagePacketsDropped << '\n';
    // Only for a worn tape: the state of every other camcorder stays as it
    // was (a flood of state requests is bounded by the replies' size).
    if (device.worn.on())
        key("frames_worn") << device.framesWorn << '\n';
    key("frames_recorded") << device.framesRecorded << '\n';
    key("packets_received") << checker.packets() << '\n';
    key("frames_received") << checker.framesComplete() + checker.framesIncomplete() << '\n';
    key("frames_incomplete") << checker.framesIncomplete() << '\n';
    key("cip_errors") << checker.cipErrors() << '\n';
    key("dbc_errors") << checker.dbcErrors() << '\n';
    key("packets_per_frame") << histogram(checker.packetsPerFrame()) << '\n';
    key("empties_per_frame") << histogram(checker.emptiesPerFrame()) << '\n';
    key("receivers") << receiverCount(outputChannel(device)) << '\n';
    key("output_channel") << outputChannel(device) << '\n';
    key("input_channel") << inputChannel(device) << '\n';
    key("opcr") << hex32(device.csr.value(kCsrOutputPlug0)) << '\n';
    key("ipcr") << hex32(device.csr.value(kCsrInputPlug0)) << '\n';
    key("avc") << join(device.avcFrames) << '\n';
    key("avc_responses") << join(device.avcResponses) << '\n';
}

// Commands a test gives a camcorder directly, without the bus: a command
// word, then the camcorder's number (1 when left out).
std::string Simulator::control(const std::string &command)
{
    log("control " + command);
    std::istringstream words(command);
    std::string name, number, extra;
    words >> name >> number >> extra;
    if (name.empty() || !extra.empty())
        return "error: unknown command " + command;
    long k = 1;
    if (!number.empty() && (!parseLong(number.c_str(), k) || k < 1))
        return "error: bad camcorder number " + number;
    if (k > static_cast<long>(devices_.size()))
        return "error: no camcorder " + number;
    Device &device = *devices_[static_cast<std::size_t>(k - 1)];
    catchUp(device);
    const std::string which = "camcorder " + std::to_string(k);
    if (name == "unplug") {
        if (!device.onBus)
            return "error: " + which + " is already off the bus";
        unplug(device);
        return "ok";
    }
    if (name == "replug") {
        if (device.onBus)
            return "error: " + which + " is already on the bus";
        replug(device);
        return "ok";
    }
    if (!device.onBus)
        return "error: unplugged";
    return transportControl(device, name);
}

std::string Simulator::transportControl(Device &device, const std::string &name)
{
    static const struct {
        const char *name;
        std::uint8_t opcode;
        std::uint8_t operand;
    } commands[] = {
        {"play", 0xC3, 0x75},
        {"pause", 0xC3, 0x7D},
        {"next", 0xC3, 0x30},
        {"previous", 0xC3, 0x40},
        {"ffwd", 0xC3, 0x3F},
        {"frew", 0xC3, 0x4F},
        {"record", 0xC2, 0x75},
        {"stop", 0xC4, 0x60},
        {"forward", 0xC4, 0x75},
        {"rewind", 0xC4, 0x65},
    };
    for (const auto &entry : commands) {
        if (name != entry.name)
            continue;
        const std::uint8_t frame[4] = {0x00, 0x20, entry.opcode, entry.operand};
        std::vector<std::uint8_t> response = device.camcorder->command(frame, sizeof frame);
        return response[0] == kAvcAccepted ? "ok"
                                           : "error: " + hexBytes(response.data(), response.size());
    }
    return "error: unknown command " + name;
}

void Simulator::send(Client &client, std::uint32_t type, const void *head, std::size_t headSize,
    const void *body, std::size_t bodySize)
{
    if (client.closed)
        return;
    vbus::MessageHeader header {type, static_cast<std::uint32_t>(headSize + bodySize)};
    auto append = [&client](const void *data, std::size_t size) {
        auto bytes = static_cast<const std::uint8_t *>(data);
        client.out.insert(client.out.end(), bytes, bytes + size);
    };
    append(&header, sizeof header);
    if (headSize)
        append(head, headSize);
    if (bodySize)
        append(body, bodySize);
}

void Simulator::flush(Client &client)
{
    while (client.pending() && !client.closed) {
        ssize_t n =
            ::send(client.fd, client.out.data() + client.outOffset, client.pending(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            client.closed = true;
            break;
        }
        client.outOffset += static_cast<std::size_t>(n);
    }
    if (client.outOffset > 0 &&
        (client.outOffset == client.out.size() || client.outOffset > (1u << 20))) {
        client.out.erase(
            client.out.begin(), client.out.begin() + static_cast<long>(client.outOffset));
        client.outOffset = 0;
    }
}

void Simulator::log(const std::string &line)
{
    log(*devices_.front(), line);
}

void Simulator::log(Device &device, const std::string &line)
{
    if (!device.logFile)
        return;
    std::fprintf(device.logFile, "%s\n", line.c_str());
    std::fflush(device.logFile);
}

}  // namespace dvcamsim
