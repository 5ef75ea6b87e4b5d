#include "dvout/DVPreview.h"

DVPreview::DVPreview(QWidget *parent) : QWidget(parent) { }

void DVPreview::paintEvent(QPaintEvent *)
{
    emit paintme();
}
