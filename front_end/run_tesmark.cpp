/*
 * Starts the window, runs the event loop and returns its exit status, or 1 after a failed start.
 */
#include "run_tesmark.h"

#include "logo.h"
#include "main_window.h"

#include <QApplication>
#include <QMessageBox>

namespace frontend {

int RunTesmark() {
    QApplication::setWindowIcon(LogoIcon());
    QApplication::setDesktopFileName(QStringLiteral("tesmark"));
    // Lives on the stack, so it outlasts the event loop.
    MainWindow window;
    QString error;
    if (!window.start(&error)) {
        QMessageBox::critical(nullptr, MainWindow::appTitle(),
                              QStringLiteral("The link server cannot be reached: ") + error);
        return 1;
    }
    window.show();
    return QApplication::exec();
}

} // namespace frontend
