/*
 * Paints the mark as vector shapes at whatever size is asked for, and gathers seven sizes of it
 * into one icon.
 */
#include "logo.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace frontend {

QPixmap DrawLogo(int size, qreal pixelRatio) {
    // Rounded up to whole device pixels: 16 at ratio 1.3 is 20.8, so 21.
    const int device = static_cast<int>(std::ceil(size * pixelRatio));
    QPixmap pixmap(device, device);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on the 64 x 64 grid of the SVG.
    painter.scale(device / 64.0, device / 64.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x4e, 0x8c));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    painter.setBrush(QColor(0xf2, 0xb7, 0x05));
    painter.drawRoundedRect(QRectF(10, 50, 44, 5), 2, 2);
    QPainterPath wave(QPointF(10, 30));
    wave.cubicTo(18, 8, 24, 8, 32, 30);
    wave.cubicTo(40, 52, 46, 52, 54, 30);
    QPen pen(Qt::white, 6);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(wave);
    painter.end();
    // Set only after painting: with the ratio already on the pixmap, the painter would apply it on
    // top of the scale to device pixels.
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

QIcon LogoIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(DrawLogo(size));
    return icon;
}

} // namespace frontend
