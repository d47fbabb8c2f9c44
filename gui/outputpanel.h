// The "Output File:" area of the main window: the output name, the depth of
// the result and Browse.
//
// The panel knows whose name it shows: the program's (the default or a
// suggestion, replaced by the next automatic suggestion) or the user's
// (typed, browsed for or dropped, never replaced automatically). A relative
// name is saved in the folder of the first input; the field's tooltip shows
// the full path the run will write.
//
// The depth box offers 8, 16 and 32 bits a sample as the name's format holds
// them (16: TIFF and PNG; 32: TIFF) and is disabled when only 8 bits fit. The
// user's choice is kept while the name's format cannot hold it (the box then
// shows 8 bits, and so does the job) and comes back with a name that can.
#pragma once

#include <QGroupBox>

class QComboBox;
class QLineEdit;
class QPushButton;

class OutputPanel : public QGroupBox {
    Q_OBJECT

public:
    // Named for tests by objectName: outputFrame, outputField, depthBox,
    // browseButton.
    explicit OutputPanel(QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QPushButton* browseButton() const { return browseButton_; }
    QComboBox* depthBox() const { return depthBox_; }

    // The depth the user chose (8, 16 or 32), whatever the name holds.
    int depth() const { return depth_; }
    // A chosen depth (the settings'); 8 for any other number.
    void setDepth(int depth);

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
    // The depth box as the name's format and the chosen depth allow.
    void showDepth();

    QLineEdit* field_;
    QPushButton* browseButton_;
    QComboBox* depthBox_;
    int depth_ = 8;
    bool showingDepth_ = false;
    QString baseFolder_;
    bool automatic_ = true;
};
