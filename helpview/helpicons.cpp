/*
 * Draws the viewer's three pictures with QPainter on transparent square pixmaps. Both arrows come
 * from one path, mirrored for forward, and the house is built up from overlapping shapes. Pixmaps
 * need the application object, so the icons can be made only once it exists.
 */
#include "helpview/helpicons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr int iconSize = 22;
const QColor outline(0x1f, 0x3a, 0x60);
const QColor arrowFill(0x4a, 0x86, 0xc8);

QPixmap blankPixmap()
{
    QPixmap pixmap(iconSize, iconSize);
    // A new pixmap has undefined contents, so it is cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A fat arrow pointing left; the forward picture is its mirror image.
QPainterPath leftArrow()
{
    QPainterPath path;
    path.moveTo(2, 11);
    path.lineTo(11, 2);
    path.lineTo(11, 7);
    path.lineTo(20, 7);
    path.lineTo(20, 15);
    path.lineTo(11, 15);
    path.lineTo(11, 20);
    path.closeSubpath();
    return path;
}

QPixmap arrowPixmap(bool pointsLeft)
{
    QPixmap pixmap = blankPixmap();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!pointsLeft) {
        // Together these map x to 22 - x: the tip at 2 lands on 20 and the tail at 20 on 2.
        painter.translate(iconSize, 0);
        painter.scale(-1, 1);
    }
    painter.setPen(QPen(outline, 1.2));
    painter.setBrush(arrowFill);
    painter.drawPath(leftArrow());
    return pixmap;
}

}  // namespace

QIcon backIcon()
{
    return QIcon(arrowPixmap(true));
}

QIcon forwardIcon()
{
    return QIcon(arrowPixmap(false));
}

// A house: red roof over a light wall with a brown door.
QIcon homeIcon()
{
    QPixmap pixmap = blankPixmap();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(outline, 1.2));

    painter.setBrush(QColor(0xf2, 0xe8, 0xcf));
    painter.drawRect(QRectF(5, 10, 12, 10));

    // Later shapes cover earlier ones: the roof's base at 11.5 hides the wall's top edge at 10.
    QPainterPath roof;
    roof.moveTo(1.5, 11.5);
    roof.lineTo(11, 2.5);
    roof.lineTo(20.5, 11.5);
    roof.closeSubpath();
    painter.setBrush(QColor(0xc8, 0x3c, 0x2c));
    painter.drawPath(roof);

    painter.setBrush(QColor(0x8a, 0x5a, 0x2b));
    painter.drawRect(QRectF(9, 14, 4, 6));
    return QIcon(pixmap);
}
