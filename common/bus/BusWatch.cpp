/*
 * Follows the bus resets of one port on a libraw1394 handle of its own. handleEvents runs one
 * round of the library's event loop, in which the static callback onBusReset stores the new
 * generation and sets resetSeen_ for handleEvents to return. An error stays in error_ and ends the
 * watch: later calls return false at once.
 */
#include "common/bus/BusWatch.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

namespace velmora::bus {

std::unique_ptr<BusWatch> BusWatch::open(int port, std::string &why)
{
    raw1394handle_t handle = raw1394_new_handle_on_port(port);
    if (!handle) {
        why = "port " + std::to_string(port) + " does not open: " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<BusWatch> watch(new BusWatch(handle, port));
    // The callback receives only the handle and finds its object through this pointer, so it is
    // set before notification is turned on.
    raw1394_set_userdata(handle, watch.get());
    raw1394_set_bus_reset_handler(handle, &BusWatch::onBusReset);
    raw1394_busreset_notify(handle, RAW1394_NOTIFY_ON);
    watch->generation_ = raw1394_get_generation(handle);
    return watch;
}

BusWatch::BusWatch(raw1394handle_t handle, int port) : handle_(handle), port_(port) { }

BusWatch::~BusWatch()
{
    raw1394_destroy_handle(handle_);
}

int BusWatch::fd() const
{
    return raw1394_get_fd(handle_);
}

int BusWatch::onBusReset(raw1394handle_t handle, unsigned int generation)
{
    // Later requests on this handle carry the new generation, as
    // libraw1394's own handler does it.
    raw1394_update_generation(handle, generation);
    auto *self = static_cast<BusWatch *>(raw1394_get_userdata(handle));
    self->generation_ = generation;
    self->resetSeen_ = true;
    return 0;
}

bool BusWatch::handleEvents()
{
    if (lost())
        return false;
    // raw1394_loop_iterate blocks while nothing waits: a caller woken for
    // another reason (or twice for one event) must not hang here.
    pollfd p {fd(), POLLIN, 0};
    int ready;
    do
        ready = poll(&p, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        error_ = std::string("the bus of port ") + std::to_string(port_) +
            " cannot be watched: " + std::strerror(errno);
        return false;
    }
    if (ready == 0)
        return false;
    // Cleared first, so that the return value speaks of this round alone. An interrupted iterate
    // is no loss of the bus; the next call tries again.
    resetSeen_ = false;
    if (raw1394_loop_iterate(handle_) < 0 && errno != EINTR)
        error_ = std::string("the bus of port ") + std::to_string(port_) +
            " is gone: " + std::strerror(errno);
    return resetSeen_;
}

}  // namespace velmora::bus
