#include "run_tesmark.h"

#include "frm_tesmark.h"
#include "logo.h"

#include <QApplication>
#include <QMessageBox>

namespace frontend {

int RunTesmark() {
    QApplication::setWindowIcon(LogoIcon());
    QApplication::setDesktopFileName(QStringLiteral("tesmark"));
    frmTesmark window;
    QString error;
    if (!window.start(&error)) {
        QMessageBox::critical(nullptr, frmTesmark::GetAppTitle(),
                              QStringLiteral("The link server cannot be reached: ") + error);
        return 1;
    }
    window.show();
    return QApplication::exec();
}

} // namespace frontend
