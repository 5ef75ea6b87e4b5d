#include "vbus/dvcamsim/Camcorder.h"

#include <algorithm>
#include <cstdio>

namespace dvcamsim {

namespace {
constexpr std::uint8_t kCtypeControl = 0x00;
constexpr std::uint8_t kTapeSubunit = 0x20;  // tape recorder/player, ID 0
constexpr std::uint8_t kOpcodeRecord = 0xC2;
constexpr std::uint8_t kOpcodePlay = 0xC3;
constexpr std::uint8_t kOpcodeWind = 0xC4;
}  // namespace

const char *transportName(Transport transport)
{
    switch (transport) {
    case Transport::Stopped:
        return "stopped";
    case Transport::Playing:
        return "playing";
    case Transport::Paused:
        return "paused";
    case Transport::FastForward:
        return "fast-forward";
    case Transport::FastReverse:
        return "fast-reverse";
    case Transport::Recording:
        return "recording";
    }
    return "?";
}

std::string hexBytes(const std::uint8_t *bytes, std::size_t length)
{
    std::string text;
    char buffer[4];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(buffer, sizeof buffer, i ? " %02X" : "%02X", bytes[i]);
        text += buffer;
    }
    return text;
}

std::vector<std::uint8_t> Camcorder::command(const std::uint8_t *frame, std::size_t length)
{
    std::vector<std::uint8_t> response(frame, frame + length);
    if (length < 4 || frame[0] != kCtypeControl || frame[1] != kTapeSubunit) {
        if (!response.empty())
            response[0] = kAvcNotImplemented;
        return response;
    }
    switch (frame[2]) {
    case kOpcodePlay:
        response[0] = play(frame[3]);
        break;
    case kOpcodeWind:
        response[0] = wind(frame[3]);
        break;
    case kOpcodeRecord:
        response[0] = record(frame[3]);
        break;
    default:
        response[0] = kAvcNotImplemented;
        break;
    }
    return response;
}

std::uint8_t Camcorder::play(std::uint8_t operand)
{
    switch (operand) {
    case 0x75:  // forward
        setTransport(Transport::Playing);
        return kAvcAccepted;
    case 0x7D:  // forward pause
        setTransport(Transport::Paused);
        return kAvcAccepted;
    case 0x30:  // next frame
    case 0x40:  // previous frame
        if (transport_ == Transport::Stopped || transport_ == Transport::Recording)
            return kAvcRejected;
        step(operand == 0x30 ? 1 : -1);
        return kAvcAccepted;
    case 0x3F:  // fastest forward
        setTransport(Transport::FastForward);
        return kAvcAccepted;
    case 0x4F:  // fastest reverse
        setTransport(Transport::FastReverse);
        return kAvcAccepted;
    default:
        return kAvcNotImplemented;
    }
}

std::uint8_t Camcorder::wind(std::uint8_t operand)
{
    switch (operand) {
    case 0x60:  // stop
        setTransport(Transport::Stopped);
        return kAvcAccepted;
    case 0x75:  // fast forward: winds to the end of the tape and stops there
        position_ = tapeFrames_;
        setTransport(Transport::Stopped, "end of tape");
        return kAvcAccepted;
    case 0x65:  // rewind: winds to the beginning and stops there
        position_ = 0;
        setTransport(Transport::Stopped, "beginning of tape");
        return kAvcAccepted;
    default:
        return kAvcNotImplemented;
    }
}

std::uint8_t Camcorder::record(std::uint8_t operand)
{
    if (operand != 0x75)
        return kAvcNotImplemented;
    if (!canRecord_)
        return kAvcRejected;
    setTransport(Transport::Recording);
    return kAvcAccepted;
}

void Camcorder::step(long delta)
{
    long last = std::max(0L, tapeFrames_ - 1);
    position_ = std::clamp(position_ + delta, 0L, last);
    setTransport(Transport::Paused, "step");
}

void Camcorder::setTransport(Transport transport, const char *reason)
{
    transport_ = transport;
    if (onTransportChange) {
        std::string text = transportName(transport);
        text += " position " + std::to_string(position_);
        if (reason)
            text += std::string(" (") + reason + ")";
        onTransportChange(text);
    }
}

void Camcorder::stopForGood()
{
    setTransport(Transport::Stopped, "unplugged");
}

bool Camcorder::streaming() const
{
    return transport_ == Transport::Playing || transport_ == Transport::Paused ||
        transport_ == Transport::FastForward || transport_ == Transport::FastReverse;
}

long Camcorder::nextFrame()
{
    if (tapeFrames_ <= 0)
        return -1;
    long last = tapeFrames_ - 1;
    switch (transport_) {
    case Transport::Playing:
        if (position_ > last) {
            setTransport(Transport::Stopped, "end of tape");
            return -1;
        }
        return position_++;
    case Transport::Paused:
        return std::min(position_, last);
    case Transport::FastForward: {
        if (position_ > last) {
            setTransport(Transport::Stopped, "end of tape");
            return -1;
        }
        long frame = position_;
        position_ = std::min(position_ + kShuttleStep, tapeFrames_);
        return frame;
    }
    case Transport::FastReverse: {
        if (position_ <= 0) {
            position_ = 0;
            setTransport(Transport::Stopped, "beginning of tape");
            return -1;
        }
        long frame = std::min(position_, last);
        position_ = std::max(position_ - kShuttleStep, 0L);
        return frame;
    }
    default:
        return -1;
    }
}

}  // namespace dvcamsim
