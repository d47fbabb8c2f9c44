// The output name field: a name suggested from the input list, or one chosen
// in a save dialog.
#pragma once

class DialogPath;
class InputList;
class QLineEdit;
class QWidget;

// The longest output name a suggestion may produce.
constexpr int kMaxSuggestedName = 511;

// Suggest Output Name: the first entry without its extension, "_", and the
// last entry's file name, written into field. With an empty list a hint box
// owned by owner explains why not; a suggestion longer than 511 bytes is
// refused with a hint box too. The field is unchanged in both cases.
void suggestOutputName(QWidget* owner, const InputList& inputs, QLineEdit* field);
// Browse: a save dialog ("Select output file", asks before replacing a file);
// the chosen name goes into field and is remembered in dialogPath.
void browseOutputFile(QWidget* owner, QLineEdit* field, DialogPath& dialogPath);
