// The program's mark: a wave on a blue tile over a yellow bar, the same picture as tesmark.svg
// (the icon the desktop shows), painted here so that no image plugin is needed.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace frontend {

// size logical pixels square at the given device pixel ratio; needs a QGuiApplication.
QPixmap DrawLogo(int size, qreal pixelRatio = 1.0);

QIcon LogoIcon();

} // namespace frontend
