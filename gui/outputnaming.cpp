#include "gui/outputnaming.h"

#include <QFile>
#include <QLineEdit>

#include <cstdio>
#include <string>

#include "gui/filedialogs.h"
#include "gui/inputlist.h"
#include "gui/trace.h"
#include "gui/uiservices.h"
#include "support/diagnostics.h"
#include "support/filenames.h"

void suggestOutputName(QWidget* owner, const InputList& inputs, QLineEdit* field) {
    trace("Suggesting name...\n");
    const int count = inputs.count();
    if (count < 1) {
        uiServices().messageBox(owner,
                                QStringLiteral("Must have at least one input file in order to suggest an output name"),
                                QStringLiteral("Hint"), BoxIcon::Information);
        return;
    }
    char first[kPathSize];
    char last[kPathSize];
    std::snprintf(first, sizeof first, "%s", inputs.entry(0).constData());
    std::snprintf(last, sizeof last, "%s", inputs.entry(count - 1).constData());
    trace(formatString("Names: %s %s\n", first, last));

    char extension[kPathSize];
    splitExtension(first, extension);
    stripDirectory(last);
    const std::string suggestion = std::string(first) + "_" + last;
    // Cutting would drop the extension that chooses the output format, so an
    // over-long suggestion is refused instead.
    if (suggestion.size() > static_cast<std::size_t>(kMaxSuggestedName)) {
        uiServices().messageBox(owner,
                                QStringLiteral("The suggested output name would be longer than 511 characters"),
                                QStringLiteral("Hint"), BoxIcon::Information);
        return;
    }
    field->setText(QFile::decodeName(QByteArray::fromStdString(suggestion)));
}

void browseOutputFile(QWidget* owner, QLineEdit* field, DialogPath& dialogPath) {
    const FileDialogSetup setup = dialogPath.setup(owner, QStringLiteral("Select output file"));
    const QString name = uiServices().saveFileName(setup.owner, setup.title, setup.folder, setup.filter);
    if (name.isEmpty()) return;
    const QByteArray bytes = QFile::encodeName(name);
    dialogPath.remember(bytes);
    reportInfo("Selected output filename: %s\n", bytes.constData());
    field->setText(name);
}
