/*
 * Draws each status image as a 16-pixel shaded disc with a darker outline, one fill colour per
 * index. Indexes 1 and 2 have their own colours; every other index, 0 included, falls to the
 * default colour.
 */
#include "console/ui/status_icons.h"

#include <QPainter>
#include <QPixmap>

namespace ksl {

namespace {

QPixmap Light(const QColor& fill) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(fill.darker(160), 1));
  // The gradient's centre (6,6) sits up and left of the disc's centre (8,8), so the lighter colour
  // reads as a highlight.
  QRadialGradient gradient(QPointF(6, 6), 8);
  gradient.setColorAt(0, fill.lighter(160));
  gradient.setColorAt(1, fill);
  painter.setBrush(gradient);
  painter.drawEllipse(QRectF(2, 2, 12, 12));
  return pixmap;
}

}  // namespace

QIcon StatusIcon(int image_index) {
  switch (image_index) {
    case 1:
      return QIcon(Light(QColor(0x2e, 0xa0, 0x43)));
    case 2:
      return QIcon(Light(QColor(0xe8, 0xa3, 0x17)));
    default:
      return QIcon(Light(QColor(0xc6, 0x28, 0x28)));
  }
}

}  // namespace ksl
