// Tesmark: the operator's window on one drive through the link server.
#include "frm_tesmark.h"
#include "logo.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(frontend::LogoIcon());
    QApplication::setDesktopFileName(QStringLiteral("tesmark"));
    frontend::frmTesmark window;
    QString error;
    if (!window.start(&error)) {
        QMessageBox::critical(nullptr, frontend::frmTesmark::GetAppTitle(),
                              QStringLiteral("The link server cannot be reached: ") + error);
        return 1;
    }
    window.show();
    return QApplication::exec();
}
