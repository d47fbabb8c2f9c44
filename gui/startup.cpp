// Start-up and the session: the sequence that opens the main window, and
// what the window keeps of a session in the settings file.
#include "gui/mainwindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>

#include <string>

#include "gui/settings.h"
#include "gui/uiservices.h"
#include "support/filenames.h"

namespace {

// A place and size of a session the screens of now still show: at least a
// corner of the title bar on some screen.
bool onSomeScreen(const QRect& frame) {
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(QRect(frame.topLeft(), QSize(frame.width(), 40)))) return true;
    return false;
}

}  // namespace

// The place is the frame's (pos), the size the window's own, as move and
// resize take them, so that a restored window does not creep by its frame.
void MainWindow::restoreSession(const SessionState& session) {
    const QByteArray folder = QByteArray::fromStdString(session.imageFolder);
    if (!folder.isEmpty() && QFileInfo(QFile::decodeName(folder)).isDir()) dialogPath_.remember(folder);
    const QRect frame(session.x, session.y, session.width, session.height);
    if (session.hasGeometry && onSomeScreen(frame)) {
        move(frame.topLeft());
        resize(frame.size().expandedTo(minimumSizeHint()));
        geometryRestored_ = true;
    }
}

void MainWindow::storeSession(SessionState& session) const {
    if (!dialogPath_.empty()) session.imageFolder = QFile::encodeName(dialogPath_.folder()).toStdString();
    if (isMaximized() || isFullScreen() || openedGeometry_.isNull()) return;
    const QRect frame(pos(), size());
    // The window manager's own placement after the window was shown is no
    // move of the user's.
    const QPoint moved = frame.topLeft() - openedGeometry_.topLeft();
    if (!geometryRestored_ && frame.size() == openedGeometry_.size() && moved.manhattanLength() <= 48) return;
    session.hasGeometry = true;
    session.x = frame.x();
    session.y = frame.y();
    session.width = frame.width();
    session.height = frame.height();
}

void pushOptionsToWindow(MainWindow& window, const StackOptions& options) { window.showOptions(options); }

void prefixProgramDirectory() {
    std::string prefix;
    char directory[kPathSize];
    if (programDirectoryWritable() && moduleDirectory(directory)) {
        prefix = directory;
    } else {
        // An installed program keeps its images where the user keeps pictures.
        QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
        prefix = QFile::encodeName(folder).toStdString();
        if (prefix.empty() || prefix.back() != '/') prefix += '/';
    }
    std::string full = prefix + stackOptions.outputName;
    if (full.size() > kMaxOptionName) full.resize(kMaxOptionName);
    stackOptions.outputName = full;
    installErrorBoxes();
}

std::unique_ptr<MainWindow> startMainWindow() {
    setDefaultOptions(stackOptions);
    sessionState = SessionState{};
    prefixProgramDirectory();
    auto window = std::make_unique<MainWindow>();
    loadSettings();
    window->restoreSession(sessionState);
    window->show();
    pushOptionsToWindow(*window, stackOptions);
    return window;
}
