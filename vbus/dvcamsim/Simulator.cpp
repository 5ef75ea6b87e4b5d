#include "vbus/dvcamsim/Simulator.h"

#include "vbus/double/vbus_protocol.h"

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
constexpr std::uint64_t kCamcorderGuid = 0x0A4F570000D50001ULL;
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
        } else if (arg == "--drop-every" || arg == "--unplug-after" || arg == "--seed") {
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

    std::size_t pending() const { return out.size() - outOffset; }
};

Simulator::Simulator(Options options)
    : options_(std::move(options)), random_(options_.seed),
      checker_([this](const std::uint8_t *frame, std::size_t size, bool complete) {
          recordFrame(frame, size, complete);
      })
{
}

Simulator::~Simulator()
{
    if (checker_.packets() > 0)
        logRhythm();
    for (auto &client : clients_)
        close(client->fd);
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlink(options_.socketPath.c_str());
    }
    if (signalFd_ >= 0)
        close(signalFd_);
    if (recordFile_)
        std::fclose(recordFile_);
    if (logFile_)
        std::fclose(logFile_);
}

bool Simulator::start(std::string &error)
{
    std::ifstream in(options_.tapePath, std::ios::binary);
    if (!in) {
        error = "cannot open tape " + options_.tapePath + ": " + std::strerror(errno);
        return false;
    }
    in.seekg(0, std::ios::end);
    tape_.resize(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    if (!in.read(
            reinterpret_cast<char *>(tape_.data()), static_cast<std::streamsize>(tape_.size()))) {
        error = "cannot read tape " + options_.tapePath;
        return false;
    }
    if (tape_.size() < kNtscFrameSize) {
        error = "tape " + options_.tapePath + " holds no DV frame";
        return false;
    }
    pal_ = isPalFrame(tape_.data());
    if (!indexFrames(error) || !loadDamage(error)) {
        return false;
    }
    camcorder_ = std::make_unique<Camcorder>(
        static_cast<long>(frameOffsets_.size()), !options_.recordPath.empty(), pal_, kVendorId);
    setUpNodes();
    camcorder_->onTransportChange = [this](const std::string &text) {
        log("transport " + text);
        setRecording(camcorder_->transport() == Transport::Recording);
    };
    if (options_.atEnd) {
        control("forward");
    }

    if (!options_.recordPath.empty()) {
        // Refuse a record file we could not append to now rather than lose
        // the recording later.
        FILE *record = std::fopen(options_.recordPath.c_str(), "ab");
        if (!record) {
            error = "cannot open record file " + options_.recordPath + ": " + std::strerror(errno);
            return false;
        }
        std::fclose(record);
    }
    if (!options_.logPath.empty()) {
        logFile_ = std::fopen(options_.logPath.c_str(), "a");
        if (!logFile_) {
            error = "cannot open log " + options_.logPath + ": " + std::strerror(errno);
            return false;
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
    if (options_.unplugAfter == 0)
        unplugged_ = true;  // gone before anybody connects
    log(std::string("tape ") + options_.tapePath + " " + (pal_ ? "PAL" : "NTSC") + " " +
        std::to_string(camcorder_->tapeFrames()) + " frames");
    lastActivity_ = Clock::now();
    streamClock_ = lastActivity_;
    return true;
}

// Finds where each frame starts. Every frame is as long as its own system
// flag says, so a tape may change system between frames, as a tape recorded
// in both systems does.
bool Simulator::indexFrames(std::string &error)
{
    frameOffsets_.clear();
    std::size_t offset = 0;
    while (offset < tape_.size()) {
        const std::size_t left = tape_.size() - offset;
        const std::uint8_t *frame = tape_.data() + offset;
        const bool pal = left > 3 ? isPalFrame(frame) : pal_;
        const std::size_t size = frameSize(pal);
        const char *fault = nullptr;
        if (left < size) {
            fault = "is cut short";
        } else if (frame[0] >> 5 != 0 || frame[1] >> 4 != 0) {
            fault = "does not start with a header block";
        }
        if (fault != nullptr) {
            error = "tape " + options_.tapePath + " is not a raw " + (pal ? "PAL" : "NTSC") +
                " DV file: frame " + std::to_string(frameOffsets_.size()) + " at byte " +
                std::to_string(offset) + " " + fault;
            return false;
        }
        frameOffsets_.push_back(offset);
        offset += size;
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
            short events = client->blocked ? 0 : POLLIN;
            if (client->pending())
                events |= POLLOUT;
            fds.push_back({client->fd, events, 0});
        }
        int timeout = 1000;
        bool streamWaiting = camcorder_->streaming() || frameInProgress_;
        bool anyBlocked =
            std::any_of(clients_.begin(), clients_.end(), [](auto &c) { return c->blocked; });
        if (streamWaiting && options_.realtime)
            timeout = 1;
        else if ((streamWaiting && receiversHaveRoom(outputChannel(), nullptr) &&
                     receiverCount(outputChannel()) > 0) ||
            (anyBlocked && options_.realtime))
            timeout = options_.realtime ? 1 : 0;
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
    std::uint8_t buffer[65536];
    while (!client.closed && !client.blocked && client.in.size() < kInputLimit) {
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
}

bool Simulator::processMessage(
    Client &client, std::uint32_t type, const std::uint8_t *payload, std::uint32_t length)
{
    switch (type) {
    case vbus::kHello: {
        vbus::BusInfo info {generation_, unplugged_ ? 1u : 2u};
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
    bool broadcast = request.node == vbus::kBroadcastNode;
    bool toCamcorder =
        !broadcast && physicalId(request.node) == physicalId(vbus::kCamcorderNode) && !unplugged_;
    bool toLocal = !broadcast && physicalId(request.node) == physicalId(vbus::kLocalNode);
    if (broadcast) {
        reply = {0, 0, 0};  // nobody acknowledges a broadcast
    } else if (toCamcorder) {
        bool known = request.address == vbus::kFcpCommandAddress;
        reply = known
            ? vbus::WriteReply {0, 0, vbus::makeErrcode(vbus::kAckComplete, vbus::kRcodeComplete)}
            : vbus::WriteReply {-1, EINVAL, vbus::makeErrcode(2, vbus::kRcodeAddressError)};
    } else if (toLocal) {
        reply = {0, 0, vbus::makeErrcode(vbus::kAckComplete, vbus::kRcodeComplete)};
    } else {
        // No such node (or the camcorder is gone): the request is never acknowledged.
        reply = {-1, EIO, -1};
    }
    bool forCamcorder =
        (broadcast || toCamcorder) && !unplugged_ && request.address == vbus::kFcpCommandAddress;
    if (forCamcorder)
        avcCommand(&client, data, dataLength, true);
    send(client, vbus::kWriteReply, &reply, sizeof reply);
}

void Simulator::setUpNodes()
{
    RomIdentity camcorder;
    camcorder.vendorId = kVendorId;
    camcorder.guid = kCamcorderGuid;
    camcorder.vendorName = "Ostrell";
    camcorder.busOptions = kCamcorderBusOptions;
    camcorder.avcUnit = true;
    camcorder.modelId = 0x0000D5;
    camcorder.modelName = "dvcamsim DV camcorder";
    camcorderCsr_ = NodeCsr(makeConfigRom(camcorder));
    camcorderCsr_.addRegister(kCsrOutputMaster, kOutputMasterInitial, kOutputMasterWritable);
    camcorderCsr_.addRegister(kCsrOutputPlug0,
        options_.noBroadcast ? kOutputPlugInitial & ~kBroadcastBit : kOutputPlugInitial,
        kOutputPlugWritable);
    camcorderCsr_.addRegister(kCsrInputMaster, kInputMasterInitial, 0);
    camcorderCsr_.addRegister(kCsrInputPlug0, kInputPlugInitial, kInputPlugWritable);

    RomIdentity local;
    local.vendorId = kVendorId;
    local.guid = kLocalGuid;
    local.vendorName = "Velmora virtual bus";
    local.busOptions = kLocalBusOptions;
    localCsr_ = NodeCsr(makeConfigRom(local));
    localCsr_.addRegister(kCsrBandwidthAvailable, kBandwidthInitial, 0x1FFF);
    localCsr_.addRegister(kCsrChannelsAvailableHi, kChannelsHiInitial, 0xFFFFFFFF);
    localCsr_.addRegister(kCsrChannelsAvailableLo, kChannelsLoInitial, 0xFFFFFFFF);

    auto logChange = [this](const char *who) {
        return [this, who](std::uint32_t offset, std::uint32_t before, std::uint32_t after) {
            log(std::string("lock ") + who + " " + registerName(offset) + " " + hex32(before) +
                " -> " + hex32(after));
        };
    };
    camcorderCsr_.onChange = logChange("camcorder");
    localCsr_.onChange = logChange("local");
}

int Simulator::outputChannel() const
{
    return Plug::connectedChannel(camcorderCsr_.value(kCsrOutputPlug0));
}

int Simulator::inputChannel() const
{
    return Plug::connectedChannel(camcorderCsr_.value(kCsrInputPlug0));
}

// The node a request goes to: nullptr when nobody answers it (no such
// node, the broadcast node, or the camcorder once unplugged).
NodeCsr *Simulator::node(std::uint16_t nodeId)
{
    if (nodeId == vbus::kBroadcastNode)
        return nullptr;
    if (physicalId(nodeId) == physicalId(vbus::kCamcorderNode) && !unplugged_)
        return &camcorderCsr_;
    if (physicalId(nodeId) == physicalId(vbus::kLocalNode))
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
            if (offset < kCsrConfigRom || offset >= kCsrConfigRomEnd)
                log(std::string("read ") + (target == &camcorderCsr_ ? "camcorder " : "local ") +
                    registerName(std::uint32_t(offset)) +
                    (rcode == kRcodeComplete ? " = " + hexBytes(data.data(), 4)
                                             : " rcode " + std::to_string(rcode)));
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
    Client *sender, const std::uint8_t *frame, std::size_t length, bool fromBus)
{
    std::string bytes = hexBytes(frame, length);
    std::vector<std::uint8_t> response = camcorder_->command(frame, length);
    std::string answer = hexBytes(response.data(), response.size());
    if (fromBus) {
        avcFrames_.push_back(bytes);
        avcResponses_.push_back(answer);
        log("avc " + bytes + " -> " + answer);
    }
    if (sender && !response.empty()) {
        vbus::FcpHeader header {vbus::kCamcorderNode, 1};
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
        client.xmitCredit +=
            std::chrono::duration<double>(now - client.xmitClock).count() * kPacketsPerSecond;
        client.xmitCredit = std::min(client.xmitCredit, double(kMaxBurst));
        client.xmitClock = now;
        if (client.xmitCredit < 1)
            return false;
        client.xmitCredit -= 1;
    }
    header.cycle = cycle_++ % 8000;
    const std::uint8_t *data = payload + sizeof header;
    std::size_t dataLength = length - sizeof header;
    for (auto &other : clients_) {
        if (other.get() == &client || other->receiveChannel != header.channel)
            continue;
        deliverPacket(*other, header, data, dataLength);
    }
    if (header.channel == inputChannel())
        checker_.feed(data, dataLength);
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

// Plays the tape: in real time 8000 packets a second whoever listens; else
// as fast as every receiver on channel 63 takes the packets, and not at all
// while nobody receives.
void Simulator::stream()
{
    if (unplugged_)
        return;
    long budget = 0;
    if (options_.realtime) {
        auto now = Clock::now();
        streamCredit_ +=
            std::chrono::duration<double>(now - streamClock_).count() * kPacketsPerSecond;
        streamClock_ = now;
        streamCredit_ = std::min(streamCredit_, double(kMaxPacketsPerFrame));
        budget = static_cast<long>(streamCredit_);
        streamCredit_ -= static_cast<double>(budget);
    } else {
        budget = receiverCount(outputChannel()) > 0 ? 4 * kMaxPacketsPerFrame : 0;
    }
    while (budget-- > 0 && receiversHaveRoom(outputChannel(), nullptr) && !unplugged_) {
        if (!frameInProgress_) {
            long frame = camcorder_->nextFrame();
            if (frame < 0)
                break;
            packetizer_.beginFrame(damagedFrame(frame));
            frameInProgress_ = true;
        }
        emitStreamPacket();
        if (packetizer_.frameDone()) {
            frameInProgress_ = false;
            ++framesSent_;
            lastActivity_ = Clock::now();
            if (options_.unplugAfter >= 0 && framesSent_ >= options_.unplugAfter)
                unplug();
        }
    }
    if (!options_.realtime && !camcorder_->streaming() && !frameInProgress_)
        streamClock_ = Clock::now();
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
    return damage_.check(
        static_cast<long>(frameOffsets_.size()),
        [this](long frame) {
            return isPalFrame(tape_.data() + frameOffsets_[static_cast<std::size_t>(frame)]);
        },
        error);
}

// The bytes to stream for a tape frame: the tape's own, or a damaged copy
// of them, logged.
const std::uint8_t *Simulator::damagedFrame(long frame)
{
    const std::uint8_t *bytes = tape_.data() + frameOffsets_[static_cast<std::size_t>(frame)];
    droppedSequences_ = 0;
    lastDataDropped_ = false;
    if (!damage_.affects(frame))
        return bytes;
    const std::size_t size = frameSize(isPalFrame(bytes));
    damagedFrame_.assign(bytes, bytes + size);
    FrameDamage damage = damage_.apply(frame, damagedFrame_.data(), size);
    if (!damage.any())
        return bytes;
    droppedSequences_ = damage.droppedSequences;
    ++framesDamaged_;
    log("damage frame " + std::to_string(frame) + ": " + damage.describe());
    return damagedFrame_.data();
}

// A dropped DIF sequence is lost as packets are lost before a receiver:
// its 25 data packets are made, so that the data block counter of the
// packets after them tells the gap, but not sent, and neither are the empty
// packets between two of them (one burst, as a receiver that misses packets
// misses them all, see deliverPacket).
bool Simulator::lostWithDroppedSequence(const CipPacket &packet)
{
    if (droppedSequences_ == 0)
        return false;
    const std::size_t sent = packetizer_.frameBytesSent();
    if (packet.isData()) {
        const std::size_t sequence = (sent - kPayloadSize) / kDifSequenceSize;
        lastDataDropped_ = (droppedSequences_ >> sequence & 1) != 0;
        return lastDataDropped_;
    }
    if (!lastDataDropped_ || packetizer_.frameDone())
        return false;
    return (droppedSequences_ >> (sent / kDifSequenceSize) & 1) != 0;
}

void Simulator::emitStreamPacket()
{
    CipPacket packet = packetizer_.next();
    ++packetsSent_;
    if (lostWithDroppedSequence(packet)) {
        ++damagePacketsDropped_;
        if (packet.isData()) {
            ++dataPacketsSent_;
            ++dataPacketsDropped_;
        }
        return;
    }
    // Without a connection on its output plug the camcorder plays on but
    // transmits nothing.
    const int channel = outputChannel();
    vbus::IsoHeader header {std::uint8_t(channel < 0 ? 0 : channel), 1, 0, 0, cycle_++ % 8000};
    if (packet.isData()) {
        ++dataPacketsSent_;
        bool drop = (options_.dropEvery > 0 && dataPacketsSent_ % options_.dropEvery == 0) ||
            (options_.dropRate > 0 &&
                std::uniform_real_distribution<double>(0.0, 1.0)(random_) < options_.dropRate);
        if (drop) {
            ++dataPacketsDropped_;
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

void Simulator::unplug()
{
    unplugged_ = true;
    frameInProgress_ = false;
    log("unplugged after " + std::to_string(framesSent_) + " frames");
    camcorder_->stopForGood();
    busReset();
}

void Simulator::busReset()
{
    ++generation_;
    vbus::BusInfo info {generation_, unplugged_ ? 1u : 2u};
    for (auto &client : clients_)
        send(*client, vbus::kBusReset, &info, sizeof info);
    log("bus reset, generation " + std::to_string(generation_));
}

void Simulator::setRecording(bool on)
{
    if (on && !recordFile_) {
        recordFile_ = std::fopen(options_.recordPath.c_str(), "ab");
        if (!recordFile_)
            log("cannot open record file " + options_.recordPath + ": " + std::strerror(errno));
    } else if (!on && recordFile_) {
        std::fclose(recordFile_);
        recordFile_ = nullptr;
        logRhythm();
    }
}

// The empty-packet rhythm of what clients transmitted: packets from one frame
// start to the next, and the empty ones among them.
void Simulator::logRhythm()
{
    log("rhythm packets per frame " + histogram(checker_.packetsPerFrame()) + ", empty per frame " +
        histogram(checker_.emptiesPerFrame()) + ", cip errors " +
        std::to_string(checker_.cipErrors()) + ", dbc errors " +
        std::to_string(checker_.dbcErrors()));
}

void Simulator::recordFrame(const std::uint8_t *frame, std::size_t size, bool complete)
{
    log(std::string("frame in ") +
        std::to_string(checker_.framesComplete() + checker_.framesIncomplete()) +
        (complete ? " complete" : " incomplete"));
    if (camcorder_->transport() != Transport::Recording || !recordFile_)
        return;
    if (std::fwrite(frame, 1, size, recordFile_) == size && std::fflush(recordFile_) == 0)
        ++framesRecorded_;
    else
        log(std::string("cannot write record file: ") + std::strerror(errno));
}

std::string Simulator::stateText() const
{
    std::ostringstream text;
    text << "transport=" << transportName(camcorder_->transport()) << '\n'
         << "position=" << camcorder_->position() << '\n'
         << "tape_frames=" << camcorder_->tapeFrames() << '\n'
         << "system=" << (pal_ ? "PAL" : "NTSC") << '\n'
         << "unplugged=" << (unplugged_ ? 1 : 0) << '\n'
         << "generation=" << generation_ << '\n'
         << "frames_sent=" << framesSent_ << '\n'
         << "packets_sent=" << packetsSent_ << '\n'
         << "data_packets_sent=" << dataPacketsSent_ << '\n'
         << "data_packets_dropped=" << dataPacketsDropped_ << '\n'
         << "frames_damaged=" << framesDamaged_ << '\n'
         << "damage_packets_dropped=" << damagePacketsDropped_ << '\n'
         << "overruns=" << overruns_ << '\n'
         << "frames_recorded=" << framesRecorded_ << '\n'
         << "packets_received=" << checker_.packets() << '\n'
         << "frames_received=" << checker_.framesComplete() + checker_.framesIncomplete() << '\n'
         << "frames_incomplete=" << checker_.framesIncomplete() << '\n'
         << "cip_errors=" << checker_.cipErrors() << '\n'
         << "dbc_errors=" << checker_.dbcErrors() << '\n'
         << "packets_per_frame=" << histogram(checker_.packetsPerFrame()) << '\n'
         << "empties_per_frame=" << histogram(checker_.emptiesPerFrame()) << '\n'
         << "receivers=" << receiverCount(outputChannel()) << '\n'
         << "output_channel=" << outputChannel() << '\n'
         << "input_channel=" << inputChannel() << '\n'
         << "opcr=" << hex32(camcorderCsr_.value(kCsrOutputPlug0)) << '\n'
         << "ipcr=" << hex32(camcorderCsr_.value(kCsrInputPlug0)) << '\n'
         << "queued_bytes=" << queuedBytes() << '\n'
         << "avc=" << join(avcFrames_) << '\n'
         << "avc_responses=" << join(avcResponses_) << '\n';
    return text.str();
}

// Commands a test gives the camcorder directly, without the bus.
std::string Simulator::control(const std::string &command)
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
    log("control " + command);
    if (command == "unplug") {
        if (!unplugged_)
            unplug();
        return "ok";
    }
    if (unplugged_)
        return "error: unplugged";
    for (const auto &entry : commands) {
        if (command != entry.name)
            continue;
        const std::uint8_t frame[4] = {0x00, 0x20, entry.opcode, entry.operand};
        std::vector<std::uint8_t> response = camcorder_->command(frame, sizeof frame);
        return response[0] == kAvcAccepted ? "ok"
                                           : "error: " + hexBytes(response.data(), response.size());
    }
    return "error: unknown command " + command;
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
    if (!logFile_)
        return;
    std::fprintf(logFile_, "%s\n", line.c_str());
    std::fflush(logFile_);
}

}  // namespace dvcamsim
