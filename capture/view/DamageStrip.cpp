/*
 * Sums the damage of a take up into one mark per second and paints the marks side by side. Frames
 * come in through addFrame, which addLostFrames also goes through, and gather in seconds_;
 * paintEvent just reads that list. A repaint is asked for when a mark is added or gets worse, so a
 * frame that changes no mark costs no drawing.
 */
#include "capture/view/DamageStrip.h"

#include <QPainter>

#include <algorithm>

namespace {

// Width of one second's mark while the take still fits the strip.
constexpr int kMarkWidth = 4;

}  // namespace

DamageStrip::DamageStrip(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("cap_damage_strip"));
    setFixedHeight(kHeight);
}

void DamageStrip::clear()
{
    seconds_.clear();
    framesInLast_ = 0;
    update();
}

void DamageStrip::addFrame(DamageKind kind, int framesPerSecond)
{
    bool changed = false;
    // At 25 frames a second, frame 26 finds framesInLast_ at 25 and opens the second mark. A rate
    // of 0 or less counts as 1.
    if (seconds_.empty() || framesInLast_ >= std::max(framesPerSecond, 1)) {
        seconds_.push_back(DamageKind::None);
        framesInLast_ = 0;
        changed = true;
    }
    // Goes by enumerator value, so DamageKind must stay ordered from harmless to worst.
    if (kind > seconds_.back()) {
        seconds_.back() = kind;
        changed = true;
    }
    ++framesInLast_;
    if (changed) {
        update();
    }
}

void DamageStrip::addLostFrames(int64_t frames, int framesPerSecond)
{
    for (int64_t i = 0; i < frames; ++i) {
        addFrame(DamageKind::Missing, framesPerSecond);
    }
}

QColor DamageStrip::colourOf(DamageKind kind)
{
    switch (kind) {
    case DamageKind::None:
        return QColor(0x3a, 0x8a, 0x3a);
    case DamageKind::Concealed:
        return QColor(0xe0, 0xc0, 0x00);
    case DamageKind::AudioError:
        return QColor(0x70, 0x50, 0xe0);
    case DamageKind::Break:
        return QColor(0xff, 0x80, 0x00);
    case DamageKind::Missing:
        return QColor(0xe0, 0x20, 0x20);
    }
    return Qt::gray;
}

void DamageStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x30, 0x30, 0x30));
    const int marks = static_cast<int>(seconds_.size());
    const int w = width();
    if (marks == 0 || w <= 0) {
        return;
    }
    if (marks * kMarkWidth <= w) {
        for (int i = 0; i < marks; ++i) {
            painter.fillRect(i * kMarkWidth, 0, kMarkWidth, height(), colourOf(seconds_[i]));
        }
        return;
    }
    // Compressed: column c shows the worst of the seconds it covers.
    for (int c = 0; c < w; ++c) {
        // With 720 marks on 360 columns, column 5 covers marks 10 and 11. With fewer marks than
        // columns, first + 1 keeps the range from being empty.
        const int first = static_cast<int>(int64_t {c} * marks / w);
        const int last = std::max(first + 1, static_cast<int>(int64_t {c + 1} * marks / w));
        const DamageKind worst =
            *std::max_element(seconds_.begin() + first, seconds_.begin() + last);
        painter.fillRect(c, 0, 1, height(), colourOf(worst));
    }
}
