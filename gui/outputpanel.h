// The "Output File:" area of the main window: the output name and Browse.
//
// The panel knows whose name it shows: the program's (the default or a
// suggestion, replaced by the next automatic suggestion) or the user's
// (typed, browsed for or dropped, never replaced automatically). A relative
// name is saved in the folder of the first input; the field's tooltip shows
// the full path the run will write.
#pragma once

#include <QGroupBox>

class QLineEdit;
class QPushButton;

class OutputPanel : public QGroupBox {
    Q_OBJECT

public:
    // Named for tests by objectName: outputFrame, outputField, browseButton.
    explicit OutputPanel(QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QPushButton* browseButton() const { return browseButton_; }

    // The name as the field holds it.
    QString name() const;
    // The full path the name stands for: a relative name in baseFolder.
    QString resolvedName() const;
    // A name the program chose: automatic from now on.
    void setProgramName(const QString& name);
    // A name the user chose (browsed for, dropped): the user's from now on.
    void setUserName(const QString& name);
    // True while the name is the program's own.
    bool automatic() const { return automatic_; }
    // The folder a relative name is saved in (the first input's); empty
    // while there is no input.
    void setBaseFolder(const QString& folder);

private:
    void showResolvedName();

    QLineEdit* field_;
    QPushButton* browseButton_;
    QString baseFolder_;
    bool automatic_ = true;
};
