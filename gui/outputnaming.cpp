/*
 * Turns the input list and the user's choices into an output path. suggestOutputName builds a name
 * from the first and last inputs, and browseOutputName asks a save dialog. resolveOutputName
 * places a relative name in the folder that firstInputFolder gives, and freeOutputName finds an
 * unused numbered name beside an existing file. An empty QString means no name.
 */
#include "gui/outputnaming.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <string>

#include "gui/filedialogs.h"
#include "gui/inputlist.h"
#include "gui/commandtrace.h"
#include "gui/uiservices.h"
#include "support/diagnostics.h"
#include "support/filenames.h"

QString suggestOutputName(QWidget* owner, const InputList& inputs) {
    traceSuggesting();
    const int count = inputs.count();
    if (count < 1) {
        uiServices().messageBox(owner,
                                QStringLiteral("Must have at least one input file in order to suggest an output name"),
                                programTitle(), BoxIcon::Information);
        return QString();
    }
    // Both entries are copied into fixed buffers of kPathSize, so a longer entry is cut there
    // before any splitting.
    char first[kPathSize];
    char last[kPathSize];
    std::snprintf(first, sizeof first, "%s", inputs.entry(0).constData());
    std::snprintf(last, sizeof last, "%s", inputs.entry(count - 1).constData());
    traceSuggestionNames(first, last);

    char extension[kPathSize];
    // The first entry keeps its folder and loses its extension, and the last keeps only its file
    // name: /pics/a001.jpg and /pics/a120.jpg give /pics/a001_a120.jpg.
    splitExtension(first, extension);
    stripDirectory(last);
    const std::string suggestion = std::string(first) + "_" + last;
    // Cutting would drop the extension that chooses the output format, so an
    // over-long suggestion is refused instead.
    if (suggestion.size() > static_cast<std::size_t>(kMaxSuggestedName)) {
        uiServices().messageBox(owner,
                                QStringLiteral("The suggested output name would be longer than 511 characters"),
                                programTitle(), BoxIcon::Information);
        return QString();
    }
    return QFile::decodeName(QByteArray::fromStdString(suggestion));
}

QString browseOutputName(QWidget* owner, DialogPath& dialogPath) {
    const FileDialogSetup setup = dialogPath.setup(owner, QStringLiteral("Select output file"));
    const QString name = uiServices().saveFileName(setup.owner, setup.title, setup.folder, setup.filter);
    // A cancelled dialog is neither remembered nor logged.
    if (name.isEmpty()) return name;
    const QByteArray bytes = QFile::encodeName(name);
    dialogPath.remember(bytes);
    reportInfo("Selected output filename: %s\n", bytes.constData());
    return name;
}

QString resolveOutputName(const QString& name, const QString& folder) {
    // Only a leading slash counts as absolute: out.tif with folder /pics gives /pics/out.tif, and
    // with folder / it gives /out.tif.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/'))) return name;
    if (folder.isEmpty()) return QString();
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString firstInputFolder(const QByteArray& firstInput) {
    if (firstInput.isEmpty()) return QString();
    return QFileInfo(QFile::decodeName(firstInput)).absolutePath();
}

QString freeOutputName(const QString& path) {
    const QFileInfo info(path);
    const QString folder = info.path();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString stem = info.fileName().left(info.fileName().size() - suffix.size());
    // Without a trailing number the search starts at 2, so trails.jpg tries trails-2.jpg first.
    // The folder is QFileInfo's path, which is "." for a bare name.
    int number = 2;
    // "trails-2" counts on as "trails-3"; "2024-06-12" is a date, not a number.
    static const QRegularExpression numbered(QStringLiteral("^(.*\\D)-(\\d{1,3})$"));
    const QRegularExpressionMatch match = numbered.match(stem);
    if (match.hasMatch()) {
        stem = match.captured(1);
        number = match.captured(2).toInt() + 1;
    }
    // Counts up until a candidate path does not exist; no file is created here.
    for (;; ++number) {
        const QString candidate = QStringLiteral("%1/%2-%3%4").arg(folder, stem).arg(number).arg(suffix);
        if (!QFileInfo::exists(candidate)) return candidate;
    }
}
