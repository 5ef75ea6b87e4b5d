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

enum class Transport { Stopped, Playing, Paused, FastForward, FastReverse, Recording };

const char *transportName(Transport transport);

// AV/C response codes (the ctype byte of a response frame).
constexpr std::uint8_t kAvcNotImplemented = 0x08;
constexpr std::uint8_t kAvcAccepted = 0x09;
constexpr std::uint8_t kAvcRejected = 0x0A;
constexpr std::uint8_t kAvcStable = 0x0C;  // implemented/stable: a status answer

// Frames moved per streamed frame while shuttling with PLAY fastest
// forward/reverse.
constexpr long kShuttleStep = 10;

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

    long tapeFrames_;
    bool canRecord_;
    bool pal_;
    std::uint32_t vendorId_;
    long position_ = 0;
    Transport transport_ = Transport::Stopped;
};

std::string hexBytes(const std::uint8_t *bytes, std::size_t length);

}  // namespace dvcamsim
