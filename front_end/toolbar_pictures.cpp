/*
 * Renders a button's text into a transparent image and underlines one character of it. PictureSize
 * measures all the texts so that the pictures share one logical size; DrawButtonPicture allocates
 * that size in device pixels, but paints in logical ones. Both measure through PictureFont, so the
 * size fits what is drawn.
 */
#include "toolbar_pictures.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace frontend {

namespace {

constexpr int kSideRoom = 3; // pixels left and right of the widest text
constexpr int kLineRoom = 6; // pixels above and below a line of text

QFont PictureFont(const QFont& face) {
    QFont font = face;
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

} // namespace

QSize PictureSize(const QFont& face) {
    const QFontMetricsF metrics(PictureFont(face));
    qreal widest = 0;
    for (const ButtonText& text : kButtonTexts)
        widest = std::max(widest, metrics.horizontalAdvance(text.text));
    // Rounded up before the room is added: a widest text of 30.2 gives 31 + 6 = 37 pixels.
    return {
        std::max(kPictureWidth, static_cast<int>(std::ceil(widest)) + 2 * kSideRoom),
        std::max(kPictureHeight, static_cast<int>(std::ceil(metrics.height())) + 2 * kLineRoom)};
}

ButtonPicture DrawButtonPicture(const ButtonText& text, const QColor& ink, const QFont& face,
                                qreal pixelRatio) {
    const QSize size = PictureSize(face);
    // Rounded up so that a fractional ratio cuts nothing off: 24 x 22 at 1.25 gives 30 x 28.
    const QSize device(static_cast<int>(std::ceil(size.width() * pixelRatio)),
                       static_cast<int>(std::ceil(size.height() * pixelRatio)));
    QImage image(device, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels.
    image.fill(Qt::transparent);

    const QFont font = PictureFont(face);
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(text.text);
    const qreal left = (size.width() - width) / 2;
    // Centres ascent plus descent, then lifts the text one pixel: height 22, ascent 11 and descent
    // 3 give 14.
    const qreal baseline =
        std::round((size.height() + metrics.ascent() - metrics.descent()) / 2 - 1);

    QPainter painter(&image);
    painter.scale(pixelRatio, pixelRatio);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QPointF(left, baseline), text.text);

    // Whole pixels, so that the line is crisp at any ratio.
    const qreal from =
        std::floor(left + metrics.horizontalAdvance(text.text.left(text.underlined)));
    // For "1200" with index 2, the widths of "12" and "120" bound the line.
    const qreal to =
        std::ceil(left + metrics.horizontalAdvance(text.text.left(text.underlined + 1)));
    const QRectF line(from, baseline + 2, to - from, 1);
    painter.fillRect(line, ink);
    painter.end();

    // Set only after painting: QPainter applies an image's ratio itself, which would scale the
    // drawing twice.
    image.setDevicePixelRatio(pixelRatio);

    const QRect underline = QRectF(line.topLeft() * pixelRatio, line.size() * pixelRatio).toRect();
    return {image, underline};
}

} // namespace frontend
