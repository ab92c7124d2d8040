// Tesmark: the operator's window on one drive through the link server.
#include "run_tesmark.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    return frontend::RunTesmark();
}
