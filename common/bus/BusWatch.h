// Notices bus resets on one port. A bus reset renumbers the nodes and ends
// every plug connection that is not restored within about a second
// (PlugConnection.h), so a program that holds connections watches for it
// and restores them at once.
//
// One libraw1394 handle whose only job is this: nothing else runs on it, so
// its events are only resets. Poll fd() (or hand it to a QSocketNotifier)
// and call handleEvents() when it is readable:
//
//   std::string why;
//   auto watch = velmora::bus::BusWatch::open(0, why);
//   ... fd() readable ...
//   if (watch->handleEvents()) { rescan, restorePlug ... }
//   else if (watch->lost()) { the bus is gone: watch->error() }
#pragma once

#include <libraw1394/raw1394.h>

#include <memory>
#include <string>

namespace velmora::bus {

class BusWatch {
public:
    // Opens a handle on `port`; nullptr with `why` on failure.
    static std::unique_ptr<BusWatch> open(int port, std::string &why);
    ~BusWatch();
    BusWatch(const BusWatch &) = delete;
    BusWatch &operator=(const BusWatch &) = delete;

    int port() const { return port_; }
    // The descriptor to poll for readability.
    int fd() const;
    // Takes the events that wait, without blocking when none does (one
    // raw1394_loop_iterate). Returns whether a bus reset came; generation()
    // is then the new one. A handle that failed (the kernel or the bus went
    // away) makes lost() true, error() says why, and nothing comes any more.
    bool handleEvents();
    unsigned generation() const { return generation_; }
    bool lost() const { return !error_.empty(); }
    const std::string &error() const { return error_; }

private:
    BusWatch(raw1394handle_t handle, int port);
    static int onBusReset(raw1394handle_t handle, unsigned int generation);

    raw1394handle_t handle_;
    int port_;
    unsigned generation_ = 0;
    bool resetSeen_ = false;
    std::string error_;
};

}  // namespace velmora::bus
