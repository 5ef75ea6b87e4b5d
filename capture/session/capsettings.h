// The capture program's settings: the file "vmdvcaprc" in the user's
// ".ostrell" directory, group "DVCapture", eleven keys. Reading clamps every
// value to one the capture view can work with; writing gives back what was
// read for the values the program does not change.
#pragma once

#include <QString>

#include <cstdint>

class QConfig;

struct CaptureSettings {
    QString savePath;         // "SAVEPATH": base name of the next take
    bool preview = true;      // "PREVIEW": live picture while capturing
    long language = 1;        // "LANGUAGE": 2 German, otherwise English
    long displaySize = 160;   // "DISPLAYSIZE": preview width in pixels
    long port = 0;            // "IEEE1394PORT": kept, not used
    long device = 63;         // "IEEE1394DEVICE": kept, not used
    long maxFileUnits = 200;  // "MAXVIDEOFILESIZE": split size in 10,000,000 bytes; 0 no limit
    bool autoSplit = false;   // "AUTOSPLIT": a new file at each new recording on the tape
    long aviType = 2;         // "AVITYPE": 1 or 2, the DV AVI type of new takes
    QString deviceGuid;       // "IEEE1394GUID": the chosen device; empty: automatic
    long retakes = 2;         // "RETAKES": passes over each damaged stretch, 1 to 5
};

constexpr const char *kCaptureSettingsGroup = "DVCapture";
constexpr long kMinDisplaySize = 80;
constexpr long kMaxDisplaySize = 720;
constexpr uint64_t kFileSizeUnit = 10000000;
constexpr long kMostRetakes = 5;

// "<home>/.ostrell/vmdvcaprc".
QString captureSettingsPath(const QString &home);
// "<home>/capture0000": the take name when none is stored.
QString defaultCaptureName(const QString &home);

// Reads the eleven keys from the current group in the order PREVIEW,
// LANGUAGE, DISPLAYSIZE, SAVEPATH, IEEE1394PORT, IEEE1394DEVICE,
// MAXVIDEOFILESIZE, AUTOSPLIT, AVITYPE, IEEE1394GUID, RETAKES. DISPLAYSIZE is
// clamped to [80, 720] and RETAKES to [1, 5], an empty SAVEPATH gives the
// default name, a negative MAXVIDEOFILESIZE means no limit and an AVITYPE
// other than 1 is type 2.
CaptureSettings readCaptureSettings(const QConfig &config, const QString &home);

// Writes the eleven keys in the order SAVEPATH, PREVIEW, LANGUAGE,
// DISPLAYSIZE, IEEE1394PORT, IEEE1394DEVICE, MAXVIDEOFILESIZE, AUTOSPLIT,
// AVITYPE, IEEE1394GUID, RETAKES, then syncs.
// A "$" in the name is written doubled, so that the store's expansion of
// "$NAME" reads it back unchanged. Returns the result of the sync.
bool writeCaptureSettings(QConfig &config, const CaptureSettings &settings);

// The split size in bytes for a MAXVIDEOFILESIZE value; 64 bits, because
// values of 430 and more do not fit 32 bits. 0 for no limit.
uint64_t splitSizeBytes(long units);
