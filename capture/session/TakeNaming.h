// The names a capture writes under. The user chooses a name; stills and
// takes are numbered on from it ("capture0003.bmp", "capture0004.avi"), a
// number that a still or a video already uses is passed over, and every
// file a take opens after its first moves the names on, so that nothing is
// ever overwritten.
#pragma once

#include <QString>

#include <functional>
#include <string>

class TakeNaming {
public:
    // The still picture's name with its number ("dir/capture0003.dib" until
    // a still gives it its real extension).
    const QString &stillName() const { return still_; }
    // The next take's first file ("dir/capture0003.avi").
    const QString &videoName() const { return video_; }
    // The file written last (a still or a take's file).
    const QString &lastWritten() const { return last_; }
    long number() const { return number_; }

    // A new name chosen: numbering starts from its own number (or 0).
    void choose(const QString &name);
    // Sets the names as they are, without numbering (settings read back).
    void setStillName(const QString &name) { still_ = name; }
    void setVideoName(const QString &name) { video_ = name; }
    void setLastWritten(const QString &name) { last_ = name; }
    // Moves both names to the next number that no video and no still uses;
    // with `keep` the current number is offered first.
    void advance(bool keep);

    // The name of file `index` of a take (0, 1, 2, ...): each file after the
    // first moves the names on; a name that exists by now is passed over.
    // Empty when no free name is found.
    std::string nameForFile(int index);
    // The take's file opened last (empty before the first).
    const QString &takeFile() const { return takeFile_; }
    void clearTakeFile() { takeFile_.clear(); }

    // Called whenever the names moved, so that a window can show them.
    std::function<void()> changed;

private:
    void notify();

    QString still_;
    QString video_;
    QString last_;
    QString takeFile_;
    long number_ = 0;
};
