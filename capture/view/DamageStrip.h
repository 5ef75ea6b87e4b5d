// A strip under the capture picture that shows where a tape is bad: one
// mark per second of tape, coloured by the worst damage of the frames in
// that second, growing as the take runs. A long take is drawn compressed:
// each column of the strip shows the worst of the seconds it covers.
#pragma once

#include "capture/health/HealthTracker.h"

#include <QWidget>

#include <cstdint>
#include <vector>

class DamageStrip : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 10;

    explicit DamageStrip(QWidget *parent = nullptr);

    // Starts afresh (a new take).
    void clear();
    // One frame's worst damage; `framesPerSecond` frames make a mark, which
    // shows the worst of its frames.
    void addFrame(DamageKind kind, int framesPerSecond);
    // Frames that never arrived: they are marked missing.
    void addLostFrames(int64_t frames, int framesPerSecond);

    const std::vector<DamageKind> &seconds() const { return seconds_; }
    static QColor colourOf(DamageKind kind);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<DamageKind> seconds_;
    int framesInLast_ = 0;  // frames in the last mark so far
};
