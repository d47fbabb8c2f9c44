/*
 * Implements the UiServices seam on top of QMessageBox, QFileDialog and QDesktopServices, together
 * with the free helpers around it. uiServices() returns an object a test installed when there is
 * one, else the real services, so every box goes through whichever is in force. A choice box with
 * a tag is listed in openQuestions while it is open, so withdrawQuestion can answer it from
 * outside. showErrorBox moves errors raised on other threads onto the GUI thread and blocks the
 * calling thread until the box is dismissed.
 */
#include "gui/uiservices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include "imageio/dispatch.h"
#include "support/diagnostics.h"

namespace {

// The default services; installed replaces them in uiServices() whenever it is not null, and it is
// never owned here.
UiServices realServices;
UiServices* installed = nullptr;

// The choice boxes open now that carry a tag (window's thread only).
struct OpenQuestion {
    QString tag;
    QPointer<QMessageBox> box;
    QList<QAbstractButton*> buttons;
};
// An entry is added just before exec and removed right after it, so the list holds only boxes
// running their nested event loop; the QPointer reads null once a box is destroyed.
QList<OpenQuestion> openQuestions;

QMessageBox::Icon boxIcon(BoxIcon icon) {
    switch (icon) {
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Question: return QMessageBox::Question;
    case BoxIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// Text laid out with blanks (the program banner above the help text) only
// reads right in a fixed-width font with its own line breaks; the box would
// otherwise re-wrap it at half the screen.
void setBoxText(QMessageBox& box, const QString& text) {
    // Matches text in which some line begins with at least eight blanks followed by a non-blank,
    // such as an indented banner line; only such text is escaped and wrapped in pre.
    static const QRegularExpression aligned(QStringLiteral("(^|\n) {8,}\\S"));
    if (text.contains(aligned)) {
        box.setTextFormat(Qt::RichText);
        box.setText(QStringLiteral("<pre>") + text.toHtmlEscaped() + QStringLiteral("</pre>"));
    } else {
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
    }
}

void reportedError(const char* text) { showErrorBox(QString::fromLocal8Bit(text)); }

}  // namespace

void showErrorBox(const QString& message) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no other thread to hand the box over to, so it is
    // shown directly, just as on the GUI thread.
    if (!app || QThread::currentThread() == app->thread()) {
        uiServices().messageBox(nullptr, message, programTitle(), BoxIcon::Error);
        return;
    }
    // A job's error: the box must not run a nested event loop on the GUI
    // thread, or a window closing meanwhile (which waits for the job) could
    // never return to it. The job waits here instead.
    QSemaphore dismissed;
    QMetaObject::invokeMethod(
        app,
        [message, &dismissed] {
            uiServices().messageBoxAsync(nullptr, message, programTitle(), BoxIcon::Error,
                                         [&dismissed] { dismissed.release(); });
        },
        Qt::QueuedConnection);
    // dismissed lives on this stack until acquire returns, and acquire returns only after the
    // box's callback has released it, so capturing it by reference is sound.
    dismissed.acquire();
}

void UiServices::messageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon) {
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    setBoxText(box, text);
    box.setIcon(boxIcon(icon));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void UiServices::messageBoxAsync(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon,
                                 std::function<void()> dismissed) {
    auto* box = new QMessageBox(owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(caption);
    setBoxText(*box, text);
    box->setIcon(boxIcon(icon));
    box->setStandardButtons(QMessageBox::Ok);
    // With no owner the box is non-modal, so the windows stay usable while a job waits on it.
    box->setWindowModality(owner ? Qt::WindowModal : Qt::NonModal);
    QObject::connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)] {
        if (dismissed) dismissed();
    });
    box->show();
}

int UiServices::choiceBox(QWidget* owner, const QString& caption, const QString& text, const QString& details,
                          BoxIcon icon, const QStringList& buttons, int defaultButton, const QString& tag) {
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(details);
    box.setIcon(boxIcon(icon));
    QList<QAbstractButton*> added;
    // Every button but the last takes the accept role; the last takes the reject role. For
    // {"Save", "Discard", "Cancel"}, Cancel is the reject and escape button.
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const bool last = i + 1 == buttons.size();
        added.append(box.addButton(buttons[i], last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    }
    if (added.isEmpty()) added.append(box.addButton(QMessageBox::Ok));
    // An out-of-range default falls back to the first button: defaultButton 5 with three buttons
    // selects index 0.
    const qsizetype preferred = defaultButton >= 0 && defaultButton < added.size() ? defaultButton : 0;
    box.setDefaultButton(qobject_cast<QPushButton*>(added[preferred]));
    box.setEscapeButton(added.last());
    if (!tag.isEmpty()) openQuestions.append({tag, &box, added});
    box.exec();
    for (qsizetype i = 0; i < openQuestions.size(); ++i) {
        if (openQuestions[i].box == &box) {
            openQuestions.removeAt(i);
            break;
        }
    }
    // When clickedButton is none of the added buttons, the answer is the last button, the reject
    // one.
    const qsizetype chosen = added.indexOf(box.clickedButton());
    return chosen < 0 ? static_cast<int>(added.size() - 1) : static_cast<int>(chosen);
}

void UiServices::withdrawQuestion(const QString& tag, int answer) {
    for (const OpenQuestion& question : openQuestions) {
        if (question.tag != tag || !question.box) continue;
        // Acts on the first open box with the tag. An answer out of range rejects the box, which
        // choiceBox then reports as the last button unless a clicked button was recorded.
        if (answer >= 0 && answer < question.buttons.size()) question.buttons[answer]->click();
        else question.box->reject();
        return;
    }
}

void UiServices::aboutBox(QWidget* owner, const QString& caption, const QString& richText) {
    QMessageBox::about(owner, caption, richText);
}

QStringList UiServices::openFileNames(QWidget* owner, const QString& title, const QString& folder,
                                      const QString& filter, bool multiple) {
    if (multiple) return QFileDialog::getOpenFileNames(owner, title, folder, filter);
    QString name = QFileDialog::getOpenFileName(owner, title, folder, filter);
    // The single-file dialog returns an empty string on cancel, turned here into an empty list to
    // match the multiple case.
    return name.isEmpty() ? QStringList() : QStringList{name};
}

QString UiServices::saveFileName(QWidget* owner, const QString& title, const QString& folder,
                                 const QString& filter) {
    return QFileDialog::getSaveFileName(owner, title, folder, filter);
}

QString UiServices::existingFolder(QWidget* owner, const QString& title, const QString& folder) {
    return QFileDialog::getExistingDirectory(owner, title, folder);
}

bool UiServices::openDocument(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString programTitle() { return QStringLiteral("Lumacomb"); }

UiServices& uiServices() { return installed ? *installed : realServices; }

void setUiServices(UiServices* services) { installed = services; }

// Lists every extension in lower case first, then all of them again in upper case.
QString imageFileFilter() {
    QStringList patterns;
    for (const ImageExtension& extension : kImageExtensions)
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(extension.text));
    for (const ImageExtension& extension : kImageExtensions)
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(extension.text).toUpper());
    return QStringLiteral("Images (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(");;All files (*)");
}

namespace {

// "*.ext" for each extension, lower case, then upper case.
QStringList patternsOf(std::span<const ImageExtension> extensions) {
    QStringList patterns;
    for (const ImageExtension& extension : extensions)
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(extension.text));
    for (const ImageExtension& extension : extensions)
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(extension.text).toUpper());
    return patterns;
}

}  // namespace

QString inputFileFilter() {
    // Readable inputs are the writable image extensions followed by the read-only ones; the camera
    // raw filter lists the read-only ones alone.
    std::vector<ImageExtension> readable(kImageExtensions.begin(), kImageExtensions.end());
    readable.insert(readable.end(), kReadOnlyExtensions.begin(), kReadOnlyExtensions.end());
    return QStringLiteral("Images (") + patternsOf(readable).join(QLatin1Char(' ')) +
           QStringLiteral(");;Camera raw files (") + patternsOf(kReadOnlyExtensions).join(QLatin1Char(' ')) +
           QStringLiteral(");;All files (*)");
}

QString picturesFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // A Pictures location that is empty or does not exist on disk falls back to the home folder.
    if (!pictures.isEmpty() && QDir(pictures).exists()) return pictures;
    return QDir::homePath();
}

// From then on, reportError's default hands its text to showErrorBox, decoded from the local 8-bit
// encoding.
void installErrorBoxes() { setErrorBoxHandler(reportedError); }
