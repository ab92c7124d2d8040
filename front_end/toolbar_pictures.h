// The pictures of the port and speed buttons, drawn here: the button's text in the window's own
// face with the digit of its keyboard command underlined, on a transparent background.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <array>

namespace frontend {

// The smallest picture; a larger face makes every picture larger alike.
inline constexpr int kPictureWidth = 24;
inline constexpr int kPictureHeight = 22;

struct ButtonText {
    QString text;
    int underlined; // index of the command digit in text
};

// The eight pictures in image list order: ports 1 to 4, then 1200, 4800, 9600 and 56k.
inline const std::array<ButtonText, 8> kButtonTexts{{{QStringLiteral("1"), 0},
                                                     {QStringLiteral("2"), 0},
                                                     {QStringLiteral("3"), 0},
                                                     {QStringLiteral("4"), 0},
                                                     {QStringLiteral("1200"), 2},
                                                     {QStringLiteral("4800"), 1},
                                                     {QStringLiteral("9600"), 0},
                                                     {QStringLiteral("56k"), 0}}};

struct ButtonPicture {
    QImage image;    // PictureSize(font) logical pixels at the given pixel ratio
    QRect underline; // where the underline was drawn, in device pixels of image
};

// One size for all eight pictures: the widest text in font with room around it, never below
// kPictureWidth x kPictureHeight. Needs a QGuiApplication (fonts), as the drawing does.
QSize PictureSize(const QFont& font);

ButtonPicture DrawButtonPicture(const ButtonText& text, const QColor& ink, const QFont& font,
                                qreal pixelRatio = 1.0);

} // namespace frontend
