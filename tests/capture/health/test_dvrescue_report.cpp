// The DVRescue report: its structure and values read back with Qt's XML
// stream reader (report_reader.h), groups by qualities, the frames that are
// reported and how, a report that is whole after every flush and after the
// writer was killed, and failures that come back as results.
#include "capture/health/DVRescueReport.h"
#include "tests/capture/health/dv_frame_builder.h"
#include "tests/capture/health/report_reader.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using dvbuild::DvFrameBuilder;
using reportxml::Element;
using testsupport::ScratchDir;
namespace fs = std::filesystem;

namespace {

// Feeds frames through the analysis and the tracker into a report, as the
// capture does.
class Feeder {
public:
    // Keeps a reference, so the report must outlive the feeder.
    explicit Feeder(DVRescueReport &report) : report(report) { }

    // The tracker compares each frame with those before it, so frames must be added in stream
    // order. `n` and `pos` count the frames handed over: `lostBefore` reaches the tracker but
    // moves neither, and a failed addFrame() still advances both.
    DVRescueReport::Result add(
        const DvFrameBuilder &frame, FrameArrival arrival = {}, int64_t lostBefore = 0)
    {
        const FrameHealth health = analyseFrame(frame.data(), frame.size(), arrival);
        const FrameContinuity continuity = tracker.add(health, lostBefore);
        const DVRescueReport::Result r = report.addFrame(n, pos, health, continuity);
        ++n;
        pos += frame.size();
        return r;
    }

    DVRescueReport &report;
    HealthTracker tracker;
    int64_t n = 0;
    int64_t pos = 0;
};

// A PAL or NTSC frame with the time code of frame `index` from 10:00:00:00.
DvFrameBuilder at(int index, bool pal = true)
{
    // Index 30 gives 10:00:01:00 in NTSC, counted at 30 a second without drop frame, and
    // 10:00:01:05 in PAL. The hour is fixed, so the index has to stay below one hour of frames.
    DvFrameBuilder frame(pal);
    const int fps = pal ? 25 : 30;
    const int seconds = index / fps;
    frame.timeCode(10, seconds / 60, seconds % 60, index % fps);
    return frame;
}

DVRescueReport::Media media(const std::string &ref = "take001.avi")
{
    DVRescueReport::Media m;
    m.ref = ref;
    m.format = "AVI";
    m.size = 123456;
    return m;
}

reportxml::Document read(const fs::path &path)
{
    return reportxml::parseFile(path.string());
}

// Without a `media` element the caller gets an empty one, so its checks fail on empty strings and
// not on a null pointer. Otherwise the reference points into `doc`, which must therefore be a
// named variable that lives on.
const Element &mediaOf(const reportxml::Document &doc)
{
    static const Element none;
    const Element *m = doc.root.first("media");
    return m ? *m : none;
}

}  // namespace

// The suffix is added to the whole name: the extension stays and a directory in front is left
// alone.
TEST(DVRescueReport, NameIsTheAviNameWithSuffix)
{
    EXPECT_EQ(DVRescueReport::nameFor("take001.avi"), "take001.avi.dvrescue.xml");
    EXPECT_EQ(DVRescueReport::nameFor("/a/b/c.dv"), "/a/b/c.dv.dvrescue.xml");
}

TEST(DVRescueReport, CleanTakeGivesTheGroupAndItsCountsOnly)
{
    ScratchDir dir;
    const fs::path path = dir / "take001.avi.dvrescue.xml";
    DVRescueReport report;
    ASSERT_TRUE(report.open(path.string(), "vmdvcap", "0.1", media()).Ok());
    Feeder feed(report);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(feed.add(at(i)).Ok());
    }
    ASSERT_TRUE(report.close().Ok());
    EXPECT_FALSE(report.isOpen());

    const reportxml::Document doc = read(path);
    ASSERT_TRUE(doc.ok) << doc.error;
    EXPECT_EQ(doc.root.name.toStdString(), "dvrescue");
    EXPECT_EQ(doc.root.ns.toStdString(), "https://mediaarea.net/dvrescue");
    EXPECT_EQ(doc.root.attr("version"), "1.2");
    const Element *creator = doc.root.first("creator");
    ASSERT_NE(creator, nullptr);
    ASSERT_NE(creator->first("program"), nullptr);
    // The exact count and the two positions below pin the order creator, then media, which first()
    // alone would not show.
    ASSERT_EQ(doc.root.children.size(), 2u);
    EXPECT_EQ(doc.root.children[0].name.toStdString(), "creator");
    EXPECT_EQ(doc.root.children[1].name.toStdString(), "media");
    const Element &m = mediaOf(doc);
    EXPECT_EQ(m.attr("ref"), "take001.avi");
    EXPECT_EQ(m.attr("format"), "AVI");
    EXPECT_EQ(m.attr("size"), "123456");
    const auto groups = m.all("frames");
    ASSERT_EQ(groups.size(), 1u);
    const Element &g = *groups[0];
    EXPECT_EQ(g.attr("count"), "50");
    EXPECT_EQ(g.attr("pts"), "00:00:00.000000");
    // The end is where the next frame would start: 50 frames at 25 a second give 2 s, not the 1.96
    // s at which the last one begins.
    EXPECT_EQ(g.attr("end_pts"), "00:00:02.000000");
    EXPECT_EQ(g.attr("size"), "720x576");
    EXPECT_EQ(g.attr("video_rate"), "25");
    EXPECT_EQ(g.attr("chroma_subsampling"), "4:2:0");
    EXPECT_EQ(g.attr("aspect_ratio"), "4/3");
    EXPECT_EQ(g.attr("audio_rate"), "48000");
    EXPECT_EQ(g.attr("channels"), "2");
    // Undamaged frames with continuous time code raise the group's count and leave no element of
    // their own.
    EXPECT_TRUE(g.children.empty());
}

// The creator's text content, read with the stream reader's text.
TEST(DVRescueReport, CreatorNamesTheProgram)
{
    ScratchDir dir;
    const fs::path path = dir / "r.xml";
    DVRescueReport report;
    ASSERT_TRUE(report.open(path.string(), "vmdv2avi", "0.1", media()).Ok());
    ASSERT_TRUE(report.close().Ok());
    QFile file(QString::fromStdString(path.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A reader of its own, because reportxml::Element drops text content. The `version` looked for
    // here is an element with the program's version, not the root's attribute of that name.
    QXmlStreamReader reader(&file);
    QString program;
    QString version;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            if (reader.name() == QLatin1String("program")) {
                program = reader.readElementText();
            } else if (reader.name() == QLatin1String("version")) {
                version = reader.readElementText();
            }
        }
    }
    EXPECT_FALSE(reader.hasError());
    EXPECT_EQ(program.toStdString(), "vmdv2avi");
    EXPECT_EQ(version.toStdString(), "0.1");
    // Before any frame: the media holds no group.
    const reportxml::Document doc = read(path);
    ASSERT_TRUE(doc.ok) << doc.error;
    EXPECT_TRUE(mediaOf(doc).children.empty());
}

// Eleven PAL frames, 0 to 10, each with a different reason to be reported or none. Frames 0 to 2,
// 4 and 10 must not appear, so the test also shows what does not count as damage.
TEST(DVRescueReport, DamagedFramesAreReportedWithTheirCounts)
{
    ScratchDir dir;
    const fs::path path = dir / "r.xml";
    DVRescueReport report;
    ASSERT_TRUE(report.open(path.string(), "vmdvcap", "0.1", media()).Ok());
    Feeder feed(report);
    for (int i = 0; i < 3; ++i) {
        feed.add(at(i).sequenceNumber(i % 12).recorded(2021, 3, 4, 5, 6, 7));
    }
    // Frame 3: STA in sequences 2 and 3, audio errors in 0 and 1.
    DvFrameBuilder damaged = at(3).sequenceNumber(3).recorded(2021, 3, 4, 5, 6, 7);
    // Sequence 2 gets STA 10 in blocks 0 to 9. Sequence 3 gets STA 2 in blocks 0 to 4 and STA 10
    // in block 100, so one value occurs in two sequences and one sequence holds two values.
    damaged.staRun(2, 10, 10).staRun(3, 5, 2).sta(3, 100, 10);
    damaged.audioErrorBlock(0, 0).audioErrorBlock(0, 1).audioErrorBlock(1, 7);
    feed.add(damaged);
    // The recording date stops here, after four frames that had one. That alone does not get frame
    // 4 reported.
    feed.add(at(4).sequenceNumber(4));
    feed.add(at(4).sequenceNumber(4));  // frame 5: time code and sequence number repeat
    // Time code and sequence number both go from 4 to 6 with no lost frame declared, so both count
    // as jumps.
    feed.add(at(6).sequenceNumber(6).recordingStart().absoluteTrack(1000));  // frame 6
    feed.add(at(7).sequenceNumber(7).recordingEnd().noPacks(dv::kVauxSection));
    DvFrameBuilder full = at(8).sequenceNumber(8);  // frame 8: all concealed
    for (int s = 0; s < 12; ++s) {
        full.staRun(s, 135, 15);
        for (int b = 0; b < 9; ++b) {
            full.audioErrorBlock(s, b);
        }
    }
    feed.add(full);
    // No sequenceNumber() call: the builder's 0xF stays, which stands for no number, so `seqn` is
    // missing as well as `tc`.
    DvFrameBuilder bare = at(9);
    bare.noPacks(dv::kSubcodeSection).noPacks(dv::kVauxSection).noPacks(dv::kAudioSection);
    feed.add(bare);  // frame 9: no packs at all
    // Follows a frame with neither time code nor sequence number. It must not be reported, so
    // values that are unknown in between do not make a jump.
    feed.add(at(10).sequenceNumber(10));
    ASSERT_TRUE(report.close().Ok());

    const reportxml::Document doc = read(path);
    ASSERT_TRUE(doc.ok) << doc.error;
    const auto frames = reportxml::framesOf(doc.root);
    std::vector<std::string> numbers;
    for (const Element *f : frames) {
        numbers.push_back(f->attr("n"));
    }
    EXPECT_EQ(numbers, (std::vector<std::string> {"3", "5", "6", "7", "8", "9"}));
    ASSERT_EQ(frames.size(), 6u);

    const Element &f3 = *frames[0];
    // A PAL frame is 144000 bytes, so frame 3 starts at byte 432000. Its time is 3/25 s, which is
    // 0.12 s.
    EXPECT_EQ(f3.attr("pos"), std::to_string(3 * 144000));
    EXPECT_EQ(f3.attr("pts"), "00:00:00.120000");
    EXPECT_EQ(f3.attr("tc"), "10:00:00:03");
    EXPECT_EQ(f3.attr("rdt"), "2021-03-04 05:06:07");
    EXPECT_EQ(f3.attr("seqn"), "3");
    EXPECT_FALSE(f3.has("tc_r") || f3.has("tc_nc") || f3.has("seqn_r") || f3.has("seqn_nc"));
    EXPECT_FALSE(f3.has("abst") || f3.has("rec_start") || f3.has("full_conceal_vid"));
    const auto dseqs = f3.all("dseq");
    // Only the four sequences with errors get a `dseq`; the other eight are left out.
    ASSERT_EQ(dseqs.size(), 4u);
    EXPECT_EQ(dseqs[0]->attr("n"), "0");
    ASSERT_EQ(dseqs[0]->children.size(), 1u);
    EXPECT_EQ(dseqs[0]->children[0].name.toStdString(), "aud");
    EXPECT_EQ(dseqs[0]->children[0].attr("t"), "1");
    EXPECT_EQ(dseqs[0]->children[0].attr("n"), "2");
    EXPECT_EQ(dseqs[1]->attr("n"), "1");
    EXPECT_EQ(dseqs[1]->first("aud")->attr("n"), "1");
    EXPECT_EQ(dseqs[2]->attr("n"), "2");
    ASSERT_EQ(dseqs[2]->all("sta").size(), 1u);
    EXPECT_EQ(dseqs[2]->first("sta")->attr("t"), "10");
    EXPECT_EQ(dseqs[2]->first("sta")->attr("n"), "10");
    EXPECT_EQ(dseqs[3]->attr("n"), "3");
    const auto sta3 = dseqs[3]->all("sta");
    ASSERT_EQ(sta3.size(), 2u);
    EXPECT_EQ(sta3[0]->attr("t"), "2");
    EXPECT_EQ(sta3[0]->attr("n"), "5");
    EXPECT_EQ(sta3[1]->attr("t"), "10");
    EXPECT_EQ(sta3[1]->attr("n"), "1");
    // The frame's totals after the sequences, with their even part.
    const auto totals = f3.all("sta");
    // Ordered by STA value, not by where it was met first: sequence 2 already holds value 10, yet
    // value 2, found from sequence 3 on, leads the list.
    ASSERT_EQ(totals.size(), 2u);
    EXPECT_EQ(totals[0]->attr("t"), "2");
    EXPECT_EQ(totals[0]->attr("n"), "5");
    // The even part counts the errors in sequences with an even number. All five blocks with STA 2
    // are in sequence 3, so it is 0.
    EXPECT_EQ(totals[0]->attr("n_even"), "0");
    EXPECT_EQ(totals[1]->attr("t"), "10");
    // Ten blocks in sequence 2 and one in sequence 3 make 11, of which the ten in sequence 2 are
    // the even part.
    EXPECT_EQ(totals[1]->attr("n"), "11");
    EXPECT_EQ(totals[1]->attr("n_even"), "10");
    ASSERT_NE(f3.first("aud"), nullptr);
    EXPECT_EQ(f3.first("aud")->attr("n"), "3");
    // Two of the three error blocks are in sequence 0, the third in sequence 1.
    EXPECT_EQ(f3.first("aud")->attr("n_even"), "2");
    std::vector<std::string> order;
    // The order across different names has to be read from `children`, as all() gives one name at
    // a time.
    for (const Element &child : f3.children) {
        order.push_back(child.name.toStdString());
    }
    EXPECT_EQ(
        order, (std::vector<std::string> {"dseq", "dseq", "dseq", "dseq", "sta", "sta", "aud"}));

    const Element &f5 = *frames[1];
    EXPECT_EQ(f5.attr("tc"), "10:00:00:04");
    EXPECT_EQ(f5.attr("tc_r"), "1");
    EXPECT_EQ(f5.attr("seqn_r"), "1");
    // A repeated value is marked as a repeat and not also as a jump.
    EXPECT_FALSE(f5.has("tc_nc"));
    EXPECT_TRUE(f5.children.empty());

    const Element &f6 = *frames[2];
    EXPECT_EQ(f6.attr("rec_start"), "1");
    EXPECT_EQ(f6.attr("abst"), "1000");
    EXPECT_EQ(f6.attr("tc_nc"), "1");  // 4 to 6
    EXPECT_EQ(f6.attr("seqn_nc"), "1");

    const Element &f7 = *frames[3];
    EXPECT_EQ(f7.attr("rec_end"), "1");
    EXPECT_EQ(f7.attr("no_pack_vid"), "1");
    // One section without packs is named by its own attribute. The general `no_pack` is for a
    // frame where all three lack them, and it then replaces the three, as frame 9 shows.
    EXPECT_FALSE(f7.has("no_pack_sub") || f7.has("no_pack_aud") || f7.has("no_pack"));

    const Element &f8 = *frames[4];
    EXPECT_EQ(f8.attr("full_conceal_vid"), "1");
    EXPECT_EQ(f8.attr("full_conceal_aud"), "1");
    EXPECT_EQ(f8.attr("full_conceal"), "1");
    EXPECT_EQ(f8.all("dseq").size(), 12u);
    // 12 sequences of 135 blocks are 1620, and the six even ones hold 810. For audio, 12 times 9
    // is 108, with 54 in the even ones.
    EXPECT_EQ(f8.first("sta")->attr("n"), "1620");
    EXPECT_EQ(f8.first("sta")->attr("n_even"), "810");
    EXPECT_EQ(f8.first("aud")->attr("n"), "108");
    EXPECT_EQ(f8.first("aud")->attr("n_even"), "54");

    const Element &f9 = *frames[5];
    EXPECT_EQ(f9.attr("no_pack"), "1");
    EXPECT_FALSE(f9.has("no_pack_sub") || f9.has("tc") || f9.has("seqn"));

    // The group still holds every frame; the qualities of the group do not
    // change for a frame that does not know them (frames 7 and 9).
    const auto groups = mediaOf(doc).all("frames");
    ASSERT_EQ(groups.size(), 1u);
    // Reported or not, all 11 frames count, and 11/25 s is the end time of 0.44 s.
    EXPECT_EQ(groups[0]->attr("count"), "11");
    EXPECT_EQ(groups[0]->attr("end_pts"), "00:00:00.440000");
}

// One second of PAL followed by NTSC in the same report. Times and byte positions must carry on
// over the change, although frame length and frame size differ on either side.
TEST(DVRescueReport, NtscTimesAndASystemChange)
{
    ScratchDir dir;
    const fs::path path = dir / "r.xml";
    DVRescueReport report;
    ASSERT_TRUE(report.open(path.string(), "vmdvcap", "0.1", media()).Ok());
    Feeder feed(report);
    for (int i = 0; i < 25; ++i) {
        feed.add(at(i, true));
    }
    for (int i = 0; i < 31; ++i) {
        DvFrameBuilder frame = at(i, false);
        // One STA in the last frame gets it reported, so that its number, time and position can be
        // checked. It is frame 25 + 30 = 55 of the take.
        if (i == 30) {
            frame.sta(0, 0, 7);
        }
        feed.add(frame);
    }
    ASSERT_TRUE(report.close().Ok());
    const reportxml::Document doc = read(path);
    ASSERT_TRUE(doc.ok) << doc.error;
    const auto groups = mediaOf(doc).all("frames");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->attr("count"), "25");
    EXPECT_EQ(groups[0]->attr("end_pts"), "00:00:01.000000");
    EXPECT_EQ(groups[1]->attr("count"), "31");
    EXPECT_EQ(groups[1]->attr("pts"), "00:00:01.000000");
    EXPECT_EQ(groups[1]->attr("size"), "720x480");
    EXPECT_EQ(groups[1]->attr("video_rate"), "30000/1001");
    EXPECT_EQ(groups[1]->attr("chroma_subsampling"), "4:1:1");
    // 31 frames of 1001/30 ms: 1.034367 s.
    EXPECT_EQ(groups[1]->attr("end_pts"), "00:00:02.034367");
    const auto frames = reportxml::framesOf(doc.root);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->attr("n"), "55");
    // The PAL second plus 30 NTSC frames of 1001/30000 s each: 1 + 1.001 s.
    EXPECT_EQ(frames[0]->attr("pts"), "00:00:02.001000");
    // Each frame before it counts with the size of its own system: 144000 bytes for PAL, 120000
    // for NTSC.
    EXPECT_EQ(frames[0]->attr("pos"), std::to_string(25 * 144000 + 30 * 120000));
    EXPECT_EQ(frames[0]->attr("tc"), "10:00:01:00");
}

// A new group wherever a known quality changes; an unknown one (a pack
// missing) never starts one, and fills in the group's value not known yet.
TEST(DVRescueReport, GroupsFollowTheQualities)
{
    ScratchDir dir;
    const fs::path path = dir / "r.xml";
    DVRescueReport report;
    ASSERT_TRUE(report.open(path.string(), "vmdvcap", "0.1", media()).Ok());
    Feeder feed(report);
    int i = 0;
    for (; i < 5; ++i) {
        feed.add(at(i).noPacks(dv::kVauxSection));  // aspect not known
    }
    for (; i < 10; ++i) {
        // The first frames with a known aspect ratio. They join the open group and give it 4/3,
        // where a new group would leave a count of 5.
        feed.add(at(i));
    }
    ASSERT_TRUE(report.flush().Ok());  // the first group's start tag is on disk
    for (; i < 15; ++i) {
        feed.add(at(i).wide());
    }
    // Frame 15 knows neither aspect ratio nor audio, so it stays in the 16:9 group and makes its
    // count 6. The increment here lets the next loop start at 16.
    feed.add(at(i++).noPacks(dv::kVauxSection).noPacks(dv::kAudioSection));
    for (; i < 20; ++i) {
        feed.add(at(i).wide().audio(32000, true));
    }
    ASSERT_TRUE(report.close().Ok());
    const reportxml::Document doc = read(path);
    ASSERT_TRUE(doc.ok) << doc.error;
    const auto groups = mediaOf(doc).all("frames");
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0]->attr("count"), "10");
    EXPECT_EQ(groups[0]->attr("aspect_ratio"), "4/3");
    EXPECT_EQ(groups[0]->attr("end_pts"), "00:00:00.400000");
    EXPECT_EQ(groups[1]->attr("count"), "6");
    EXPECT_EQ(groups[1]->attr("aspect_ratio"), "16/9");
    EXPECT_EQ(groups[1]->attr("pts"), "00:00:00.400000");
    EXPECT_EQ(groups[1]->attr("audio_rate"), "48000");
    EXPECT_EQ(groups[2]->attr("count"), "4");
    EXPECT_EQ(groups[2]->attr("audio_rate"), "32000");
    EXPECT_EQ(groups[2]->attr("channels"), "2");
    EXPECT_EQ(groups[2]->attr("end_pts"), "00:00:00.800000");
    // The frames without VAUX are reported, in their groups.
    EXPECT_EQ(groups[0]->all("frame").size(), 5u);
    ASSERT_EQ(groups[1]->all("frame").size(), 1u);
    EXPECT_EQ(groups[1]->all("frame")[0]->attr("n"), "15");
}

// Data that never arrived is named in a comment: the schema has no place
// for it.
TEST(DVRescueReport, MissingDataIsNamedInAComment)
{
    ScratchDir dir;
    const fs::path path = dir / "r.xml";
    DVRescueReport report;
    ASSERT_TRUE(report.open(path.string(), "vmdvcap", "0.1", media()).Ok());
    Feeder feed(report);
    feed.add(at(0));
    FrameArrival arrival;
    // One bit for each of the 12 PAL sequences, set when it arrived whole. Clearing bits 3 and 4
    // turns 0x0FFF into 0x0FE7.
    arrival.sequencesWhole = static_cast<uint16_t>(0x0FFF & ~(1 << 3) & ~(1 << 4));
    arrival.packetsLost = 20;
    // The time code steps from 0 to 3, exactly what two lost frames between them explain. That is
    // why no `tc_nc` is expected below.
    feed.add(at(3), arrival, 2);
    // Arrived whole and with a time code that fits the loss, so the two lost frames are the sole
    // reason for this entry.
    feed.add(at(6), {}, 2);
    ASSERT_TRUE(report.close().Ok());
    const reportxml::Document doc = read(path);
    ASSERT_TRUE(doc.ok) << doc.error;
    const auto frames = reportxml::framesOf(doc.root);
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(frames[0]->comments.size(), 1u);
    EXPECT_EQ(frames[0]->comments[0].toStdString(),
        " not received: DIF sequences 3 4; 20 packets lost; 2 frames lost before this frame ");
    EXPECT_FALSE(frames[0]->has("tc_nc"));
    // The second frame handed over sits at 1/25 s: lost frames take up no time in the report,
    // whatever the time code says.
    EXPECT_EQ(frames[0]->attr("pts"), "00:00:00.040000");
    ASSERT_EQ(frames[1]->comments.size(), 1u);
    EXPECT_EQ(
        frames[1]->comments[0].toStdString(), " not received: 2 frames lost before this frame ");
}

// After every flush the file on disk is a whole report of the frames so
// far; frames added since wait in memory.
TEST(DVRescueReport, WholeAfterEveryFlush)
{
    ScratchDir dir;
    const fs::path path = dir / "r.xml";
    DVRescueReport report;
    ASSERT_TRUE(report.open(path.string(), "vmdvcap", "0.1", media()).Ok());
    // open() alone must already leave a well-formed document, before any frame or flush.
    ASSERT_TRUE(read(path).ok);
    Feeder feed(report);
    int reported = 0;
    for (int i = 0; i < 120; ++i) {
        DvFrameBuilder frame = at(i);
        // Damage in frames 3, 10, 17 and so on, in a changing sequence. The step of 7 does not
        // line up with the flushes every 10 frames, so damaged frames fall at different distances
        // from a flush.
        if (i % 7 == 3) {
            frame.sta(i % 12, 0, 10);
            ++reported;
        }
        // Starts a second group at frame 60, right after a flush, so the flushes before and after
        // cover a file with one group and one with two.
        if (i >= 60) {
            frame.wide();
        }
        feed.add(frame);
        if (i % 10 == 9) {
            const auto before = testsupport::ReadBytes(path);
            // The size drops from the 123456 given to open() to 1009 at the first flush, so a
            // shorter number must also leave the file well-formed. It differs at each flush, so
            // the bytes on disk have to change too.
            report.setMediaSize(1000 + i);
            ASSERT_TRUE(report.flush().Ok());
            const reportxml::Document doc = read(path);
            ASSERT_TRUE(doc.ok) << "after frame " << i << ": " << doc.error;
            long long count = 0;
            for (const Element *g : mediaOf(doc).all("frames")) {
                count += g->number("count");
            }
            EXPECT_EQ(count, i + 1);
            EXPECT_EQ(static_cast<int>(reportxml::framesOf(doc.root).size()), reported);
            EXPECT_EQ(mediaOf(doc).number("size"), 1000 + i);
            EXPECT_NE(before, testsupport::ReadBytes(path));
        } else {
            // Not flushed: on disk as before, and whole.
            ASSERT_TRUE(read(path).ok);
        }
    }
    const reportxml::Document doc = read(path);
    const auto groups = mediaOf(doc).all("frames");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->attr("count"), "60");
    EXPECT_EQ(groups[1]->attr("count"), "60");
    EXPECT_EQ(groups[1]->attr("end_pts"), "00:00:04.800000");
}

// A writer killed with SIGKILL leaves the report of its last flush.
TEST(DVRescueReport, KilledWriterLeavesTheLastFlush)
{
    ScratchDir dir;
    const fs::path path = dir / "r.xml";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The writer runs in a child process because the kill would end the test program. The child
    // leaves by _exit() or by the signal, so it never runs the parent's cleanup, such as removing
    // the scratch directory.
    if (child == 0) {
        DVRescueReport report;
        if (!report.open(path.string(), "vmdvcap", "0.1", media()).Ok()) {
            ::_exit(3);
        }
        Feeder feed(report);
        for (int i = 0; i < 100; ++i) {
            DvFrameBuilder frame = at(i);
            frame.sta(0, 0, 10);
            feed.add(frame);
            // The flush comes after frame 59, so 60 frames are on disk, and the 40 added later are
            // lost with the process.
            if (i == 59 && !report.flush().Ok()) {
                ::_exit(4);
            }
        }
        ::kill(::getpid(), SIGKILL);
        ::_exit(5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An ordinary exit means the child failed before the kill: status 3 for open(), 4 for flush(),
    // 5 if it outlived the signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    const reportxml::Document doc = read(path);
    ASSERT_TRUE(doc.ok) << doc.error;
    const auto groups = mediaOf(doc).all("frames");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->attr("count"), "60");
    // Each frame carries an STA error, so the number of `frame` elements must match the group's
    // count.
    EXPECT_EQ(reportxml::framesOf(doc.root).size(), 60u);
}

// A report cut anywhere is not well-formed, but one cut after a flush is:
// the file holds nothing past the flushed document.
TEST(DVRescueReport, CutAfterAFlushIsWellFormed)
{
    ScratchDir dir;
    const fs::path path = dir / "r.xml";
    DVRescueReport report;
    ASSERT_TRUE(report.open(path.string(), "vmdvcap", "0.1", media()).Ok());
    Feeder feed(report);
    for (int i = 0; i < 30; ++i) {
        feed.add(at(i).sta(0, 0, 2));
    }
    ASSERT_TRUE(report.flush().Ok());
    const auto flushed = testsupport::ReadBytes(path);
    // Ten more frames with no flush. They stay in memory, so the file must still equal the copy
    // when it is compared below.
    for (int i = 30; i < 40; ++i) {
        feed.add(at(i).sta(0, 0, 2));
    }
    // The copy taken at the flush is a whole document; one cut short is not.
    const QByteArray whole(
        reinterpret_cast<const char *>(flushed.data()), static_cast<qsizetype>(flushed.size()));
    EXPECT_TRUE(reportxml::parse(whole).ok);
    // Twenty bytes are more than the root's end tag, so the cut document can never be closed.
    EXPECT_FALSE(reportxml::parse(whole.left(whole.size() - 20)).ok);
    EXPECT_EQ(testsupport::ReadBytes(path), flushed);
    ASSERT_TRUE(report.close().Ok());
    // close() writes what was waiting: 30 flushed frames and the 10 after them.
    EXPECT_EQ(reportxml::framesOf(read(path).root).size(), 40u);
}

TEST(DVRescueReport, FailuresComeBackWithTheReason)
{
    // A full disk: the first write fails, and /dev/full stays.
    DVRescueReport full;
    // Opening /dev/full works and writing to it fails with ENOSPC, so the message says "cannot
    // write". The missing directory further down fails at opening and says "cannot create".
    DVRescueReport::Result r = full.open("/dev/full", "vmdvcap", "0.1", media());
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.systemError, ENOSPC);
    EXPECT_EQ(r.file, "/dev/full");
    EXPECT_EQ(r.describe(), "/dev/full: cannot write the report (No space left on device)");
    // Every call after returns the same failure.
    Feeder feed(full);
    r = feed.add(at(0));
    EXPECT_EQ(r.systemError, ENOSPC);
    EXPECT_EQ(full.flush().systemError, ENOSPC);
    EXPECT_EQ(full.close().systemError, ENOSPC);
    struct stat status;
    ASSERT_EQ(::stat("/dev/full", &status), 0);
    // Still a character device: the failed report neither removed it nor put a regular file in its
    // place.
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    DVRescueReport nowhere;
    r = nowhere.open("/nonexistent-velmora-dir/r.xml", "vmdvcap", "0.1", media());
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.systemError, ENOENT);
    EXPECT_EQ(r.describe(),
        "/nonexistent-velmora-dir/r.xml: cannot create the report (No such file or directory)");

    DVRescueReport never;
    // A report that was never opened answers flush() with a failure and does not take it as
    // nothing to do.
    EXPECT_FALSE(never.flush().Ok());
    // The feeder refers to `full`, so this checks that the failure outlasts close().
    EXPECT_FALSE(feed.report.status().Ok());
}

// A disk that fills up during the take (here a file size limit): the
// failure comes back, and the report stays whole as its last flush left
// it.
TEST(DVRescueReport, FullDiskDuringTheTakeKeepsTheLastFlush)
{
    ScratchDir dir;
    const fs::path path = dir / "r.xml";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit holds for the whole process and, with the hard limit lowered too, cannot be
        // raised again without privilege, hence the child. With SIGXFSZ ignored, a write past 64
        // KiB fails with EFBIG and does not kill the process.
        const rlimit limit {64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        DVRescueReport report;
        if (!report.open(path.string(), "vmdvcap", "0.1", media()).Ok()) {
            ::_exit(3);
        }
        Feeder feed(report);
        for (int i = 0; i < 100000; ++i) {
            // Wraps after 1000 frames, 40 s of time code, so the index stays in the range at() can
            // express however long the loop runs.
            DvFrameBuilder frame = at(i % 1000);
            frame.staRun(i % 12, 3, 10);
            feed.add(frame);
            if (i % 25 == 24) {
                const DVRescueReport::Result r = report.flush();
                if (!r.Ok()) {
                    // After the failed flush, adding a frame and closing must both return the same
                    // error. The child exits with 0 only if that holds and the error is EFBIG.
                    const bool same = feed.add(frame).systemError == r.systemError &&
                        report.close().systemError == r.systemError;
                    ::_exit(r.systemError == EFBIG && same ? 0 : 4);
                }
            }
        }
        ::_exit(5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LE(fs::file_size(path), 64u * 1024u);
    const reportxml::Document doc = read(path);
    ASSERT_TRUE(doc.ok) << doc.error;
    const auto groups = mediaOf(doc).all("frames");
    ASSERT_EQ(groups.size(), 1u);
    const long long count = groups[0]->number("count");
    EXPECT_GT(count, 0);
    // Flushes come every 25 frames, so a multiple of 25 shows that the file ends at a flush and
    // holds nothing of the failed one.
    EXPECT_EQ(count % 25, 0);
    EXPECT_EQ(static_cast<long long>(reportxml::framesOf(doc.root).size()), count);
}

// Names are escaped; what XML cannot hold becomes U+FFFD.
TEST(DVRescueReport, MediaNameIsEscaped)
{
    ScratchDir dir;
    const fs::path path = dir / "r.xml";
    DVRescueReport report;
    // The literal is split after \xff because the following f is a hex digit and would be read as
    // part of the escape. The byte 0xFF is never valid UTF-8, and XML 1.0 does not allow the
    // character 0x01. The bytes c3 a9 are valid UTF-8 and must come through unchanged.
    const std::string name = "a&b<c>\"d\"\te\xff"
                             "f\x01g\xc3\xa9.avi";
    ASSERT_TRUE(report.open(path.string(), "vm<cap>", "0.1", media(name)).Ok());
    ASSERT_TRUE(report.close().Ok());
    const reportxml::Document doc = read(path);
    ASSERT_TRUE(doc.ok) << doc.error;
    // The tab survives only if it was written as a character reference, as a parser turns a plain
    // tab in an attribute into a space.
    EXPECT_EQ(mediaOf(doc).attr("ref"),
        "a&b<c>\"d\"\te\xef\xbf\xbd"
        "f\xef\xbf\xbdg\xc3\xa9.avi");
}

// Elements waiting in memory are written once they pass a megabyte.
TEST(DVRescueReport, LargeBacklogIsWrittenOnItsOwn)
{
    ScratchDir dir;
    const fs::path path = dir / "r.xml";
    DVRescueReport report;
    ASSERT_TRUE(report.open(path.string(), "vmdvcap", "0.1", media()).Ok());
    const uintmax_t empty = fs::file_size(path);
    Feeder feed(report);
    DvFrameBuilder frame = at(0);
    for (int s = 0; s < 12; ++s) {
        // Blocks 1 to 15 each get their own number as STA, so every sequence lists 15 different
        // values. That makes 180 entries a frame before the totals, and the megabyte is reached
        // after few frames.
        for (int v = 1; v < 16; ++v) {
            frame.sta(s, v, v);
        }
    }
    int i = 0;
    // No flush() or close() is called, so a change in file size means the report wrote by itself.
    // The bound ends the loop if that never happens.
    while (fs::file_size(path) == empty && i < 20000) {
        feed.add(frame);
        ++i;
    }
    EXPECT_LT(i, 20000);
    const reportxml::Document doc = read(path);
    ASSERT_TRUE(doc.ok) << doc.error;
    // The write came during the last add(), and the group's count already includes that frame, so
    // such a write leaves a whole document just as a flush does.
    EXPECT_EQ(mediaOf(doc).first("frames")->number("count"), i);
}
