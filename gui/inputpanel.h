// The "Input Files:" area of the main window: the input list with its
// columns, the count beneath it, Remove Selected and Add Images, and the
// list's own Delete key. The list's contents and headers are InputList's.
#pragma once

#include <QGroupBox>

#include <memory>

class InputList;
class QAction;
class QLabel;
class QPushButton;
class QTreeWidget;

class InputPanel : public QGroupBox {
    Q_OBJECT

public:
    // Named for tests by objectName: inputFrame, list_files_1, countLabel,
    // removeButton, addButton, actionDeleteEntries.
    explicit InputPanel(QWidget* parent = nullptr);
    ~InputPanel() override;

    InputList& inputList() const { return *inputList_; }
    QTreeWidget* list() const { return list_; }
    QLabel* countLabel() const { return countLabel_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* removeButton() const { return removeButton_; }
    // Delete while the list has the focus: removes the selected entries.
    QAction* deleteAction() const { return deleteAction_; }

    // Gives Add Images, Remove Selected and the Delete key the same width.
    void alignButtons(int width);

signals:
    // A right click on the list.
    void contextMenuWanted();
    // A double click on an entry (the first click selected it).
    void entryActivated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidget* list_;
    QLabel* countLabel_;
    QPushButton* removeButton_;
    QPushButton* addButton_;
    QAction* deleteAction_;
    std::unique_ptr<InputList> inputList_;
};

// A push button of the main window named for tests; Enter on it presses it.
QPushButton* makeWindowButton(const char* text, const char* name, QWidget* parent);
