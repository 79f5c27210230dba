#include "ui/StatusIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace corvane::ui {

namespace {

QPixmap Blank(int width, int height) {
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

void DrawSent(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 90, 200));
  for (int x : {3, 10}) {
    const QPolygonF arrow({QPointF(x, 4), QPointF(x + 7, 10), QPointF(x, 16)});
    p.drawPolygon(arrow);
  }
}

void DrawCross(QPainter& p) {
  p.setPen(QPen(QColor(210, 20, 20), 3.2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(5, 5), QPointF(15, 15));
  p.drawLine(QPointF(15, 5), QPointF(5, 15));
}

void DrawTick(QPainter& p) {
  p.setPen(QPen(QColor(20, 150, 40), 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(4, 10.5), QPointF(8.5, 15), QPointF(16, 5)}));
}

void DrawHourglass(QPainter& p) {
  p.setPen(QPen(QColor(90, 70, 40), 1.4));
  p.setBrush(QColor(235, 220, 180));
  p.drawPolygon(QPolygonF({QPointF(5, 3), QPointF(15, 3), QPointF(10, 10), QPointF(15, 17),
                           QPointF(5, 17), QPointF(10, 10)}));
  p.setPen(QPen(QColor(90, 70, 40), 2));
  p.drawLine(QPointF(4, 2.5), QPointF(16, 2.5));
  p.drawLine(QPointF(4, 17.5), QPointF(16, 17.5));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 150, 50));
  p.drawPolygon(QPolygonF({QPointF(7.5, 16.2), QPointF(12.5, 16.2), QPointF(10, 12.5)}));
}

void DrawWarning(QPainter& p) {
  p.setPen(QPen(QColor(120, 90, 0), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(250, 205, 20));
  p.drawPolygon(QPolygonF({QPointF(10, 2.5), QPointF(18, 17), QPointF(2, 17)}));
  p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(10, 7.5), QPointF(10, 12));
  p.drawPoint(QPointF(10, 14.8));
}

}  // namespace

QPixmap StatusPixmap(int status) {
  QPixmap pixmap = Blank(20, 20);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (status) {
    case 0:
      DrawSent(p);
      break;
    case 1:
      DrawCross(p);
      break;
    case 2:
      DrawTick(p);
      break;
    case 3:
      DrawHourglass(p);
      break;
    default:
      DrawWarning(p);
      break;
  }
  return pixmap;
}

QIcon StatusIcon(int status) {
  return QIcon(StatusPixmap(status));
}

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) {
    QPixmap pixmap = Blank(size, size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    // The parcel.
    p.setPen(QPen(QColor(110, 70, 30), 2));
    p.setBrush(QColor(205, 160, 100));
    p.drawRect(QRectF(8, 30, 48, 28));
    p.setBrush(QColor(225, 190, 130));
    p.drawRect(QRectF(26, 30, 12, 28));
    // The gauge above it, its needle near the top of the scale.
    p.setPen(QPen(QColor(0, 0, 128), 4));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(12, 4, 40, 40), 0, 180 * 16);
    p.setPen(QPen(QColor(200, 30, 30), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(32, 24), QPointF(46, 10));
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace corvane::ui
