// lumacomb-gui: the desktop program. The command line is ignored (Qt takes
// its own switches such as -platform).
#include <QApplication>

#include "gui/mainwindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::unique_ptr<MainWindow> window = startMainWindow();
    return app.exec();
}
