#include "capture/session/TakeNaming.h"

#include "capture/session/names.h"

#include <QFile>

namespace {

// Bounds on the numbers passed over, against a directory that fills faster
// than we count.
constexpr int kMaxPictureSkips = 10000;
constexpr int kMaxNameAdvances = 10000;

}  // namespace

void TakeNaming::choose(const QString &name)
{
    still_ = name;
    number_ = 0;
    advance(true);
}

void TakeNaming::advance(bool keep)
{
    QString s = s_replace_ext(still_, QString());
    s_xname_next_nr(s, &number_, keep);
    // A still picture is saved as ".bmp": its number is taken too.
    for (int skips = 0;
         QFile::exists(s_replace_ext(s, QStringLiteral("bmp"))) && skips < kMaxPictureSkips;
         ++skips) {
        s_xname_next_nr(s, &number_, false);
    }
    still_ = s;
    video_ = s_replace_ext(s, QStringLiteral("avi"));
    notify();
}

std::string TakeNaming::nameForFile(int index)
{
    if (index > 0) {
        last_ = takeFile_;
        advance(false);
    }
    for (int advances = 0; QFile::exists(video_); ++advances) {
        if (advances == kMaxNameAdvances) {
            return std::string();
        }
        advance(false);
    }
    takeFile_ = video_;
    return QFile::encodeName(takeFile_).toStdString();
}

void TakeNaming::notify()
{
    if (changed) {
        changed();
    }
}
