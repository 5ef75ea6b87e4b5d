// The libraries that real DV programs use on a FireWire bus (librom1394,
// libavc1394, libiec61883), none of them ours, find the simulated camcorder
// through the libraw1394 double as they would find a real one: in its
// configuration ROM, through AV/C, and through its plug registers.
#include "vbus/dvcamsim/camsim_fixture.h"

#include <libavc1394/avc1394.h>
#include <libavc1394/avc1394_vcr.h>
#include <libavc1394/rom1394.h>
#include <libiec61883/iec61883.h>
#include <libraw1394/csr.h>
#include <libraw1394/raw1394.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using velmora::camsim::CamSim;
using velmora::camsim::Options;
using velmora::camsim::State;

constexpr int kCamcorderNode = 0;  // node number, as these libraries take it
// Full 16-bit node ID: the local bus number 0x3FF in the upper ten bits and node number 0 in the
// lower six, so 0x3FF << 6 | 0 = 0xFFC0. The plug calls of libiec61883 take this form, the rom1394
// and avc1394 calls the bare node number.
constexpr nodeid_t kCamcorderId = 0xFFC0;
// The upper 24 bits are the vendor ID, 0x0A4F57, which the ROM directory must repeat. A second
// camcorder on the bus is expected to have this value plus one.
constexpr octlet_t kCamcorderGuid = 0x0A4F570000D50001ULL;

Options tape(std::vector<std::string> extra = {})
{
    Options options;
    options.tape = VBUS_PAL_TAPE;
    options.extraArguments = std::move(extra);
    return options;
}

// Holds one libraw1394 handle on port 0 for a test. h is null when the bus can't be opened, so
// each test asserts it first. Declare it after the CamSim: the simulated bus must exist when the
// handle opens, and the handle is then destroyed before the simulator.
struct Handle {
    Handle() : h(raw1394_new_handle_on_port(0)) { }
    ~Handle()
    {
        if (h)
            raw1394_destroy_handle(h);
    }
    raw1394handle_t h;
};

// Copies the leaf texts, so the result stays valid after rom1394_free_directory. A null leaf
// becomes an empty string, since std::string can't be built from null, and keeps its place in the
// list.
std::vector<std::string> textLeaves(const rom1394_directory &dir)
{
    std::vector<std::string> leaves;
    for (int i = 0; i < dir.nr_textual_leafs; ++i)
        leaves.emplace_back(dir.textual_leafs[i] ? dir.textual_leafs[i] : "");
    return leaves;
}

TEST(PeerLibraries, Rom1394SeesAnAvcCamcorderAndALocalNode)
{
    CamSim sim(tape());
    Handle bus;
    ASSERT_NE(bus.h, nullptr);
    ASSERT_EQ(raw1394_get_nodecount(bus.h), 2);

    rom1394_directory dir;
    ASSERT_EQ(rom1394_get_directory(bus.h, kCamcorderNode, &dir), 0);
    EXPECT_EQ(rom1394_get_node_type(&dir), ROM1394_NODE_TYPE_AVC);
    EXPECT_EQ(dir.unit_spec_id, 0x00A02Du);
    EXPECT_EQ(dir.unit_sw_version, 0x010001u);
    EXPECT_EQ(dir.vendor_id, 0x0A4F57u);
    EXPECT_EQ(textLeaves(dir), (std::vector<std::string> {"Ostrell", "dvcamsim DV camcorder"}));
    // The directory owns its text leaves, so it is freed before the same struct is filled again
    // for the next node.
    rom1394_free_directory(&dir);
    EXPECT_EQ(rom1394_get_guid(bus.h, kCamcorderNode), kCamcorderGuid);
    EXPECT_EQ(rom1394_get_bus_info_block_length(bus.h, kCamcorderNode), 4) << "info_length";
    rom1394_bus_options options {};
    ASSERT_EQ(rom1394_get_bus_options(bus.h, kCamcorderNode, &options), 0);
    EXPECT_EQ(options.isc, 1);
    EXPECT_EQ(options.irmc, 0);
    EXPECT_EQ(options.max_rec, 512);

    // The local node has a ROM too, without an AV/C unit.
    ASSERT_EQ(rom1394_get_directory(bus.h, 1, &dir), 0);
    EXPECT_NE(rom1394_get_node_type(&dir), ROM1394_NODE_TYPE_AVC);
    EXPECT_EQ(textLeaves(dir), (std::vector<std::string> {"Velmora virtual bus"}));
    rom1394_free_directory(&dir);

    // Unplugged, the camcorder's ROM is gone: the local node, the only one
    // left, is node 0 now, and node 1 answers nothing.
    ASSERT_EQ(sim.command("unplug"), "ok");
    EXPECT_LT(rom1394_get_directory(bus.h, 1, &dir), 0);
    ASSERT_EQ(rom1394_get_directory(bus.h, 0, &dir), 0);
    EXPECT_EQ(textLeaves(dir), (std::vector<std::string> {"Velmora virtual bus"}));
    rom1394_free_directory(&dir);
}

TEST(PeerLibraries, Rom1394TellsTwoCamcordersApart)
{
    Options options = tape();
    // An additional camcorder beside the one from options.tape, playing the same file. With the
    // local node that makes three nodes, the camcorders being 0 and 1.
    options.camcorders = {std::string("tape=") + VBUS_PAL_TAPE};
    CamSim sim(options);
    Handle bus;
    ASSERT_NE(bus.h, nullptr);
    ASSERT_EQ(raw1394_get_nodecount(bus.h), 3);
    const struct {
        int node;
        octlet_t guid;
        const char *model;
    } nodes[] = {
        {0, kCamcorderGuid, "dvcamsim DV camcorder"},
        {1, kCamcorderGuid + 1, "dvcamsim DV camcorder 2"},
    };
    // Gathered over the loop because the model IDs can only be compared once both ROMs have been
    // read.
    std::vector<unsigned> models;
    for (const auto &n : nodes) {
        SCOPED_TRACE(n.node);
        rom1394_directory dir;
        ASSERT_EQ(rom1394_get_directory(bus.h, n.node, &dir), 0);
        EXPECT_EQ(rom1394_get_node_type(&dir), ROM1394_NODE_TYPE_AVC);
        EXPECT_EQ(textLeaves(dir), (std::vector<std::string> {"Ostrell", n.model}));
        models.push_back(dir.model_id);
        rom1394_free_directory(&dir);
        EXPECT_EQ(rom1394_get_guid(bus.h, n.node), n.guid);
        EXPECT_TRUE(avc1394_check_subunit_type(bus.h, n.node, AVC1394_SUBUNIT_TYPE_VCR));
    }
    ASSERT_EQ(models.size(), 2u);
    EXPECT_NE(models[0], models[1]);
}

TEST(PeerLibraries, Avc1394FindsTheTapeSubunitAndDrivesTheTransport)
{
    Options options = tape();
    CamSim sim(options);
    Handle bus;
    ASSERT_NE(bus.h, nullptr);
    EXPECT_TRUE(avc1394_check_subunit_type(bus.h, kCamcorderNode, AVC1394_SUBUNIT_TYPE_VCR));
    EXPECT_TRUE(
        avc1394_check_subunit_type(bus.h, kCamcorderNode, AVC1394_SUBUNIT_TYPE_VIDEO_CAMERA));
    // The counter-check: a subunit the camcorder lacks must be denied, or the two positive answers
    // above would prove little.
    EXPECT_FALSE(avc1394_check_subunit_type(bus.h, kCamcorderNode, AVC1394_SUBUNIT_TYPE_TUNER));

    EXPECT_EQ(avc1394_vcr_is_playing(bus.h, kCamcorderNode), 0u);
    avc1394_vcr_play(bus.h, kCamcorderNode);
    // Each transport command goes out through the library, but its effect is awaited in the
    // simulator's own state. Only then is the library asked again, so its answer can't date from
    // before the change.
    ASSERT_TRUE(sim.waitFor([](const State &s) { return s.transport == "playing"; }));
    // The call returns the play mode operand rather than a plain 1, and 0 when the tape isn't
    // playing.
    EXPECT_EQ(
        avc1394_vcr_is_playing(bus.h, kCamcorderNode), quadlet_t(AVC1394_VCR_OPERAND_PLAY_FORWARD));
    EXPECT_EQ(avc1394_vcr_is_recording(bus.h, kCamcorderNode), 0u);
    avc1394_vcr_pause(bus.h, kCamcorderNode);
    ASSERT_TRUE(sim.waitFor([](const State &s) { return s.transport == "paused"; }));
    avc1394_vcr_stop(bus.h, kCamcorderNode);
    ASSERT_TRUE(sim.waitFor([](const State &s) { return s.transport == "stopped"; }));

    // The signal mode tells a DV camcorder from an HDV one.
    quadlet_t mode = avc1394_transaction(bus.h, kCamcorderNode,
        AVC1394_CTYPE_STATUS | AVC1394_SUBUNIT_TYPE_VCR | AVC1394_SUBUNIT_ID_0 |
            AVC1394_VCR_COMMAND_OUTPUT_SIGNAL_MODE | 0xFF,
        2);
    // Byte by byte: 0C is the response code, 20 the tape subunit with ID 0, 78 the opcode echoed,
    // and 80 the signal mode, which has replaced the FF placeholder sent in the request.
    EXPECT_EQ(mode, 0x0C207880u) << "stable, SD 625/50";
}

// Takes the output plug register from the simulator's state, where it is hexadecimal text, not
// over the bus. This checks the library's work independently of the library.
std::uint32_t outputPlug(const CamSim &sim)
{
    return std::uint32_t(std::stoul(sim.state().raw.at("opcr"), nullptr, 16));
}

TEST(PeerLibraries, Iec61883ConnectsThroughThePlugRegisters)
{
    struct Case {
        const char *what;
        std::vector<std::string> extra;
        int channel;  // what the connection uses
    } cases[] = {
        {"the camcorder broadcasts on 63: the connection joins it", {}, 63},
        {"no broadcast: a channel and bandwidth are allocated", {"--no-broadcast"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CamSim sim(tape(c.extra));
        Handle bus;
        ASSERT_NE(bus.h, nullptr);
        const std::uint32_t before = outputPlug(sim);
        // A plug of -1 leaves the choice to the library. What connect writes back here must be
        // handed unchanged to disconnect.
        int oplug = -1, iplug = -1, bandwidth = 1;
        int channel = iec61883_cmp_connect(
            bus.h, kCamcorderId, &oplug, raw1394_get_local_id(bus.h), &iplug, &bandwidth);
        ASSERT_EQ(channel, c.channel);
        EXPECT_EQ(oplug, 0);
        State state = sim.state();
        EXPECT_EQ(state.raw.at("output_channel"), std::to_string(c.channel));
        if (c.extra.empty()) {
            EXPECT_EQ(outputPlug(sim), before) << "a broadcast connection is used as it is";
        } else {
            std::uint32_t opcr = outputPlug(sim);
            // Bits 24-29 count the point-to-point connections and bits 16-21 hold the channel. For
            // 0x8100007A that gives 0x81 & 0x3F = 1 connection on channel 0; 0x803F007A would be
            // none, on channel 63.
            EXPECT_EQ(opcr >> 24 & 0x3F, 1u) << "one point-to-point connection";
            EXPECT_EQ(opcr >> 16 & 0x3F, std::uint32_t(c.channel));
            EXPECT_GT(bandwidth, 0);
            quadlet_t available = 0;
            ASSERT_EQ(raw1394_read(bus.h, raw1394_get_irm_id(bus.h),
                          CSR_REGISTER_BASE + CSR_BANDWIDTH_AVAILABLE, 4, &available),
                0);
            // The register arrives in bus byte order, hence ntohl. 4915 units are available on an
            // idle bus, so exactly what connect reported must be missing.
            EXPECT_EQ(ntohl(available), 4915u - unsigned(bandwidth));
        }
        ASSERT_EQ(iec61883_cmp_disconnect(bus.h, kCamcorderId, oplug, raw1394_get_local_id(bus.h),
                      iplug, unsigned(channel), unsigned(bandwidth)),
            0);
        EXPECT_EQ(outputPlug(sim) >> 24 & 0x3F, 0u);
        quadlet_t channels = 0;
        ASSERT_EQ(raw1394_read(bus.h, raw1394_get_irm_id(bus.h),
                      CSR_REGISTER_BASE + CSR_CHANNELS_AVAILABLE_HI, 4, &channels),
            0);
        // This register covers channels 0-31 with channel 0 in the top bit, so the cleared lowest
        // bit is channel 31, not the camcorder's 63. Had channel 0 not been given back, the value
        // would be 0x7FFFFFFE.
        EXPECT_EQ(ntohl(channels), 0xFFFFFFFEu) << "every channel back but the broadcast one";
    }
}

struct Captured {
    std::vector<std::vector<unsigned char>> frames;
    int incomplete = 0;
};

// Called by libiec61883 for each frame. The bytes are copied because the buffer belongs to the
// library. Incomplete frames are stored as well as counted, so that positions in the list still
// match the tape. Returning 0 lets reception go on.
int onFrame(unsigned char *data, int len, int complete, void *callbackData)
{
    auto *captured = static_cast<Captured *>(callbackData);
    captured->frames.emplace_back(data, data + len);
    if (!complete)
        ++captured->incomplete;
    return 0;
}

TEST(PeerLibraries, Iec61883ReceivesWholeFramesOnTheConnectedChannel)
{
    CamSim sim(tape({"--no-broadcast"}));
    Handle bus;
    ASSERT_NE(bus.h, nullptr);
    int oplug = -1, iplug = -1, bandwidth = 0;
    int channel = iec61883_cmp_connect(
        bus.h, kCamcorderId, &oplug, raw1394_get_local_id(bus.h), &iplug, &bandwidth);
    ASSERT_GE(channel, 0);
    ASSERT_NE(channel, 63);
    Captured captured;
    iec61883_dv_fb_t dv = iec61883_dv_fb_init(bus.h, onFrame, &captured);
    ASSERT_NE(dv, nullptr);
    // Reception starts before the tape does; the other way round the first frames could be missed
    // and the comparison by index below would fail.
    ASSERT_EQ(iec61883_dv_fb_start(dv, channel), 0);
    ASSERT_EQ(sim.command("play"), "ok");
    // Frames are delivered only from inside raw1394_loop_iterate, on this thread, so the list
    // needs no lock. An interrupted call is repeated; another error leaves the loop, and the frame
    // count below then fails.
    while (captured.frames.size() < 10) {
        if (raw1394_loop_iterate(bus.h) < 0 && errno != EINTR)
            break;
    }
    iec61883_dv_fb_close(dv);
    ASSERT_EQ(captured.frames.size(), 10u);
    EXPECT_EQ(captured.incomplete, 0);
    // Played from the start of the tape: frame i is the tape's frame i.
    std::vector<unsigned char> tapeBytes(144000 * 10);
    FILE *file = std::fopen(VBUS_PAL_TAPE, "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fread(tapeBytes.data(), 1, tapeBytes.size(), file), tapeBytes.size());
    std::fclose(file);
    for (std::size_t i = 0; i < captured.frames.size(); ++i) {
        // Checked first so that memcmp stays inside the received frame. Frame 3, for example, is
        // compared with the tape from byte 432000.
        ASSERT_EQ(captured.frames[i].size(), 144000u);
        EXPECT_EQ(std::memcmp(captured.frames[i].data(), tapeBytes.data() + i * 144000, 144000), 0)
            << "frame " << i;
    }
    iec61883_cmp_disconnect(bus.h, kCamcorderId, oplug, raw1394_get_local_id(bus.h), iplug,
        unsigned(channel), unsigned(bandwidth));
}

// Global because the reset handler takes no user data pointer. The test clears it before the
// reset, so a new value shows that the handler ran.
unsigned int resetGeneration = 0;
// Replaces the library's default handler and so must update the handle's generation itself.
// Without that, later requests on the handle would carry the old generation and fail.
int onBusReset(raw1394handle_t h, unsigned int generation)
{
    resetGeneration = generation;
    raw1394_update_generation(h, generation);
    return 0;
}

TEST(PeerLibraries, BusResetOnRequestKeepsTheNodeIds)
{
    CamSim sim(tape());
    Handle bus;
    ASSERT_NE(bus.h, nullptr);
    raw1394_set_bus_reset_handler(bus.h, onBusReset);
    const unsigned int generation = raw1394_get_generation(bus.h);
    resetGeneration = 0;
    ASSERT_EQ(raw1394_reset_bus(bus.h), 0);
    // The reset handler runs inside this call, so resetGeneration can't be checked before it.
    ASSERT_EQ(raw1394_loop_iterate(bus.h), 0);
    EXPECT_EQ(resetGeneration, generation + 1);
    EXPECT_EQ(raw1394_get_local_id(bus.h), 0xFFC1);
    EXPECT_EQ(raw1394_get_nodecount(bus.h), 2);
    // These transactions also show that the handle works in the new generation.
    EXPECT_EQ(rom1394_get_guid(bus.h, kCamcorderNode), kCamcorderGuid);
    EXPECT_TRUE(avc1394_check_subunit_type(bus.h, kCamcorderNode, AVC1394_SUBUNIT_TYPE_VCR));
}

}  // namespace
