/*
 * Test doubles for the program's user-interaction services. RecordingUi appends each box, dialog
 * call and opened document to lists under one mutex, and takes its answers from public queues.
 * StdoutCapture points file descriptor 1 at a temporary file for as long as it lives, then
 * restores it and copies the captured text to the restored output. WindowFixture installs the
 * recorder, default options, a fresh session and a temporary settings folder before building and
 * showing the main window. closeWindow undoes these steps in reverse order.
 */
#include "guitestsupport.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QFile>
#include <QMutexLocker>
#include <QTemporaryFile>
#include <QTest>
#include <cstdio>
#include <fcntl.h>

#include "gui/processing.h"
#include "gui/settings.h"
#include "gui/stackoptions.h"

void RecordingUi::messageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon) {
    QMutexLocker lock(&mutex_);
    boxes_.append({text, caption, icon, owner != nullptr});
}

void RecordingUi::messageBoxAsync(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon,
                                  std::function<void()> dismissed) {
    // The qualified call records through this class's messageBox even if a subclass overrides it.
    RecordingUi::messageBox(owner, text, caption, icon);
    // The callback runs at once on the calling thread, before this returns.
    if (dismissed) dismissed();
}

int RecordingUi::choiceBox(QWidget* owner, const QString& caption, const QString& text, const QString& details,
                           BoxIcon icon, const QStringList& buttons, int defaultButton, const QString& tag) {
    {
        // The lock is released before the hold loop below, so other threads can record boxes while
        // this one waits.
        QMutexLocker lock(&mutex_);
        boxes_.append({text, caption, icon, owner != nullptr, details, buttons, defaultButton, tag});
    }
    if (!tag.isEmpty() && tag == holdTag) {
        QElapsedTimer held;
        held.start();
        const qsizetype before = withdrawn.size();
        // Processing events lets the code under test call withdrawQuestion while the box is held
        // open.
        while (withdrawn.size() == before && held.elapsed() < holdTimeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        // The answer comes from the most recent withdrawal, whatever its tag.
        if (withdrawn.size() > before) return withdrawn.last().second;
    }
    QMutexLocker lock(&mutex_);
    if (!choiceAnswers.isEmpty()) return choiceAnswers.takeFirst();
    // With no queued answer the last button is chosen, or -1 if there are no buttons.
    return static_cast<int>(buttons.size()) - 1;
}

void RecordingUi::withdrawQuestion(const QString& tag, int answer) { withdrawn.append({tag, answer}); }

void RecordingUi::aboutBox(QWidget* owner, const QString& caption, const QString& richText) {
    RecordingUi::messageBox(owner, richText, caption, BoxIcon::Information);
}

QStringList RecordingUi::openFileNames(QWidget*, const QString& title, const QString& folder,
                                       const QString&, bool) {
    QMutexLocker lock(&mutex_);
    dialogTitles.append(title);
    dialogFolders.append(folder);
    return openAnswers.isEmpty() ? QStringList() : openAnswers.takeFirst();
}

QString RecordingUi::saveFileName(QWidget*, const QString& title, const QString& folder, const QString&) {
    QMutexLocker lock(&mutex_);
    dialogTitles.append(title);
    dialogFolders.append(folder);
    return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
}

bool RecordingUi::openDocument(const QString& path) {
    QMutexLocker lock(&mutex_);
    opened_.append(path);
    return openDocumentResult;
}

QList<RecordedBox> RecordingUi::boxes() const {
    QMutexLocker lock(&mutex_);
    return boxes_;
}

QStringList RecordingUi::openedDocuments() const {
    QMutexLocker lock(&mutex_);
    return opened_;
}

// The open and save answer queues, holdTimeoutMs and openDocumentResult are left as they are.
void RecordingUi::clear() {
    QMutexLocker lock(&mutex_);
    boxes_.clear();
    opened_.clear();
    choiceAnswers.clear();
    holdTag.clear();
    withdrawn.clear();
    dialogTitles.clear();
    dialogFolders.clear();
}

StdoutCapture::StdoutCapture() {
    // Flushing first keeps output buffered earlier out of the capture.
    std::fflush(stdout);
    // A counter gives each nested capture its own file name within the process.
    static int serial = 0;  // captures may nest
    path_ = QDir::tempPath() +
            QStringLiteral("/lumacomb-stdout-%1-%2.txt").arg(QCoreApplication::applicationPid()).arg(++serial);
    int fd = ::open(QFile::encodeName(path_).constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    // The current descriptor 1 is duplicated before it is replaced, so the destructor can restore
    // it.
    saved_ = ::dup(1);
    ::dup2(fd, 1);
    ::close(fd);
}

StdoutCapture::~StdoutCapture() {
    // Buffered output must reach the file before descriptor 1 is switched back.
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    // Replay what was captured, so the test log still shows it, test
    // failures reported meanwhile included.
    QFile file(path_);
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray captured = file.readAll();
        std::fwrite(captured.constData(), 1, static_cast<std::size_t>(captured.size()), stdout);
        std::fflush(stdout);
    }
    file.close();
    QFile::remove(path_);
}

QString StdoutCapture::text() {
    // Flushing makes the file hold everything written so far, and each call reads the file again
    // from the start.
    std::fflush(stdout);
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(file.readAll());
}

bool WindowFixture::openWindow() {
    setUiServices(&ui);
    setDefaultOptions(stackOptions);
    sessionState = SessionState();
    ui.clear();
    dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid()) return false;
    // The settings folder must be set before MainWindow is constructed, so the window loads its
    // settings from the empty temporary folder.
    setSettingsDirectory(QFile::encodeName(dir->path()).constData());
    window = std::make_unique<MainWindow>();
    window->show();
    return QTest::qWaitForWindowExposed(window.get());
}

void WindowFixture::closeWindow() {
    // Work in progress is finished before the window is destroyed.
    if (window) window->processing().finishBeforeExit();
    window.reset();
    // The settings directory is reset before the temporary folder is deleted.
    setSettingsDirectory(nullptr);
    dir.reset();
}
