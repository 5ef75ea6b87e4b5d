/*
 * Turns the entries of a QConfig store into a CaptureSettings and back, and works out the paths
 * and the split size that go with them. Reading takes the user's home directory as well, since the
 * default take name is built from it. The store must stand at the right group before either call,
 * because nothing here selects one. The display size and the retakes are bounded on reading only,
 * so a value written out of range is corrected when it is read back.
 */
#include "capture/session/capsettings.h"

#include "common/config/qconfig.h"

#include <algorithm>

QString captureSettingsPath(const QString &home)
{
    return home + QStringLiteral("/.ostrell/vmdvcaprc");
}

QString defaultCaptureName(const QString &home)
{
    return home + QStringLiteral("/capture0000");
}

CaptureSettings readCaptureSettings(const QConfig &config, const QString &home)
{
    CaptureSettings s;
    s.preview = config.readBoolEntry(QStringLiteral("PREVIEW"), true);
    s.language = config.readLongNumEntry(QStringLiteral("LANGUAGE"), 1);
    // A stored 20 becomes 80 and a stored 1000 becomes 720.
    s.displaySize = std::clamp(config.readLongNumEntry(QStringLiteral("DISPLAYSIZE"), 160),
        kMinDisplaySize, kMaxDisplaySize);
    // Read without a default: the store would expand a "$" in the home
    // directory's name.
    s.savePath = config.readEntry(QStringLiteral("SAVEPATH"));
    if (s.savePath.isEmpty()) {
        s.savePath = defaultCaptureName(home);
    }
    s.port = config.readLongNumEntry(QStringLiteral("IEEE1394PORT"), 0);
    s.device = config.readLongNumEntry(QStringLiteral("IEEE1394DEVICE"), 63);
    s.maxFileUnits = std::max(0L, config.readLongNumEntry(QStringLiteral("MAXVIDEOFILESIZE"), 200));
    s.autoSplit = config.readBoolEntry(QStringLiteral("AUTOSPLIT"), false);
    s.aviType = config.readLongNumEntry(QStringLiteral("AVITYPE"), 2) == 1 ? 1 : 2;
    // Trimmed, so that an entry of blanks alone counts as empty, which means automatic.
    s.deviceGuid = config.readEntry(QStringLiteral("IEEE1394GUID")).trimmed();
    s.retakes = std::clamp(config.readLongNumEntry(QStringLiteral("RETAKES"), 2), 1L, kMostRetakes);
    return s;
}

bool writeCaptureSettings(QConfig &config, const CaptureSettings &s)
{
    QString savePath = s.savePath;
    // Done on a copy, so the caller's settings keep the single "$": "a$b" is stored as "a$$b".
    savePath.replace(QLatin1Char('$'), QStringLiteral("$$"));
    config.writeEntry(QStringLiteral("SAVEPATH"), savePath);
    config.writeEntry(QStringLiteral("PREVIEW"), s.preview);
    config.writeEntry(QStringLiteral("LANGUAGE"), static_cast<int>(s.language));
    config.writeEntry(QStringLiteral("DISPLAYSIZE"), static_cast<int>(s.displaySize));
    config.writeEntry(QStringLiteral("IEEE1394PORT"), static_cast<int>(s.port));
    config.writeEntry(QStringLiteral("IEEE1394DEVICE"), static_cast<int>(s.device));
    config.writeEntry(
        QStringLiteral("MAXVIDEOFILESIZE"), static_cast<unsigned long>(s.maxFileUnits));
    config.writeEntry(QStringLiteral("AUTOSPLIT"), s.autoSplit);
    config.writeEntry(QStringLiteral("AVITYPE"), static_cast<int>(s.aviType == 1 ? 1 : 2));
    config.writeEntry(QStringLiteral("IEEE1394GUID"), s.deviceGuid);
    config.writeEntry(QStringLiteral("RETAKES"), static_cast<int>(s.retakes));
    return config.sync();
}

uint64_t splitSizeBytes(long units)
{
    // Widened before the multiplication, so that the product is computed in 64 bits: 500 gives
    // 5,000,000,000. Zero and negative units both give 0.
    return units > 0 ? static_cast<uint64_t>(units) * kFileSizeUnit : 0;
}
