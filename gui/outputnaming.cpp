#include "gui/outputnaming.h"

#include <QFile>
#include <QLineEdit>
#include <QTreeWidget>

#include <cstdio>
#include <string>

#include "gui/inputlist.h"
#include "gui/mainwindow.h"
#include "gui/uiservices.h"
#include "support/diagnostics.h"
#include "support/filenames.h"

void suggestOutputName(QWidget* window) {
    printText("Suggesting name...\n");
    MainWindow* main = mainWindow();
    int count = main ? main->listCount() : 0;
    if (count < 1) {
        uiServices().messageBox(window,
                                QStringLiteral("Must have at least one input file in order to suggest an output name"),
                                QStringLiteral("Hint"), BoxIcon::Information);
        return;
    }
    QTreeWidget* list = main->fileList();
    char first[kPathSize];
    char last[kPathSize];
    std::snprintf(first, sizeof first, "%s", fileNameBytes(list->topLevelItem(0)->text(0)).constData());
    std::snprintf(last, sizeof last, "%s", fileNameBytes(list->topLevelItem(count - 1)->text(0)).constData());
    printText("Names: %s %s\n", first, last);

    char extension[kPathSize];
    splitExtension(first, extension);
    stripDirectory(last);
    std::string suggestion = std::string(first) + "_" + last;
    // Cutting would drop the extension that chooses the output format, so an
    // over-long suggestion is refused instead.
    if (suggestion.size() > static_cast<std::size_t>(kMaxSuggestedName)) {
        uiServices().messageBox(window,
                                QStringLiteral("The suggested output name would be longer than 511 characters"),
                                QStringLiteral("Hint"), BoxIcon::Information);
        return;
    }
    main->outputField()->setText(QFile::decodeName(QByteArray::fromStdString(suggestion)));
}

void browseOutputFile(QWidget* window) {
    FileDialogSetup setup = prepareFileDialog(window);
    setup.title = QStringLiteral("Select output file");
    QString name = uiServices().saveFileName(setup.owner, setup.title, setup.folder, setup.filter);
    if (name.isEmpty()) return;
    QByteArray bytes = QFile::encodeName(name);
    std::snprintf(lastDialogPath, sizeof lastDialogPath, "%s", bytes.constData());
    reportInfo("Selected output filename: %s\n", bytes.constData());
    if (MainWindow* main = mainWindow()) main->outputField()->setText(name);
}
