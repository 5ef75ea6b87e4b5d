// Still pictures of the capture program: one DV frame decoded at its full
// size (720 x 576 or 640 x 480) and written as a 24-bit Windows bitmap.
//
// A picture never replaces a file: when its name is taken, the number at the
// end of the name is advanced to the next free one. Names reach the file
// system in the locale's encoding.
#pragma once

#include <QImage>
#include <QString>

// The file name for a picture taken under the frame name: a final ".dib"
// becomes ".bmp"; a name that then ends in neither ".bmp" nor ".BMP" gets
// ".bmp" appended. Letter case counts: "a.Dib" gives "a.Dib.bmp".
QString stillPictureName(const QString &frameName);

// The name that follows `name` when `name` is taken: the trailing number of
// the name part goes up by one (a name without one continues at 0001),
// directory and extension stay. "capture0001.bmp" -> "capture0002.bmp".
QString nextStillPictureName(const QString &name);

struct StillPictureResult {
    enum Outcome {
        Saved,         // written under `name`
        NoName,        // the frame name is empty: nothing written
        ImageFailed,   // no memory for the picture: nothing written
        DecodeFailed,  // the decoder gave no picture: nothing written
        WriteFailed    // the file could not be created or written: nothing left
    };
    Outcome outcome = NoName;
    // The picture's file name: the one written, or the one that failed.
    // Empty for NoName.
    QString name;
    // Why it failed, in the system's words, for the diagnostics.
    QString reason;
};

// Decodes the frame at width x height and writes it under
// stillPictureName(frameName), or under the next free number when that file
// exists. Creating the file is exclusive, so a file that appears meanwhile is
// skipped too. A file that could not be written completely is removed.
StillPictureResult saveStillPicture(
    const unsigned char *frame, int frameSize, int width, int height, const QString &frameName);

// The status bar text for a result, translated in the capture view's
// context: "Picture saved with %dx%d pixels" or "Picture save failed: %s",
// followed by the reason in brackets when there is one.
QString stillPictureMessage(const StillPictureResult &result, int width, int height);
