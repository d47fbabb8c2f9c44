#include "gui/helpabout.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QtMath>
#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>

#include "gui/uiservices.h"
#include "support/filenames.h"
#include "support/texts.h"

// Where an installed program finds its data, relative to its bin folder.
#ifndef LUMACOMB_HELP_FROM_BIN
#define LUMACOMB_HELP_FROM_BIN "../share/lumacomb/help"
#endif

namespace {

const char* const kHelpPage = "help/lumacomb_help.htm";
const char* const kProjectAddress = "https://lumacomb.org/";
const char* const kLicence = "MIT License";

bool isPage(const QString& path) { return QFileInfo(path).isFile(); }

// Wide enough for the page's widest line that cannot wrap (its examples),
// so no horizontal scroll bar is needed, and tall enough to read in, on the
// screen the viewer opens on.
QSize helpViewerSize(QWidget& viewer, QTextBrowser& browser) {
    const int em = browser.fontMetrics().horizontalAdvance(QLatin1Char('M'));
    QTextDocument* document = browser.document();
    const qreal shownWidth = document->textWidth();
    document->setTextWidth(em * 24);  // narrow: what can wrap does
    const int content = qCeil(document->idealWidth());
    document->setTextWidth(shownWidth);
    const QMargins around = viewer.layout()->contentsMargins();
    const int chrome = 2 * browser.frameWidth() + browser.verticalScrollBar()->sizeHint().width() + around.left() +
                       around.right() + em;
    QSize size(qMax(em * 48, content + chrome), em * 48);
    if (const QScreen* screen = viewer.screen()) {
        const QRect room = screen->availableGeometry();
        size = size.boundedTo(QSize(room.width() * 9 / 10, room.height() * 85 / 100));
    }
    return size;
}

// The help page beside the program, or of an installed program; empty when
// neither exists (or the program's folder is too long to name it).
QString findHelpPage() {
    char directory[kPathSize];
    char path[kPathSize];
    const bool hasFolder = moduleDirectory(directory);
    int length = hasFolder ? std::snprintf(path, sizeof path, "%s%s", directory, kHelpPage)
                           : std::snprintf(path, sizeof path, "./%s", kHelpPage);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof path && isPage(QFile::decodeName(path)))
        return QFile::decodeName(path);
    if (!hasFolder) return {};
    const QString installed = QDir::cleanPath(QFile::decodeName(directory) +
                                              QStringLiteral(LUMACOMB_HELP_FROM_BIN "/lumacomb_help.htm"));
    return isPage(installed) ? installed : QString();
}

}  // namespace

void showHelp(QWidget* parent) {
    const QString page = findHelpPage();
    if (!page.isEmpty()) {
        // Without a browser the desktop cannot open it: the page is shown here.
        if (!uiServices().openDocument(page)) showHelpViewer(parent, page);
        return;
    }
    const QString text = QString::fromUtf8(programBanner) + QStringLiteral("\n\n\n") +
                         QString::fromUtf8(programHelpText);
    // Without an owner the box blocks no window; each Help command adds one.
    uiServices().messageBoxAsync(nullptr, text, QStringLiteral("Lumacomb Help"), BoxIcon::Information, {});
}

void showHelpViewer(QWidget* parent, const QString& page) {
    static QPointer<QDialog> viewer;
    if (!viewer) {
        viewer = new QDialog(parent, Qt::Window);
        viewer->setObjectName(QStringLiteral("helpViewer"));
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->setWindowTitle(QStringLiteral("Lumacomb Help"));
        auto* browser = new QTextBrowser(viewer);
        browser->setObjectName(QStringLiteral("helpBrowser"));
        browser->setOpenExternalLinks(true);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, viewer);
        QObject::connect(buttons, &QDialogButtonBox::rejected, viewer.data(), &QDialog::close);
        auto* layout = new QVBoxLayout(viewer);
        layout->addWidget(browser, 1);
        layout->addWidget(buttons);
    }
    auto* browser = viewer->findChild<QTextBrowser*>(QStringLiteral("helpBrowser"));
    browser->setSource(QUrl::fromLocalFile(page));
    if (!viewer->isVisible()) viewer->resize(helpViewerSize(*viewer, *browser));
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}

QString aboutText() {
    return QStringLiteral("<h3>Lumacomb %1</h3>"
                          "<p>Combines a series of photographs into star trails, long exposures or "
                          "low-noise averages, with dark-frame noise reduction.</p>"
                          "<p>&copy; 2026 The Lumacomb developers<br>Licence: %2</p>"
                          "<p><a href=\"%3\">%3</a></p>")
        .arg(QString::fromUtf8(programVersion), QString::fromUtf8(kLicence), QString::fromUtf8(kProjectAddress));
}

void showAbout(QWidget* mainWindow) {
    uiServices().aboutBox(mainWindow, QStringLiteral("About Lumacomb"), aboutText());
}
