// The shared DV facts against frames FFmpeg made: every block of every DIF
// sequence carries the ID the layout table gives its position, and the
// inverse lookup finds each position from its ID.
#include "common/dv/dvformat.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(DvFormat, LayoutMatchesFramesMadeByFfmpeg)
{
    for (const char *kind : {"pal48", "ntsc48"}) {
        SCOPED_TRACE(kind);
        const std::vector<unsigned char> bytes = ReadBytes(DvFixture(kind));
        const bool pal = std::string(kind) == "pal48";
        ASSERT_GE(bytes.size(), size_t(dv::kPalFrameSize));
        EXPECT_EQ(dv::isPalFrame(bytes.data()), pal);
        EXPECT_EQ(dv::frameSizeOf(pal), pal ? 144000 : 120000);
        EXPECT_EQ(dv::sequencesOf(pal) * dv::kDifSequenceSize, dv::frameSizeOf(pal));
        for (int at = 0; at < dv::frameSizeOf(pal); at += dv::kDifBlockSize) {
            const int sequence = at / dv::kDifSequenceSize;
            const int position = (at % dv::kDifSequenceSize) / dv::kDifBlockSize;
            const dv::DifBlockId want = dv::kDifSequenceLayout[position];
            ASSERT_EQ(bytes[at] >> 5, want.section) << "byte " << at;
            ASSERT_EQ(bytes[at + 1] >> 4, sequence) << "byte " << at;
            ASSERT_EQ(bytes[at + 2], want.number) << "byte " << at;
            ASSERT_EQ(dv::difBlockPosition(want.section, want.number), position);
        }
    }
}

TEST(DvFormat, IdsNoSequenceHas)
{
    const std::pair<int, int> ids[] = {{dv::kHeaderSection, 1}, {dv::kSubcodeSection, 2},
        {dv::kVauxSection, 3}, {dv::kAudioSection, 9}, {dv::kVideoSection, 135}, {5, 0}, {-1, 0},
        {0, -1}};
    for (const auto &[section, number] : ids) {
        EXPECT_EQ(dv::difBlockPosition(section, number), -1) << section << "/" << number;
    }
    EXPECT_EQ(dv::kDataPacketSize, 488);
}
