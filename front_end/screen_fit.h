// Top-level windows kept on a small screen (1366 x 768 at 200 % is 683 x 384 logical pixels):
// the one rule the window and its dialogs share.
#pragma once

class QWidget;

namespace frontend {

// Makes the window no larger than its screen's available area, frame included (a title bar of
// the style's height is assumed until the window manager has framed it), but never smaller
// than its layout's minimum, and moves it in where it sticks out once it has a place. A dialog
// takes the screen of the window it belongs to.
void FitOnScreen(QWidget* window);

} // namespace frontend
