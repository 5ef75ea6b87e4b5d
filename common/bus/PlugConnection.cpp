#include "common/bus/PlugConnection.h"

#include "common/remote/FcpWrite.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora::bus {

namespace {

constexpr std::uint64_t kCsrBase = 0xFFFFF0000000ULL;
// How often a plug lock is made again after another controller changed the
// register between our read and our lock. Each round starts from the value
// the lost lock met, so a few rounds only fail against a controller that
// keeps changing the plug.
constexpr int kLockAttempts = 5;
constexpr int kMaxPointToPoint = 63;
// What we send to an input plug: DV, 480 bytes of data and the 8-byte CIP
// header a packet, at S100 (the speed our transmitter uses).
constexpr unsigned kDvPayloadQuadlets = 122;
constexpr unsigned kOurDataRate = 0;

bool online(std::uint32_t pcr)
{
    return pcr >> 31;
}
bool broadcast(std::uint32_t pcr)
{
    return (pcr >> 30) & 1;
}
int pointToPoint(std::uint32_t pcr)
{
    return int((pcr >> 24) & 0x3F);
}
int channelOf(std::uint32_t pcr)
{
    return int((pcr >> 16) & 0x3F);
}
std::uint32_t withPointToPoint(std::uint32_t pcr, int count)
{
    return (pcr & ~0x3F000000u) | std::uint32_t(count & 0x3F) << 24;
}
std::uint32_t withChannel(std::uint32_t pcr, int channel)
{
    return (pcr & ~0x003F0000u) | std::uint32_t(channel & 0x3F) << 16;
}
bool connected(std::uint32_t pcr)
{
    return broadcast(pcr) || pointToPoint(pcr) > 0;
}

std::uint32_t plugOffset(PlugKind kind)
{
    return kind == PlugKind::Output ? kOutputPlug0 : kInputPlug0;
}

std::string plugName(std::uint16_t node, PlugKind kind)
{
    char text[40];
    std::snprintf(text, sizeof text, "node 0x%04X %s", node,
        kind == PlugKind::Output ? "oPCR[0]" : "iPCR[0]");
    return text;
}

std::string hex32(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// What a connection holds at the IRM, released again on failure.
struct Resources {
    PlugAccess &access;
    int channel = -1;        // taken by us
    unsigned bandwidth = 0;  // taken by us

    // Frees both; false with the reasons when the IRM did not take them back.
    bool release(std::string &why)
    {
        bool ok = true;
        std::string reason;
        if (channel >= 0 && !access.channel(channel, false, reason)) {
            why += (why.empty() ? "" : "; ") + std::string("channel ") + std::to_string(channel) +
                " was not freed: " + reason;
            ok = false;
        }
        reason.clear();
        if (bandwidth > 0 && !access.bandwidth(bandwidth, false, reason)) {
            why += (why.empty() ? "" : "; ") + std::to_string(bandwidth) +
                " bandwidth units were not freed: " + reason;
            ok = false;
        }
        channel = -1;
        bandwidth = 0;
        return ok;
    }
};

ConnectResult failure(Resources &taken, std::string error)
{
    std::string releaseError;
    if (!taken.release(releaseError))
        error += " (and " + releaseError + ")";
    return {std::nullopt, std::move(error)};
}

// Takes a channel for a new connection out of `plug`: the preferred one
// when free, else the lowest free one. 63 is everybody's broadcast channel:
// only taken when asked for.
bool takeOutputChannel(Resources &taken, int preferred, std::string &why)
{
    std::string reason;
    if (preferred >= 0 && taken.access.channel(preferred, true, reason)) {
        taken.channel = preferred;
        return true;
    }
    for (int channel = 0; channel < kBroadcastChannel; ++channel) {
        if (channel == preferred)
            continue;
        if (taken.access.channel(channel, true, reason)) {
            taken.channel = channel;
            return true;
        }
    }
    why = "no free channel at the isochronous resource manager";
    if (!reason.empty())
        why += " (" + reason + ")";
    return false;
}

bool takeBandwidth(Resources &taken, unsigned units, std::string &why)
{
    std::string reason;
    if (!taken.access.bandwidth(units, true, reason)) {
        why = "the isochronous resource manager has not the " + std::to_string(units) +
            " bandwidth units the stream needs: " + reason;
        return false;
    }
    taken.bandwidth = units;
    return true;
}

}  // namespace

unsigned plugBandwidth(unsigned payloadQuadlets, unsigned overheadId, unsigned dataRate)
{
    // A packet's time on the bus: the overhead, then the payload with the
    // packet's header and CRCs (3 quadlets), each quadlet 4 units at S400
    // and twice that for every speed step below. Faster rates than S400 are
    // counted as S400, which errs on the safe side.
    const unsigned overhead = overheadId > 0 ? overheadId * 32 : 512;
    const unsigned rate = dataRate > 2 ? 2 : dataRate;
    return overhead + (payloadQuadlets + 3) * 4 * (1u << (2 - rate));
}

ConnectResult connectPlug(
    PlugAccess &access, std::uint16_t node, PlugKind kind, int preferredChannel)
{
    const std::string plug = plugName(node, kind);
    Resources taken {access};
    if (preferredChannel < -1 || preferredChannel > 63)
        return failure(taken, plug + ": there is no channel " + std::to_string(preferredChannel));
    if (kind == PlugKind::Input && preferredChannel < 0)
        return failure(
            taken, plug + ": a connection to an input plug needs the channel we send on");

    const std::uint32_t offset = plugOffset(kind);
    std::uint32_t value = 0;
    std::string why;
    if (!access.readQuadlet(node, offset, value, why))
        return failure(taken, plug + " cannot be read: " + why);

    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (!online(value))
            return failure(taken, plug + " is offline");
        PlugConnection connection;
        connection.node = node;
        connection.kind = kind;
        std::uint32_t desired = 0;
        if (connected(value)) {
            // Join the connection that is there: the device streams on (or
            // listens to) the plug's channel already.
            if (kind == PlugKind::Input && channelOf(value) != preferredChannel)
                return failure(taken,
                    plug + " listens on channel " + std::to_string(channelOf(value)) +
                        " already, not on channel " + std::to_string(preferredChannel) +
                        " we send on");
            if (pointToPoint(value) == kMaxPointToPoint)
                return failure(taken, plug + " has the most point-to-point connections it can");
            // Resources taken in an earlier round, before another controller
            // connected the plug, are not needed any more.
            std::string releaseError;
            if (!taken.release(releaseError))
                return failure(taken, plug + ": " + releaseError);
            desired = withPointToPoint(value, pointToPoint(value) + 1);
            connection.channel = channelOf(value);
            connection.overlaid = true;
        } else {
            if (taken.channel < 0 && taken.bandwidth == 0) {
                if (kind == PlugKind::Output) {
                    if (!takeOutputChannel(taken, preferredChannel, why) ||
                        !takeBandwidth(taken,
                            plugBandwidth(value & 0x3FF, (value >> 10) & 0xF, (value >> 14) & 3),
                            why))
                        return failure(taken, plug + ": " + why);
                } else {
                    // Somebody else may have the channel taken for us (or
                    // we took it for another connection): the stream is
                    // ours either way.
                    std::string reason;
                    if (access.channel(preferredChannel, true, reason))
                        taken.channel = preferredChannel;
                    if (!takeBandwidth(
                            taken, plugBandwidth(kDvPayloadQuadlets, 0, kOurDataRate), why))
                        return failure(taken, plug + ": " + why);
                }
            }
            const int channel = kind == PlugKind::Output ? taken.channel : preferredChannel;
            desired = withChannel(withPointToPoint(value, 1), channel);
            connection.channel = channel;
            connection.overlaid = false;
        }

        std::uint32_t old = 0;
        if (!access.compareSwap(node, offset, value, desired, old, why))
            return failure(taken, plug + " cannot be locked: " + why);
        if (old == value) {
            connection.channelAllocated = taken.channel >= 0;
            connection.bandwidth = taken.bandwidth;
            return {connection, {}};
        }
        // Another controller changed the plug first: decide again from what
        // it holds now.
        value = old;
    }
    return failure(taken,
        plug + " kept changing under our lock (another controller?); gave up after " +
            std::to_string(kLockAttempts) + " attempts");
}

bool disconnectPlug(PlugAccess &access, const PlugConnection &connection, std::string &why)
{
    const std::string plug = plugName(connection.node, connection.kind);
    const std::uint32_t offset = plugOffset(connection.kind);
    std::string error;
    std::uint32_t value = 0;
    std::string reason;
    if (!access.readQuadlet(connection.node, offset, value, reason)) {
        error = plug + " cannot be read: " + reason;
    } else {
        bool done = false;
        for (int attempt = 0; attempt < kLockAttempts && error.empty() && !done; ++attempt) {
            if (pointToPoint(value) == 0) {
                error = plug + " has no point-to-point connection to end (" + hex32(value) + ")";
            } else if (channelOf(value) != connection.channel) {
                error = plug + " is connected on channel " + std::to_string(channelOf(value)) +
                    ", not on ours (" + std::to_string(connection.channel) + ")";
            } else {
                std::uint32_t old = 0;
                if (!access.compareSwap(connection.node, offset, value,
                        withPointToPoint(value, pointToPoint(value) - 1), old, reason))
                    error = plug + " cannot be locked: " + reason;
                else if (old == value)
                    done = true;
                else
                    value = old;
            }
        }
        if (!done && error.empty())
            error = plug + " kept changing under our lock (another controller?); gave up after " +
                std::to_string(kLockAttempts) + " attempts";
    }

    // The IRM's resources are ours whatever the plug said.
    Resources taken {
        access, connection.channelAllocated ? connection.channel : -1, connection.bandwidth};
    taken.release(error);
    why = error;
    return error.empty();
}

bool restorePlug(
    PlugAccess &access, PlugConnection &connection, std::uint16_t node, std::string &why)
{
    connection.node = node;
    const std::string plug = plugName(node, connection.kind);

    // A reset clears the IRM's registers and the one who held a channel or
    // bandwidth takes it again first. An IRM that kept its registers through
    // the reset refuses our own channel: then the bandwidth is still ours
    // too, and taking it again would count it twice.
    std::string reason;
    bool irmKept = false;
    if (connection.channelAllocated && !access.channel(connection.channel, true, reason))
        irmKept = true;
    if (connection.bandwidth > 0 && !irmKept &&
        !access.bandwidth(connection.bandwidth, true, reason)) {
        why = plug + ": the " + std::to_string(connection.bandwidth) +
            " bandwidth units of the connection cannot be taken again: " + reason;
        return false;
    }

    const std::uint32_t offset = plugOffset(connection.kind);
    std::uint32_t value = 0;
    if (!access.readQuadlet(node, offset, value, reason)) {
        why = plug + " cannot be read: " + reason;
        return false;
    }
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (!online(value)) {
            why = plug + " is offline";
            return false;
        }
        if (pointToPoint(value) > 0 || broadcast(value)) {
            if (channelOf(value) != connection.channel) {
                why = plug + " carries another connection now, on channel " +
                    std::to_string(channelOf(value)) + ", not ours on channel " +
                    std::to_string(connection.channel);
                return false;
            }
            // The device kept the point-to-point connections through the
            // reset.
            if (pointToPoint(value) > 0)
                return true;
        }
        // The device dropped our connection: count it in again.
        std::uint32_t old = 0;
        const std::uint32_t desired =
            withChannel(withPointToPoint(value, pointToPoint(value) + 1), connection.channel);
        if (!access.compareSwap(node, offset, value, desired, old, reason)) {
            why = plug + " cannot be locked: " + reason;
            return false;
        }
        if (old == value)
            return true;
        value = old;
    }
    why = plug + " kept changing under our lock (another controller?); gave up after " +
        std::to_string(kLockAttempts) + " attempts";
    return false;
}

namespace {

class Raw1394PlugAccess : public PlugAccess {
public:
    explicit Raw1394PlugAccess(raw1394handle_t handle) : handle_(handle) { }

    std::uint16_t localId() override { return raw1394_get_local_id(handle_); }

    bool readQuadlet(
        std::uint16_t node, std::uint32_t offset, std::uint32_t &value, std::string &why) override
    {
        quadlet_t q = 0;
        if (!repeatWhileBusy([&] { return raw1394_read(handle_, node, kCsrBase + offset, 4, &q); },
                "reading", offset, why))
            return false;
        value = ntohl(q);
        return true;
    }

    bool compareSwap(std::uint16_t node, std::uint32_t offset, std::uint32_t expected,
        std::uint32_t desired, std::uint32_t &old, std::string &why) override
    {
        quadlet_t result = 0;
        if (!repeatWhileBusy(
                [&] {
                    return raw1394_lock(handle_, node, kCsrBase + offset,
                        RAW1394_EXTCODE_COMPARE_SWAP, htonl(desired), htonl(expected), &result);
                },
                "locking", offset, why))
            return false;
        old = ntohl(result);
        return true;
    }

    bool channel(int channel, bool allocate, std::string &why) override
    {
        if (raw1394_channel_modify(handle_, unsigned(channel),
                allocate ? RAW1394_MODIFY_ALLOC : RAW1394_MODIFY_FREE) == 0)
            return true;
        why = "channel " + std::to_string(channel) + " " +
            (errno == EAGAIN ? (allocate ? "is taken" : "was not taken")
                             : std::string("cannot be changed: ") + std::strerror(errno));
        return false;
    }

    bool bandwidth(unsigned units, bool allocate, std::string &why) override
    {
        if (raw1394_bandwidth_modify(
                handle_, units, allocate ? RAW1394_MODIFY_ALLOC : RAW1394_MODIFY_FREE) == 0)
            return true;
        why = errno == EAGAIN
            ? std::string(allocate ? "not enough bandwidth left" : "more than the bus has")
            : std::string("the bandwidth register cannot be changed: ") + std::strerror(errno);
        return false;
    }

private:
    // A node that acknowledges busy gets the same request again a little
    // later, as FCP writes do.
    template <typename Request>
    bool repeatWhileBusy(Request request, const char *what, std::uint32_t offset, std::string &why)
    {
        for (int made = 1;; ++made) {
            const int result = request();
            const int error = errno;
            if (result == 0)
                return true;
            const int errcode = raw1394_get_errcode(handle_);
            if (fcp::judge(result, errcode) != fcp::Verdict::Busy || made == fcp::kMaxAttempts) {
                char text[64];
                std::snprintf(text, sizeof text, "%s at 0x%llX: ", what,
                    static_cast<unsigned long long>(kCsrBase + offset));
                why = text + std::string(std::strerror(error));
                return false;
            }
            usleep(fcp::kBusyPauseUs);
        }
    }

    raw1394handle_t handle_;
};

}  // namespace

std::unique_ptr<PlugAccess> raw1394PlugAccess(raw1394handle_t handle)
{
    return std::make_unique<Raw1394PlugAccess>(handle);
}

}  // namespace velmora::bus
