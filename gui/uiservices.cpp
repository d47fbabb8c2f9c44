#include "gui/uiservices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

#include "support/diagnostics.h"

const char* const kImageFileFilter = "Image Files (*.jpg, *.bmp, *.tif) (*.jpg *.bmp *.tif)";

namespace {

UiServices realServices;
UiServices* installed = nullptr;

void showErrorBox(const char* text) {
    QString message = QString::fromLocal8Bit(text);
    auto show = [message] { uiServices().messageBox(nullptr, message, QStringLiteral("Error"), BoxIcon::Error); };
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        show();
    } else {
        QMetaObject::invokeMethod(app, show, Qt::BlockingQueuedConnection);
    }
}

}  // namespace

void UiServices::messageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon) {
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setIcon(icon == BoxIcon::Error         ? QMessageBox::Critical
                : icon == BoxIcon::Information ? QMessageBox::Information
                                               : QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

QStringList UiServices::openFileNames(QWidget* owner, const QString& title, const QString& folder,
                                      const QString& filter, bool multiple) {
    if (multiple) return QFileDialog::getOpenFileNames(owner, title, folder, filter);
    QString name = QFileDialog::getOpenFileName(owner, title, folder, filter);
    return name.isEmpty() ? QStringList() : QStringList{name};
}

QString UiServices::saveFileName(QWidget* owner, const QString& title, const QString& folder,
                                 const QString& filter) {
    return QFileDialog::getSaveFileName(owner, title, folder, filter);
}

bool UiServices::openDocument(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

UiServices& uiServices() { return installed ? *installed : realServices; }

void setUiServices(UiServices* services) { installed = services; }

void installErrorBoxes() { setErrorBoxHandler(showErrorBox); }
