/*
 * Decodes one DV frame in memory and writes it as a BMP file under a name not in use yet.
 * saveStillPicture decodes before it touches the disk, so a bad frame leaves no file behind, and
 * then alternates between trying to create the file and advancing the number in its name.
 * stillPictureMessage turns the result into status text.
 */
#include "capture/view/stillpicture.h"

#include "capture/session/names.h"
#include "platform/dvdecode.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>

namespace {

// Guards the search for a free name against a directory that answers
// "exists" for every name.
constexpr int kMaxNameAttempts = 100000;

// A symbolic link counts as taken even when it leads nowhere: creating the
// picture through it would write somewhere else.
bool nameTaken(const QString &name)
{
    const QFileInfo info(name);
    return info.exists() || info.isSymLink();
}

enum class Decode { Ok, NoImage, Failed };

// The decoder writes blue, green, red bytes, which is the byte order of a
// BGR888 image; the picture is kept as 32 bits a pixel.
Decode decodeFullSize(const unsigned char *frame, int frameSize, int width, int height,
    QImage &picture, QString &reason)
{
    QImage decoded(width, height, QImage::Format_BGR888);
    // Without memory for the pixels the image is null and has no buffer to hand to the decoder.
    if (decoded.isNull())
        return Decode::NoImage;
    // QImage pads each line to a multiple of four bytes, so the decoder is given the real line
    // length: 2160 for 720 pixels, but 2156 and not 2154 for 718.
    const int result = DecompressBuffer_DV(frame, frameSize, decoded.bits(),
        int(decoded.bytesPerLine()), width, height, 0, DV_FOURCC_BGR3, 0, 0);
    if (result != DV_DECODE_OK) {
        reason = QStringLiteral("the DV decoder gave no picture (%1)").arg(result);
        return Decode::Failed;
    }
    picture = decoded.convertToFormat(QImage::Format_RGB32);
    return picture.isNull() ? Decode::NoImage : Decode::Ok;
}

bool writeBmp(QFile &file, const QImage &picture, QString &reason)
{
    QImageWriter writer(&file, "BMP");
    writer.setQuality(-1);
    if (!writer.write(picture)) {
        reason = writer.errorString();
        return false;
    }
    // QFile buffers what it writes, so an error such as a full disk can surface as late as the
    // flush or the close. close() returns nothing, hence the look at error() after it.
    if (!file.flush()) {
        reason = file.errorString();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        reason = file.errorString();
        return false;
    }
    return true;
}

// Replaces one occurrence only, so that repeated calls with the same placeholder fill a text from
// left to right. A text without the placeholder, as a translation may be, comes back unchanged.
QString fillFirst(QString text, const QString &placeholder, const QString &value)
{
    const qsizetype at = text.indexOf(placeholder);
    if (at >= 0)
        text.replace(at, placeholder.size(), value);
    return text;
}

}  // namespace

QString stillPictureName(const QString &frameName)
{
    QString name = frameName;
    // The dot stays: in "shot.dib" positions 5 to 7 become "bmp", and the test below then appends
    // nothing.
    if (name.endsWith(QLatin1String(".dib")))
        name.replace(name.size() - 3, 3, QStringLiteral("bmp"));
    if (!name.endsWith(QLatin1String(".bmp")) && !name.endsWith(QLatin1String(".BMP")))
        name += QLatin1String(".bmp");
    return name;
}

QString nextStillPictureName(const QString &name)
{
    QString path, base, ext;
    s_name_split(name, path, base, ext);
    // Starts at 0, so that a name without a number goes on with 0 + 1.
    long number = 0;
    s_strnum_split(base, number);
    return s_name_concat(path, base + s_znum(number + 1, 4), ext);
}

StillPictureResult saveStillPicture(
    const unsigned char *frame, int frameSize, int width, int height, const QString &frameName)
{
    StillPictureResult result;
    if (frameName.isEmpty()) {
        result.outcome = StillPictureResult::NoName;
        result.reason = QStringLiteral("no file name");
        return result;
    }
    // Set before decoding, because the message for a failed decode names the picture too.
    result.name = stillPictureName(frameName);

    QImage picture;
    switch (decodeFullSize(frame, frameSize, width, height, picture, result.reason)) {
    case Decode::Ok:
        break;
    case Decode::NoImage:
        result.outcome = StillPictureResult::ImageFailed;
        result.reason = QStringLiteral("no memory for the picture");
        return result;
    case Decode::Failed:
        result.outcome = StillPictureResult::DecodeFailed;
        return result;
    }

    // Holds for each way out of the loop except the saved one, and for running out of attempts.
    result.outcome = StillPictureResult::WriteFailed;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        QFile file(result.name);
        // Exclusive creation: a file made by someone else since the last look
        // makes the open fail, and the search goes on.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Only a taken name is worth another number. With a missing directory or no write
            // permission the next name would fail the same way, so the search ends with the
            // system's reason.
            if (nameTaken(result.name)) {
                result.name = nextStillPictureName(result.name);
                continue;
            }
            result.reason = file.errorString();
            return result;
        }
        if (!writeBmp(file, picture, result.reason)) {
            // writeBmp can fail with the file still open. The exclusive open created this file, so
            // removing it takes no earlier picture along.
            file.close();
            file.remove();
            return result;
        }
        result.outcome = StillPictureResult::Saved;
        return result;
    }
    result.reason = QStringLiteral("no free number for the name");
    return result;
}

QString stillPictureMessage(const StillPictureResult &result, int width, int height)
{
    if (result.outcome == StillPictureResult::Saved) {
        QString text =
            QCoreApplication::translate("capturewindow", "Picture saved with %dx%d pixels");
        // The first call uses up the left placeholder and the second finds the other: 720 and 576
        // give "720x576".
        text = fillFirst(text, QStringLiteral("%d"), QString::number(width));
        return fillFirst(text, QStringLiteral("%d"), QString::number(height));
    }
    const QString what = result.outcome == StillPictureResult::NoName
        ? QCoreApplication::translate("capturewindow", "no file name given")
        : result.name;
    QString text =
        fillFirst(QCoreApplication::translate("capturewindow", "Picture save failed: %s"),
            QStringLiteral("%s"), what);
    // Why, in the system's words ("No space left on device").
    if (result.outcome == StillPictureResult::WriteFailed && !result.reason.isEmpty()) {
        // The reasons for a failed decode or missing memory are left out of the text and stay in
        // result.reason.
        text += QStringLiteral(" (%1)").arg(result.reason);
    }
    return text;
}
