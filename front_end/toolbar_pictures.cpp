#include "toolbar_pictures.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace frontend {

namespace {

// The widest text, 1200, has to fit the 24 pixels with a pixel to spare on each side.
QFont PictureFont(const QString& text) {
    QFont font;
    font.setStyleStrategy(QFont::PreferAntialias);
    for (int pixels = 12; pixels > 5; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetricsF(font).horizontalAdvance(text) <= kPictureWidth - 2)
            break;
    }
    return font;
}

} // namespace

ButtonPicture DrawButtonPicture(const ButtonText& text, const QColor& ink, qreal pixelRatio) {
    const QSize device(static_cast<int>(std::ceil(kPictureWidth * pixelRatio)),
                       static_cast<int>(std::ceil(kPictureHeight * pixelRatio)));
    QImage image(device, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    const QFont font = PictureFont(text.text);
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(text.text);
    const qreal left = (kPictureWidth - width) / 2;
    const qreal baseline =
        std::round((kPictureHeight + metrics.ascent() - metrics.descent()) / 2 - 1);

    QPainter painter(&image);
    painter.scale(pixelRatio, pixelRatio);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QPointF(left, baseline), text.text);

    // Whole pixels, so that the line is crisp at any ratio.
    const qreal from =
        std::floor(left + metrics.horizontalAdvance(text.text.left(text.underlined)));
    const qreal to =
        std::ceil(left + metrics.horizontalAdvance(text.text.left(text.underlined + 1)));
    const QRectF line(from, baseline + 2, to - from, 1);
    painter.fillRect(line, ink);
    painter.end();

    image.setDevicePixelRatio(pixelRatio);

    const QRect underline = QRectF(line.topLeft() * pixelRatio, line.size() * pixelRatio).toRect();
    return {image, underline};
}

} // namespace frontend
