// The output window's preview area: a fixed-size widget whose painting is
// done by the window (it holds the picture), through paintme().
#pragma once

#include <QWidget>

class DVPreview : public QWidget {
    Q_OBJECT

public:
    explicit DVPreview(QWidget *parent);

    // Whether paintme() is being delivered from the paint event now.
    bool isPainting() const { return painting; }
    // Paint events so far (tests count them).
    int paintCount() const { return paints; }

signals:
    // Emitted from inside the paint event: a painter may be opened on this
    // widget while the signal is delivered.
    void paintme();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool painting = false;
    int paints = 0;
};
