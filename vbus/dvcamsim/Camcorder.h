// The tape transport of the simulated camcorder and its AV/C command set:
// the tape recorder/player subunit's PLAY, WIND and RECORD controls and its
// TRANSPORT STATE, OUTPUT and INPUT SIGNAL MODE status, and the unit's UNIT
// INFO and SUBUNIT INFO status (a tape subunit and a camera subunit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dvcamsim {

// Winding and Rewinding are WIND's forward and rewind at a deck's pace
// (see setWindSpeed); FastForward and FastReverse the PLAY shuttle.
enum class Transport {
    Stopped,
    Playing,
    Paused,
    FastForward,
    FastReverse,
    Recording,
    Winding,
    Rewinding
};

const char *transportName(Transport transport);

// AV/C response codes (the ctype byte of a response frame).
constexpr std::uint8_t kAvcNotImplemented = 0x08;
constexpr std::uint8_t kAvcAccepted = 0x09;
constexpr std::uint8_t kAvcRejected = 0x0A;
constexpr std::uint8_t kAvcStable = 0x0C;  // implemented/stable: a status answer

// Frames moved per streamed frame while shuttling with PLAY fastest
// forward/reverse, without a deck's pace.
constexpr long kShuttleStep = 10;
// A deck's pace: WIND and the PLAY shuttle move the tape this many times as
// fast as playing does (dvcamsim --deck).
constexpr double kDeckWindSpeed = 20.0;

class Camcorder {
public:
    Camcorder(long tapeFrames, bool canRecord, bool pal = true, std::uint32_t vendorId = 0)
        : tapeFrames_(tapeFrames), canRecord_(canRecord), pal_(pal), vendorId_(vendorId)
    {
    }

    // Carries out one AV/C command frame and returns the response frame.
    std::vector<std::uint8_t> command(const std::uint8_t *frame, std::size_t length);

    // The frame of the tape to stream next, moving the position as the
    // transport does; -1 when nothing is streamed (the transport may stop
    // at an end of the tape).
    long nextFrame();
    bool streaming() const;

    // With a speed above 0 the tape winds as a deck's does: WIND forward
    // and rewind, and the PLAY shuttle, move the position `speed` times as
    // fast as playing, by the time that passes (elapse), and STOP or PLAY
    // during a wind take the tape where it got to. With 0 (the default)
    // WIND jumps to the end or the beginning at once and the shuttle moves
    // kShuttleStep frames a streamed frame.
    void setWindSpeed(double speed) { windSpeed_ = speed; }
    double windSpeed() const { return windSpeed_; }
    // `seconds` of time pass: a wind or shuttle at a deck's pace moves on,
    // stopping at an end of the tape.
    void elapse(double seconds);
    // Stands the tape at its end, stopped, at once (--at-end).
    void windToEnd();

    Transport transport() const { return transport_; }
    long position() const { return position_; }
    long tapeFrames() const { return tapeFrames_; }
    void stopForGood();  // the device was unplugged

    // Called with a short text on every change of the transport.
    std::function<void(const std::string &)> onTransportChange;

private:
    std::uint8_t play(std::uint8_t operand);
    std::uint8_t wind(std::uint8_t operand);
    std::uint8_t record(std::uint8_t operand);
    std::vector<std::uint8_t> status(const std::uint8_t *frame, std::size_t length) const;
    std::vector<std::uint8_t> unitStatus(const std::uint8_t *frame, std::size_t length) const;
    void setTransport(Transport transport, const char *reason = nullptr);
    void step(long delta);
    long shuttleFrame();

    long tapeFrames_;
    bool canRecord_;
    bool pal_;
    std::uint32_t vendorId_;
    // Frames a second at play speed, by the system of the tape's start.
    double frameRate() const { return pal_ ? 25.0 : 30000.0 / 1001.0; }

    long position_ = 0;
    Transport transport_ = Transport::Stopped;
    double windSpeed_ = 0.0;
    double windFraction_ = 0.0;  // frames moved at a deck's pace, not yet whole
};

std::string hexBytes(const std::uint8_t *bytes, std::size_t length);

}  // namespace dvcamsim
