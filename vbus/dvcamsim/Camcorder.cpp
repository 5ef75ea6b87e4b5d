/*
 * Simulates the tape deck of a camcorder that answers AV/C command frames and says which tape
 * frame to send next. A control frame goes from command() to play, wind or record, which change
 * the transport through setTransport(); a status frame only reads the state. Tape motion has two
 * regimes, chosen by windSpeed_: when it is positive, elapse() moves the tape with time during
 * winds and shuttles; otherwise winds finish at once and each nextFrame() call moves a shuttle.
 * position_ is shared by all of these and may equal tapeFrames_, one past the last frame, which
 * means end of tape.
 */
#include "vbus/dvcamsim/Camcorder.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace dvcamsim {

namespace {
constexpr std::uint8_t kCtypeControl = 0x00;
constexpr std::uint8_t kCtypeStatus = 0x01;
constexpr std::uint8_t kTapeSubunit = 0x20;    // tape recorder/player, ID 0
constexpr std::uint8_t kCameraSubunit = 0x38;  // camera, ID 0
constexpr std::uint8_t kUnit = 0xFF;
constexpr std::uint8_t kNoSubunit = 0xFF;  // an empty entry of the subunit table
constexpr std::uint8_t kOpcodeUnitInfo = 0x30;
constexpr std::uint8_t kOpcodeSubunitInfo = 0x31;
constexpr std::uint8_t kOpcodeOutputSignalMode = 0x78;
constexpr std::uint8_t kOpcodeInputSignalMode = 0x79;
constexpr std::uint8_t kOpcodeTransportState = 0xD0;
constexpr std::uint8_t kOpcodeRecord = 0xC2;
constexpr std::uint8_t kOpcodePlay = 0xC3;
constexpr std::uint8_t kOpcodeWind = 0xC4;
// Signal modes: SD 625/50 and SD 525/60.
constexpr std::uint8_t kSignalSd625 = 0x80;
constexpr std::uint8_t kSignalSd525 = 0x00;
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
    case Transport::Winding:
        return "winding";
    case Transport::Rewinding:
        return "rewinding";
    }
    return "?";
}

// Gives two hex digits per byte with a space before each but the first, so 00 20 C3 yields "00 20
// C3". The four-byte buffer exactly holds a space, two digits and the terminator.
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

// Answers with a copy of the request whose first byte becomes the response code, so subunit,
// opcode and operands are echoed. Byte 0 is the command type, 1 the subunit, 2 the opcode, 3 the
// first operand.
std::vector<std::uint8_t> Camcorder::command(const std::uint8_t *frame, std::size_t length)
{
    // Status is split off before the subunit test below, because status inquiries may also address
    // the whole unit. The length test comes first so that bytes 0 to 3 exist here and in the
    // functions called from here.
    if (length >= 4 && frame[0] == kCtypeStatus)
        return status(frame, length);
    std::vector<std::uint8_t> response(frame, frame + length);
    if (length < 4 || frame[0] != kCtypeControl || frame[1] != kTapeSubunit) {
        // An empty frame gives an empty response, as it has no byte to put a code in.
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

// Status inquiries change nothing; the answer carries the state in the
// opcode and operand fields as the command set defines for each.
std::vector<std::uint8_t> Camcorder::status(const std::uint8_t *frame, std::size_t length) const
{
    if (frame[1] == kUnit)
        return unitStatus(frame, length);
    std::vector<std::uint8_t> response(frame, frame + length);
    // Not implemented is the default; only a recognised opcode below replaces it.
    response[0] = kAvcNotImplemented;
    if (frame[1] != kTapeSubunit)
        return response;
    switch (frame[2]) {
    case kOpcodeTransportState: {
        // Each mode and state pair equals the opcode and operand of the control command that
        // enters that transport. A paused tape thus answers C3 7D, the same bytes that play()
        // takes for forward pause. A new transport needs a row here, or the inquiry is answered as
        // not implemented.
        static const struct {
            Transport transport;
            std::uint8_t mode;
            std::uint8_t state;
        } states[] = {
            {Transport::Stopped, kOpcodeWind, 0x60},
            {Transport::Playing, kOpcodePlay, 0x75},
            {Transport::Paused, kOpcodePlay, 0x7D},
            {Transport::FastForward, kOpcodePlay, 0x3F},
            {Transport::FastReverse, kOpcodePlay, 0x4F},
            {Transport::Recording, kOpcodeRecord, 0x75},
            {Transport::Winding, kOpcodeWind, 0x75},
            {Transport::Rewinding, kOpcodeWind, 0x65},
        };
        for (const auto &s : states) {
            if (s.transport == transport_) {
                response[0] = kAvcStable;
                response[2] = s.mode;
                response[3] = s.state;
            }
        }
        break;
    }
    case kOpcodeOutputSignalMode:
    case kOpcodeInputSignalMode:
        response[0] = kAvcStable;
        response[3] = pal_ ? kSignalSd625 : kSignalSd525;
        break;
    default:
        break;
    }
    return response;
}

std::vector<std::uint8_t> Camcorder::unitStatus(const std::uint8_t *frame, std::size_t length) const
{
    std::vector<std::uint8_t> response(frame, frame + length);
    response[0] = kAvcNotImplemented;
    // The length test guards bytes 4 to 7, since command() has only made sure of four.
    if (frame[2] == kOpcodeUnitInfo && length >= 8) {
        // 07, unit type and ID (a tape recorder/player), company ID
        const std::uint8_t answer[] = {kAvcStable, kUnit, kOpcodeUnitInfo, 0x07, kTapeSubunit,
            std::uint8_t(vendorId_ >> 16), std::uint8_t(vendorId_ >> 8), std::uint8_t(vendorId_)};
        // Replaces the whole response, so it is eight bytes long even if the request was longer.
        // The vendor ID goes out high byte first: 0x123456 becomes 12 34 56.
        response.assign(std::begin(answer), std::end(answer));
    } else if (frame[2] == kOpcodeSubunitInfo && length >= 8) {
        // Page 0 lists both subunits; there is no other page.
        bool firstPage = (frame[3] >> 4 & 0x7) == 0;
        response[0] = firstPage ? kAvcStable : kAvcRejected;
        if (firstPage) {
            response[4] = kTapeSubunit;
            response[5] = kCameraSubunit;
            response[6] = kNoSubunit;
            response[7] = kNoSubunit;
        }
    }
    return response;
}

// Returns the response code for command(). Apart from the single-frame steps, these operands leave
// position_ alone, so play at the end of the tape is accepted and it is nextFrame() that then
// stops it.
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
        // A timed wind starts only if there is tape left to cover; elapse() then ends it.
        // Otherwise the tape is at the end as soon as the command is answered.
        if (windSpeed_ > 0 && position_ < tapeFrames_) {
            setTransport(Transport::Winding);
            return kAvcAccepted;
        }
        windToEnd();
        return kAvcAccepted;
    case 0x65:  // rewind: winds to the beginning and stops there
        if (windSpeed_ > 0 && position_ > 0) {
            setTransport(Transport::Rewinding);
            return kAvcAccepted;
        }
        // position_ must be set before setTransport(), which puts it in the report.
        position_ = 0;
        setTransport(Transport::Stopped, "beginning of tape");
        return kAvcAccepted;
    default:
        return kAvcNotImplemented;
    }
}

std::uint8_t Camcorder::record(std::uint8_t operand)
{
    // The operand is checked before canRecord_, so an unknown one is answered as not implemented
    // even by a deck that cannot record.
    if (operand != 0x75)
        return kAvcNotImplemented;
    if (!canRecord_)
        return kAvcRejected;
    setTransport(Transport::Recording);
    return kAvcAccepted;
}

// Always ends paused, on a frame that exists. On a 100-frame tape wound to position 100, a step
// either way lands on 99.
void Camcorder::step(long delta)
{
    // Keeps the upper bound at 0 for an empty tape; std::clamp requires that it not be below the
    // lower one.
    long last = std::max(0L, tapeFrames_ - 1);
    position_ = std::clamp(position_ + delta, 0L, last);
    setTransport(Transport::Paused, "step");
}

void Camcorder::windToEnd()
{
    position_ = tapeFrames_;
    setTransport(Transport::Stopped, "end of tape");
}

// Moves the tape for a wind or shuttle when windSpeed_ is positive; in other transports time has
// no effect. windSpeed_ is a multiple of normal playing speed.
void Camcorder::elapse(double seconds)
{
    const bool forward = transport_ == Transport::Winding || transport_ == Transport::FastForward;
    const bool backward =
        transport_ == Transport::Rewinding || transport_ == Transport::FastReverse;
    if (windSpeed_ <= 0 || seconds <= 0 || (!forward && !backward))
        return;
    // Whole frames move the tape and the remainder is carried, so that short intervals add up. At
    // speed 10 and 25 frames per second, 0.05 s makes 12.5: 12 frames now, 0.5 kept for the next
    // call.
    windFraction_ += seconds * windSpeed_ * frameRate();
    const long frames = static_cast<long>(windFraction_);
    windFraction_ -= static_cast<double>(frames);
    if (forward) {
        // The shuttle stops on the last frame it can show, a wind past it.
        const long end =
            transport_ == Transport::Winding ? tapeFrames_ : std::max(0L, tapeFrames_ - 1);
        position_ = std::min(position_ + frames, end);
        if (position_ >= end)
            setTransport(Transport::Stopped, "end of tape");
    } else {
        position_ = std::max(position_ - frames, 0L);
        if (position_ == 0)
            setTransport(Transport::Stopped, "beginning of tape");
    }
}

// Reports even when the transport stays the same, so every step while paused is announced.
void Camcorder::setTransport(Transport transport, const char *reason)
{
    // The carried part of a frame belongs to one movement; without this, a rewind would start with
    // the remainder of the wind before it.
    if (transport != transport_)
        windFraction_ = 0.0;
    transport_ = transport;
    // The callback runs after transport_ is updated, and may be unset.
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

// True for the transports in which nextFrame() can return a frame. It may still return -1 then, at
// an end of the tape or with no tape frames.
bool Camcorder::streaming() const
{
    return transport_ == Transport::Playing || transport_ == Transport::Paused ||
        transport_ == Transport::FastForward || transport_ == Transport::FastReverse;
}

// Returns the number of the frame to send, or -1 for none. Playing advances one frame per call, so
// the caller's pace sets the playing speed.
long Camcorder::nextFrame()
{
    if (tapeFrames_ <= 0)
        return -1;
    long last = tapeFrames_ - 1;
    switch (transport_) {
    case Transport::Playing:
        // With 100 frames, the call that returns 99 leaves position_ at 100, and the next one
        // stops the tape.
        if (position_ > last) {
            setTransport(Transport::Stopped, "end of tape");
            return -1;
        }
        return position_++;
    case Transport::Paused:
        // After a wind to the end, position_ is one past the last frame, so the last one is shown.
        return std::min(position_, last);
    case Transport::FastForward:
    case Transport::FastReverse:
        if (windSpeed_ > 0) {
            // At a deck's pace time moves the tape (elapse); the stream
            // shows the frame under the head.
            return std::min(position_, last);
        }
        return shuttleFrame();
    default:
        return -1;
    }
}

// Shuttle for a deck without a wind speed: each call returns the frame at the current position,
// then jumps kShuttleStep frames.
long Camcorder::shuttleFrame()
{
    long last = tapeFrames_ - 1;
    switch (transport_) {
    case Transport::FastForward: {
        if (position_ > last) {
            setTransport(Transport::Stopped, "end of tape");
            return -1;
        }
        long frame = position_;
        // Limited to tapeFrames_ rather than the last frame, so that the next call sees the end
        // and stops.
        position_ = std::min(position_ + kShuttleStep, tapeFrames_);
        return frame;
    }
    case Transport::FastReverse: {
        if (position_ <= 0) {
            position_ = 0;
            setTransport(Transport::Stopped, "beginning of tape");
            return -1;
        }
        // A reverse shuttle may start at the end of the tape, where position_ is no valid frame
        // number.
        long frame = std::min(position_, last);
        position_ = std::max(position_ - kShuttleStep, 0L);
        return frame;
    }
    default:
        return -1;
    }
}

}  // namespace dvcamsim
