// Still pictures: the BMP read back byte by byte from its header and compared
// with FFmpeg's own decode of the same tape frame; the name rule; free names;
// and failures that must leave no file behind.
#include "capture/view/stillpicture.h"

#include "tests/platform/dv_fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

using namespace dvfixtures;

namespace {

uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
        uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t> &b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

// The pixels of an uncompressed 24-bit BMP, top row first, as blue, green,
// red bytes; empty (with a failure) when the header says anything else.
std::vector<uint8_t> bmpPixels(const std::vector<uint8_t> &bmp, int width, int height)
{
    std::vector<uint8_t> pixels;
    EXPECT_GE(bmp.size(), 54u);
    if (bmp.size() < 54)
        return pixels;
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(le32(bmp, 2), bmp.size());
    EXPECT_EQ(int32_t(le32(bmp, 18)), width);
    EXPECT_EQ(int32_t(le32(bmp, 22)), height);  // positive: bottom row first
    EXPECT_EQ(le16(bmp, 26), 1);
    EXPECT_EQ(le16(bmp, 28), 24);
    EXPECT_EQ(le32(bmp, 30), 0u);  // no compression
    const size_t offset = le32(bmp, 10);
    const size_t rowBytes = (size_t(width) * 3 + 3) / 4 * 4;
    if (::testing::Test::HasFailure() || offset + rowBytes * size_t(height) > bmp.size())
        return pixels;
    for (int row = height - 1; row >= 0; --row) {
        auto start = bmp.begin() + long(offset + rowBytes * size_t(row));
        pixels.insert(pixels.end(), start, start + width * 3);
    }
    return pixels;
}

// FFmpeg's decode of one frame, by its command-line tool, at width x height.
std::vector<uint8_t> ffmpegStill(
    const std::vector<uint8_t> &frame, const QString &dir, int width, int height)
{
    const std::string dv = (dir + QStringLiteral("/frame.dv")).toStdString();
    const std::string raw = (dir + QStringLiteral("/frame.bgr")).toStdString();
    writeFile(dv, frame);
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + dv +
        "' -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
        " -pix_fmt bgr24 -f rawvideo '" + raw + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFile(raw);
}

double meanDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    double sum = 0;
    for (size_t at = 0; at < a.size(); ++at)
        sum += std::abs(int(a[at]) - int(b[at]));
    return sum / double(a.size());
}

std::vector<uint8_t> readName(const QString &name)
{
    return readFile(QFile::encodeName(name).toStdString());
}

struct System {
    const char *name;
    std::string (*tape)();
    int frameSize, width, height;
};
void PrintTo(const System &s, std::ostream *out)
{
    *out << s.name;
}

class StillPictureSystems : public ::testing::TestWithParam<System> { };

TEST_P(StillPictureSystems, FullSizeBmpMatchesFfmpegsDecodeOfThatFrame)
{
    const System &s = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A frame from the middle of the tape: the test picture moves, so a
    // picture of another frame would not match.
    const std::vector<uint8_t> frame = dvFrames(s.tape()).at(17);
    ASSERT_EQ(frame.size(), size_t(s.frameSize));

    const QString base = dir.path() + QStringLiteral("/capture0000");
    StillPictureResult result =
        saveStillPicture(frame.data(), s.frameSize, s.width, s.height, base);
    ASSERT_EQ(result.outcome, StillPictureResult::Saved) << result.reason.toStdString();
    EXPECT_EQ(result.name, base + QStringLiteral(".bmp"));
    EXPECT_EQ(stillPictureMessage(result, s.width, s.height),
        QStringLiteral("Picture saved with %1x%2 pixels").arg(s.width).arg(s.height));

    const std::vector<uint8_t> ours = bmpPixels(readName(result.name), s.width, s.height);
    const std::vector<uint8_t> reference = ffmpegStill(frame, dir.path(), s.width, s.height);
    ASSERT_EQ(ours.size(), size_t(s.width) * size_t(s.height) * 3);
    ASSERT_EQ(reference.size(), ours.size());
    const double difference = meanDifference(ours, reference);
    std::printf("%s: mean absolute difference %.4f\n", s.name, difference);
    EXPECT_LT(difference, 1.0);
    // And clearly not the picture of a neighbouring frame.
    const std::vector<uint8_t> neighbour =
        ffmpegStill(dvFrames(s.tape()).at(18), dir.path(), s.width, s.height);
    EXPECT_GT(meanDifference(ours, neighbour), 5 * difference + 0.5);
}

INSTANTIATE_TEST_SUITE_P(Tapes, StillPictureSystems,
    ::testing::Values(System {"pal", palDv, kPalFrameSize, 720, 576},
        System {"ntsc", ntscDv, kNtscFrameSize, 640, 480}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StillPictureNames, ExtensionRuleIsCaseSensitive)
{
    const struct {
        const char *frameName, *picture;
    } cases[] = {
        {"/tmp/cap0001", "/tmp/cap0001.bmp"},
        {"/tmp/a.dib", "/tmp/a.bmp"},
        {"/tmp/a.bmp", "/tmp/a.bmp"},
        {"/tmp/a.BMP", "/tmp/a.BMP"},
        {"/tmp/a.Dib", "/tmp/a.Dib.bmp"},
        {"/tmp/a.DIB", "/tmp/a.DIB.bmp"},
        {"/tmp/a.Bmp", "/tmp/a.Bmp.bmp"},
        {"/tmp/a.avi", "/tmp/a.avi.bmp"},
        {"/tmp/a.dib.dib", "/tmp/a.dib.bmp"},
        {"/tmp/x.dib/take", "/tmp/x.dib/take.bmp"},
        {".dib", ".bmp"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stillPictureName(QString::fromUtf8(c.frameName)), QString::fromUtf8(c.picture))
            << c.frameName;
}

TEST(StillPictureNames, NextNameAdvancesTheTrailingNumber)
{
    const struct {
        const char *name, *next;
    } cases[] = {
        {"/tmp/capture0001.bmp", "/tmp/capture0002.bmp"},
        {"/tmp/capture0009.BMP", "/tmp/capture0010.BMP"},
        {"/tmp/take9999.bmp", "/tmp/take10000.bmp"},
        {"/tmp/a.bmp", "/tmp/a0001.bmp"},
        {"/tmp/a.Dib.bmp", "/tmp/a.Dib0001.bmp"},
        {"/tmp/2024/x.bmp", "/tmp/2024/x0001.bmp"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nextStillPictureName(QString::fromUtf8(c.name)), QString::fromUtf8(c.next))
            << c.name;
}

class StillPictureFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        frame = dvFrames(palDv()).at(0);
    }
    StillPictureResult save(const QString &frameName, int frameSize = kPalFrameSize)
    {
        return saveStillPicture(frame.data(), frameSize, 720, 576, frameName);
    }
    QString path(const char *name) const { return dir.path() + QLatin1Char('/') + name; }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::System); }

    QTemporaryDir dir;
    std::vector<uint8_t> frame;
};

TEST_F(StillPictureFiles, ExistingFilesAreSkippedNeverOverwritten)
{
    const std::vector<uint8_t> mine = {'k', 'e', 'e', 'p'};
    writeFile(path("capture0001.bmp").toStdString(), mine);
    writeFile(path("capture0002.bmp").toStdString(), mine);
    // A link that leads nowhere is taken too: writing through it would
    // create a file elsewhere.
    ASSERT_TRUE(QFile::link(path("elsewhere.bmp"), path("capture0003.bmp")));

    StillPictureResult result = save(path("capture0001"));
    ASSERT_EQ(result.outcome, StillPictureResult::Saved) << result.reason.toStdString();
    EXPECT_EQ(result.name, path("capture0004.bmp"));
    EXPECT_EQ(readFile(path("capture0001.bmp").toStdString()), mine);
    EXPECT_EQ(readFile(path("capture0002.bmp").toStdString()), mine);
    EXPECT_FALSE(QFileInfo::exists(path("elsewhere.bmp")));
    EXPECT_EQ(bmpPixels(readName(result.name), 720, 576).size(), 720u * 576u * 3u);

    // The same frame name again: the picture just written is skipped as well.
    EXPECT_EQ(save(path("capture0001")).name, path("capture0005.bmp"));
    // An upper-case extension is kept on the next number.
    writeFile(path("still.BMP").toStdString(), mine);
    EXPECT_EQ(save(path("still.BMP")).name, path("still0001.BMP"));
}

TEST_F(StillPictureFiles, FailuresAreReportedAndLeaveNoFile)
{
    const QString missing = path("no such directory/capture0001");
    StillPictureResult result = save(missing);
    EXPECT_EQ(result.outcome, StillPictureResult::WriteFailed);
    EXPECT_EQ(result.name, missing + QStringLiteral(".bmp"));
    EXPECT_EQ(result.reason, QString::fromLocal8Bit(std::strerror(ENOENT)));
    // The message says why, in the system's words.
    EXPECT_EQ(stillPictureMessage(result, 720, 576),
        QStringLiteral("Picture save failed: ") + missing + QStringLiteral(".bmp (") +
            result.reason + QStringLiteral(")"));

    // A frame the decoder refuses (a PAL frame handed over as 120000 bytes)
    // must not produce a picture of whatever memory held before.
    result = save(path("refused"), kNtscFrameSize);
    EXPECT_EQ(result.outcome, StillPictureResult::DecodeFailed);
    EXPECT_EQ(result.name, path("refused.bmp"));
    EXPECT_EQ(stillPictureMessage(result, 720, 576),
        QStringLiteral("Picture save failed: ") + path("refused.bmp"));

    result = save(QString());
    EXPECT_EQ(result.outcome, StillPictureResult::NoName);
    EXPECT_EQ(stillPictureMessage(result, 720, 576),
        QStringLiteral("Picture save failed: no file name given"));

    // A directory the user may not write into.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::ExeOwner);
    if (::access(path("locked").toLocal8Bit().constData(), W_OK) != 0) {
        result = save(path("locked/capture0001"));
        EXPECT_EQ(result.outcome, StillPictureResult::WriteFailed);
        EXPECT_TRUE(QDir(path("locked")).isEmpty());
    }
    QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    EXPECT_EQ(files(), QStringList());
}

TEST_F(StillPictureFiles, NamesReachTheFileSystemInTheLocalesEncoding)
{
    const QString folder = path("") + QString::fromUtf8("Кадры für Ärger");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString frameName = folder + QStringLiteral("/still0007");
    StillPictureResult result = save(frameName);
    ASSERT_EQ(result.outcome, StillPictureResult::Saved) << result.reason.toStdString();
    // Looked up by the name's bytes, as another program would.
    const QByteArray bytes = QFile::encodeName(frameName + QStringLiteral(".bmp"));
    EXPECT_EQ(bytes, (frameName + QStringLiteral(".bmp")).toUtf8());
    EXPECT_EQ(::access(bytes.constData(), R_OK), 0);
}

}  // namespace
