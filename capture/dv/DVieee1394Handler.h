// Receiving a DV stream from the IEEE 1394 bus and assembling it into
// frames in a buffer the caller supplies.
#pragma once

#include "capture/dv/DVFrameAssembler.h"
#include "capture/dv/FrameSource.h"

#include <QObject>

#include <libraw1394/raw1394.h>

class DVieee1394Handler : public QObject, public FrameSource {
    Q_OBJECT

public:
    // Opens the bus on `port` and receives `channel`, then gives up the
    // rights the program was started with. A failed open leaves `handle`
    // null. The toolkit object gets neither the parent nor the name.
    DVieee1394Handler(QObject *parent, const char *name, int port, int channel);

    // Takes over a handle opened earlier with openieee1394 (null if that
    // failed), for programs that must open the bus before the toolkit's
    // application object exists. Gives up the rights too.
    DVieee1394Handler(raw1394handle_t opened, int port, int channel);

    // Stops receiving and closes the bus.
    ~DVieee1394Handler() override;

    // Opens adapter `port`, starts isochronous receive on `channel` with
    // `callback` and returns the handle, or null after a message on
    // standard error.
    static raw1394handle_t openieee1394(
        int channel, int port, raw1394_iso_recv_handler_t callback = ieee1394_iso_handler);

    // The receive callback registered with libraw1394. Hands every packet to
    // the handler whose handle it came from and always lets the batch go on.
    static raw1394_iso_disposition ieee1394_iso_handler(raw1394handle_t handle, unsigned char *data,
        unsigned int length, unsigned char channel, unsigned char tag, unsigned char sy,
        unsigned int cycle, unsigned int dropped);

    // Blocks until a packet that starts a frame is held. Returns 2, or -1
    // when there is no bus, it failed or the receive time-out passed.
    int sync_ieeeFrame();

    // Assembles the frame starting with the held packet into `frame` (at
    // least 144000 bytes) and returns the bytes that arrived: 144000 (625/50)
    // or 120000 (525/60) for a frame without loss, 480 less per lost packet.
    // Blocks of lost packets keep what `frame` held. When the data stops, a
    // frame that arrived whole is still handed out. -1 when there is no bus,
    // it failed or the receive time-out passed.
    int get_ieeeFrame(unsigned char *frame);
    // What arrived of the frame get_ieeeFrame handed out last.
    const FrameReceipt &receipt() const { return assembler.receipt(); }

    // The same as a frame source. waitForData returns 1 at once when
    // packets are waiting to be taken, else polls the bus descriptor (1
    // data, 0 time-out, -1 failure or no bus).
    int waitForData(int timeoutMs) override;
    bool syncFrame() override { return sync_ieeeFrame() >= 0; }
    bool nextFrame(unsigned char *frame) override { return get_ieeeFrame(frame) >= 0; }
    const FrameReceipt &lastReceipt() const override { return receipt(); }

    // How long sync_ieeeFrame and get_ieeeFrame wait for the next packets
    // before they give up with -1, so that a device that stops sending in
    // the middle of a frame does not block the program for ever. Negative
    // (the default): wait without end.
    void setReceiveTimeout(int timeoutMs) { receiveTimeoutMs = timeoutMs; }

    // Receives `newChannel` on `newPort` from now on (a plug connection's
    // channel, a device on another port): the bus is opened anew unless
    // both are what is received already. False when that failed; `handle`
    // is then null until a later call succeeds.
    bool listen(int newPort, int newChannel);

    int port;
    int channel;
    raw1394handle_t handle;

private:
    int fetchBatch();
    int pollBus(int timeoutMs);

    DVFrameAssembler assembler;
    int receiveTimeoutMs = -1;
};
