#include "gui/helpabout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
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

bool isPage(const QString& path) { return QFileInfo(path).isFile(); }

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

void showHelp() {
    const QString page = findHelpPage();
    if (!page.isEmpty()) {
        // A page that will not open is not worth a message: the user sees nothing happen.
        uiServices().openDocument(page);
        return;
    }
    const QString text = QString::fromUtf8(programBanner) + QStringLiteral("\n\n\n") +
                         QString::fromUtf8(programHelpText);
    // Without an owner the box blocks no window; each Help command adds one.
    uiServices().messageBoxAsync(nullptr, text, QStringLiteral("Help"), BoxIcon::Information, {});
}

void showAbout(QWidget* mainWindow) {
    const QString text = QString::fromUtf8(programBanner) +
                         QStringLiteral("\n\n                            Version:") +
                         QString::fromUtf8(programVersion);
    uiServices().messageBox(mainWindow, text, QStringLiteral("About"), BoxIcon::Information);
}
