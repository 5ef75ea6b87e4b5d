// Frame parsing, checked against DIF positions worked out by hand from the
// DV block layout (sequence s at 12000*s, subcode blocks 1-2, VAUX 3-5,
// audio block k at 480 + 1280*k).
#include "capture/dv/Frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

// The tables below are laid out by hand, one record or picture row a line.
// clang-format off

namespace {

// The system flag is the top bit of byte 3. The 525/60 value 0x7F sets the seven other bits, so a
// test for "not zero" would wrongly see 625/50.
std::unique_ptr<Frame> makeFrame(bool pal)
{
    auto f = std::make_unique<Frame>();
    f->data[3] = pal ? 0x80 : 0x7F;
    return f;
}

// The first byte is the pack id that the searches look for, the other four are its data. Nothing
// checks the position, so it must lie inside the frame's data.
void putPack(Frame &f, int pos, std::initializer_list<unsigned char> bytes)
{
    std::memcpy(f.data + pos, bytes.begin(), bytes.size());
}

// Packs lie 8 bytes apart here: subcodePos(11, 2, 5) is 132000 + 160 + 6 + 40 = 132206.
int subcodePos(int seq, int block, int k) { return 12000 * seq + 80 * block + 6 + 8 * k; }
// Packs follow each other every 5 bytes after the 3-byte block id: vauxPos(2, 4, 7) is 24000 + 320
// + 3 + 35 = 24358.
int vauxPos(int seq, int block, int k) { return 12000 * seq + 80 * block + 3 + 5 * k; }
// Each audio block carries one pack, so k counts blocks, 16 DIF blocks apart; 483 is 480 plus the
// 3-byte block id.
int aauxPos(int seq, int k) { return 12000 * seq + 483 + 1280 * k; }

}  // namespace

TEST(Frame, SystemFlagSelectsSizeAndSearchedSequences)
{
    auto pal = makeFrame(true);
    EXPECT_TRUE(pal->IsPAL());
    EXPECT_EQ(pal->GetFrameSize(), 144000);
    // The last pack slot of the twelfth sequence, reached only if the search covers the whole
    // 625/50 frame.
    putPack(*pal, subcodePos(11, 2, 5), {0x13, 1, 2, 3, 4});
    Pack p{};
    EXPECT_TRUE(pal->GetSSYBPack(0x13, p));

    auto ntsc = makeFrame(false);
    EXPECT_FALSE(ntsc->IsPAL());
    EXPECT_EQ(ntsc->GetFrameSize(), 120000);
    // Byte 120086 lies past the 120000 bytes of a 525/60 frame but still inside the buffer, so
    // stale data there must not be found.
    putPack(*ntsc, subcodePos(10, 1, 0), {0x13, 1, 2, 3, 4});  // beyond 10 sequences
    EXPECT_FALSE(ntsc->GetSSYBPack(0x13, p));
    putPack(*ntsc, subcodePos(9, 2, 5), {0x13, 1, 2, 3, 4});
    EXPECT_TRUE(ntsc->GetSSYBPack(0x13, p));

    ntsc->byte_count = 120000;
    EXPECT_TRUE(ntsc->IsComplete());
    // The same count that completes a 525/60 frame leaves a 625/50 frame 24000 bytes short.
    pal->byte_count = 120000;
    EXPECT_FALSE(pal->IsComplete());
}

TEST(Frame, PackSearchTakesLowestSequenceThenBlockThenIndex)
{
    auto f = makeFrame(true);
    // Each losing pack breaks one rule: 0xA has the lowest block but a later sequence, 0xB a later
    // block, 0xD a later index. 0xC must win although it is neither first nor last written.
    putPack(*f, vauxPos(3, 3, 0), {0x60, 0xA, 0, 0, 0});
    putPack(*f, vauxPos(2, 5, 14), {0x60, 0xB, 0, 0, 0});
    putPack(*f, vauxPos(2, 4, 7), {0x60, 0xC, 0, 0, 0});
    putPack(*f, vauxPos(2, 4, 9), {0x60, 0xD, 0, 0, 0});
    Pack p{};
    ASSERT_TRUE(f->GetVAUXPack(0x60, p));
    EXPECT_EQ(p.data[1], 0xC);

    // 0xE has the lower index but sits in block 2; 0xF in block 1 wins, so block outranks index.
    putPack(*f, subcodePos(1, 2, 0), {0x62, 0xE, 0, 0, 0});
    putPack(*f, subcodePos(1, 1, 5), {0x62, 0xF, 0, 0, 0});
    ASSERT_TRUE(f->GetSSYBPack(0x62, p));
    EXPECT_EQ(p.data[1], 0xF);

    putPack(*f, aauxPos(4, 8), {0x51, 1, 0, 0, 0});
    putPack(*f, aauxPos(4, 2), {0x51, 2, 0, 0, 0});
    ASSERT_TRUE(f->GetAAUXPack(0x51, p));
    EXPECT_EQ(p.data[1], 2);

    // A failed search must leave the caller's pack alone; the nines would show a write.
    Pack untouched{{9, 9, 9, 9, 9}};
    EXPECT_FALSE(f->GetAAUXPack(0x50, untouched));
    EXPECT_EQ(untouched.data[0], 9);
}

TEST(Frame, TimeCodeIsBcd)
{
    auto f = makeFrame(true);
    EXPECT_FALSE(f->GetTimeCode(*std::make_unique<TimeCode>()));
    // 23:59:58.24, with the flag bits above the tens set to show they are masked.
    putPack(*f, subcodePos(6, 1, 3), {0x13, 0xC0 | 0x24, 0x80 | 0x58, 0x80 | 0x59, 0xC0 | 0x23});
    TimeCode tc{};
    ASSERT_TRUE(f->GetTimeCode(tc));
    // The data bytes run frames, seconds, minutes, hours. The frame byte 0xE4 must lose its top
    // two bits to give 0x24, read as the decimal digits 2 and 4.
    EXPECT_EQ(tc.hours, 23);
    EXPECT_EQ(tc.minutes, 59);
    EXPECT_EQ(tc.seconds, 58);
    EXPECT_EQ(tc.frame_number, 24);
}

TEST(Frame, RecordingDateYearRule)
{
    struct Case { unsigned char yy; unsigned char month; int year; int mon; };
    // The first two rows pin the century boundary: 24 gives 2024, 25 gives 1925. Months are BCD in
    // the pack but count from 0 in struct tm, so 0x12 becomes 11.
    const Case cases[] = {{0x24, 0x12, 2024, 11}, {0x25, 0x01, 1925, 0}, {0x00, 0x06, 2000, 5}, {0x99, 0x03, 1999, 2}};
    for (const Case &c : cases) {
        auto f = makeFrame(true);
        putPack(*f, subcodePos(0, 1, 0), {0x62, 0xFF, 0x15, c.month, c.yy});
        struct tm t{};
        EXPECT_FALSE(f->GetRecordingDate(t)) << "needs the time pack too";
        putPack(*f, subcodePos(0, 1, 1), {0x63, 0xFF, 0x30, 0x45, 0x12});
        ASSERT_TRUE(f->GetRecordingDate(t));
        EXPECT_EQ(t.tm_year + 1900, c.year);
        EXPECT_EQ(t.tm_mon, c.mon);
        EXPECT_EQ(t.tm_mday, 15);
        EXPECT_EQ(t.tm_hour, 12);
        EXPECT_EQ(t.tm_min, 45);
        EXPECT_EQ(t.tm_sec, 30);
        EXPECT_NE(t.tm_wday, -1) << "normalised by mktime";
    }
}

TEST(Frame, AudioInfoTable)
{
    struct Case { bool fifty; int code; int afSize; int rate; int count; };
    // The count is a minimum for the rate and system plus afSize: 1896 + 24 = 1920 and 1580 + 22 =
    // 1602. Codes 3 and 7 have no rate here: the call still succeeds, with rate and count 0.
    const Case cases[] = {
        {true, 0, 24, 48000, 1920},  {true, 1, 20, 44100, 1762}, {true, 2, 16, 32000, 1280},
        {false, 0, 22, 48000, 1602}, {false, 1, 0, 44100, 1452}, {false, 2, 14, 32000, 1067},
        {true, 3, 5, 0, 0},          {false, 7, 5, 0, 0},
    };
    for (const Case &c : cases) {
        auto f = makeFrame(c.fifty);
        // 0xC0 fills the two bits above the six-bit size; read unmasked, 24 would become 216 and
        // spoil the count.
        putPack(*f, aauxPos(0, 0), {0x50, static_cast<unsigned char>(0xC0 | c.afSize), 0,
                                    static_cast<unsigned char>(c.fifty ? 0x20 : 0),
                                    static_cast<unsigned char>(c.code << 3)});
        AudioInfo info{};
        ASSERT_TRUE(f->GetAudioInfo(info));
        EXPECT_EQ(info.field_rate, c.fifty ? 50 : 60);
        EXPECT_EQ(info.sample_rate, c.rate);
        EXPECT_EQ(info.sample_count, c.count);
        std::vector<unsigned char> buf(8000);
        // Four bytes per sample, two 16-bit channels; the largest case, 1920, needs 7680 of the
        // 8000 bytes.
        EXPECT_EQ(f->ExtractAudio(buf.data()), c.count * 4);
    }
    auto none = makeFrame(true);
    AudioInfo info{};
    EXPECT_FALSE(none->GetAudioInfo(info));
    std::vector<unsigned char> buf(8000);
    EXPECT_EQ(none->ExtractAudio(buf.data()), 0);
}

TEST(Frame, RecordingStartFlag)
{
    auto f = makeFrame(true);
    EXPECT_FALSE(f->IsNewRecording());
    putPack(*f, aauxPos(1, 0), {0x51, 0, 0x80, 0, 0});
    EXPECT_FALSE(f->IsNewRecording());
    // A clear top bit marks the start, and 0x7F shows that the other bits do not count. This pack
    // is in sequence 0, so it is found before the one in sequence 1.
    putPack(*f, aauxPos(0, 3), {0x51, 0, 0x7F, 0, 0});
    EXPECT_TRUE(f->IsNewRecording());
}

TEST(Frame, ExpansionTableAndTablesBuiltOnce)
{
    Frame first;
    EXPECT_EQ(Frame::compmap[0], 0);
    EXPECT_EQ(Frame::compmap[511], 511);
    EXPECT_EQ(Frame::compmap[512], 512);
    EXPECT_EQ(Frame::compmap[767], 1022);
    EXPECT_EQ(Frame::compmap[2047], 32704);
    EXPECT_EQ(Frame::compmap[2048], -32705);
    EXPECT_EQ(Frame::compmap[4095], -1);
    // 1944 is 54 blocks of 36 samples and 1620 is 45 of 36, the places one channel has in its half
    // of the frame; the entry just past them must be 0.
    EXPECT_EQ(Frame::palmap_ch1[1944], 0);
    EXPECT_EQ(Frame::ntscmap_ch1[1620], 0);

    Frame::compmap[0] = 77;  // a rebuild would put it back
    Frame second;
    EXPECT_EQ(Frame::compmap[0], 77);
    // The table is static, so the changed entry would otherwise reach later tests in this process.
    Frame::compmap[0] = 0;
}

// 16-bit audio: sample i of channel 1 sits, most significant byte first, at
// the position given by the DV shuffling rule; channel 2 in the same place of
// the second half of the frame. Written here from the rule itself.
TEST(Frame, Extracts16BitAudioByShuffle)
{
    for (bool pal : {true, false}) {
        auto f = makeFrame(pal);
        const int seqs = pal ? 6 : 5;
        putPack(*f, aauxPos(0, 0), {0x50, static_cast<unsigned char>(pal ? 24 : 22), 0,
                                    static_cast<unsigned char>(pal ? 0x20 : 0), 0});
        const int count = pal ? 1920 : 1602;
        for (int i = 0; i < count; ++i) {
            // For 625/50 and i = 100: sequence (33 + 2) % 6 = 5, block 3 + 46 / 18 = 5, position
            // 60000 + 480 + 6400 + 8 + 2 = 66890. The 8 skips block id and pack, so samples never
            // overwrite the pack written above.
            const int seq = (i / 3 + 2 * (i % 3)) % seqs;
            const int blk = 3 * (i % 3) + (i % (9 * seqs)) / (3 * seqs);
            const int pos = 12000 * seq + 480 + 1280 * blk + 8 + 2 * (i / (9 * seqs));
            f->data[pos] = static_cast<unsigned char>(i >> 8);
            f->data[pos + 1] = static_cast<unsigned char>(i);
            // The complement differs from channel 1 in every bit, so swapped or mixed channels
            // cannot pass.
            f->data[pos + seqs * 12000] = static_cast<unsigned char>(~i >> 8);
            f->data[pos + seqs * 12000 + 1] = static_cast<unsigned char>(~i);
        }
        std::vector<unsigned char> out(8000);
        ASSERT_EQ(f->ExtractAudio(out.data()), count * 4);
        for (int i = 0; i < count; ++i) {
            const int16_t left = static_cast<int16_t>(out[4 * i] | out[4 * i + 1] << 8);
            const int16_t right = static_cast<int16_t>(out[4 * i + 2] | out[4 * i + 3] << 8);
            ASSERT_EQ(left, static_cast<int16_t>(i)) << "sample " << i;
            ASSERT_EQ(right, static_cast<int16_t>(~i)) << "sample " << i;
        }
    }
}

// 12-bit pairs at 32 kHz (quantization 1): three bytes per stereo pair,
// expanded through the nonlinear table. FFmpeg cannot write this mode.
TEST(Frame, Extracts12BitAudio)
{
    auto f = makeFrame(true);
    putPack(*f, aauxPos(0, 0), {0x50, 0x10, 0, 0x20, (2 << 3) | 1});  // 1280 samples
    const int count = 1280;
    // Steps of 7 carry the codes through the 12-bit range more than twice in 1280 samples,
    // reaching every segment of the expansion; 1999 keeps the channels apart.
    auto code = [](int i, int ch) { return (i * 7 + ch * 1999) & 0xFFF; };
    for (int i = 0; i < count; ++i) {
        const int seq = (i / 3 + 2 * (i % 3)) % 6;
        const int blk = 3 * (i % 3) + (i % 54) / 18;
        const int pos = 12000 * seq + 480 + 1280 * blk + 8 + 3 * (i / 54);
        const int l = code(i, 0), r = code(i, 1);
        // The high eight bits of each code come first, then both low nibbles share a byte: for i =
        // 1, 0x007 and 0x7D6 are stored as 00 7D 76.
        f->data[pos] = static_cast<unsigned char>(l >> 4);
        f->data[pos + 1] = static_cast<unsigned char>(r >> 4);
        f->data[pos + 2] = static_cast<unsigned char>(((l & 0xF) << 4) | (r & 0xF));
    }
    // The expansion written out from its definition, segment by segment.
    auto expand = [](int k) -> int {
        // The upper half mirrors the lower: 2048 maps to m = 2047, which gives 32704 and,
        // complemented, -32705.
        const bool negative = k >= 2048;
        const int m = negative ? 4095 - k : k;
        int v;
        // The step doubles with each segment, and each starts where the last ended: m = 1100 gives
        // 2048 + 8 * 76 = 2656.
        if (m < 512) v = m;
        else if (m < 768) v = 512 + 2 * (m - 512);
        else if (m < 1024) v = 1024 + 4 * (m - 768);
        else if (m < 1280) v = 2048 + 8 * (m - 1024);
        else if (m < 1536) v = 4096 + 16 * (m - 1280);
        else if (m < 1792) v = 8192 + 32 * (m - 1536);
        else v = 16384 + 64 * (m - 1792);
        return negative ? ~v : v;
    };
    std::vector<unsigned char> out(8000);
    ASSERT_EQ(f->ExtractAudio(out.data()), count * 4);
    for (int i = 0; i < count; ++i) {
        const int16_t left = static_cast<int16_t>(out[4 * i] | out[4 * i + 1] << 8);
        const int16_t right = static_cast<int16_t>(out[4 * i + 2] | out[4 * i + 3] << 8);
        ASSERT_EQ(left, expand(code(i, 0))) << "sample " << i;
        ASSERT_EQ(right, expand(code(i, 1))) << "sample " << i;
    }
}
// clang-format on
