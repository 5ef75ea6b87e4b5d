/*
 * Counts each paint event and lets the window draw inside it.
 */
#include "dvout/DVPreview.h"

DVPreview::DVPreview(QWidget *parent) : QWidget(parent) { }

void DVPreview::paintEvent(QPaintEvent *)
{
    ++paints;
    painting = true;
    emit paintme();
    painting = false;
}
