// The output name: a name suggested from the input list, one chosen in a
// save dialog, where a relative name goes, and a free name beside a file
// that exists.
#pragma once

#include <QString>

class DialogPath;
class InputList;
class QWidget;

// The longest output name a suggestion may produce.
constexpr int kMaxSuggestedName = 511;

// Suggest Output Name: the first entry without its extension, "_", and the
// last entry's file name. With an empty list a hint box owned by owner
// explains why not; a suggestion longer than 511 bytes is refused with a
// hint box too. Empty when refused.
QString suggestOutputName(QWidget* owner, const InputList& inputs);
// Browse: a save dialog ("Select output file", asks before replacing a file);
// the chosen name, remembered in dialogPath. Empty when cancelled.
QString browseOutputName(QWidget* owner, DialogPath& dialogPath);

// The full path of an output name: an absolute name as it is, a relative one
// in folder (the first input's). Empty for an empty name, or a relative one
// without a folder.
QString resolveOutputName(const QString& name, const QString& folder);
// The folder of the first input, where a relative output name goes: the
// input's own folder, made absolute against the working directory when it is
// relative. Empty for an empty name.
QString firstInputFolder(const QByteArray& firstInput);
// The first name beside path that does not exist: "name-2.jpg", "name-3.jpg"
// and so on; a name that already ends in "-N" counts on from its stem
// ("name-2.jpg" gives "name-3.jpg" when that is free; "2024-06-12.jpg" gives
// "2024-06-12-2.jpg").
QString freeOutputName(const QString& path);
