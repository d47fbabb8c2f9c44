// Test doubles for the desktop program's interaction seam: records every box
// and answers file dialogs from queues, so tests run without a human.
#pragma once

#include <QList>
#include <QTemporaryDir>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>

#include "gui/mainwindow.h"
#include "gui/uiservices.h"

struct RecordedBox {
    QString text;
    QString caption;
    BoxIcon icon;
    bool hadOwner;
    QString details = {};      // choice boxes only
    QStringList buttons = {};  // choice boxes only
    int defaultButton = 0;     // choice boxes only: the one Enter presses
    QString tag = {};          // choice boxes only
};

class RecordingUi : public UiServices {
public:
    RecordingUi() { setUiServices(this); }
    ~RecordingUi() override { setUiServices(nullptr); }

    void messageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon) override;
    // Recorded like messageBox, then dismissed at once.
    void messageBoxAsync(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon,
                         std::function<void()> dismissed) override;
    // Recorded like messageBox; answered from choiceAnswers, else with the
    // last button (as Escape would). A box whose tag is holdTag stays open,
    // handling events, until it is withdrawn (then it answers as withdrawn)
    // or holdTimeoutMs pass (then it answers like any other box).
    int choiceBox(QWidget* owner, const QString& caption, const QString& text, const QString& details,
                  BoxIcon icon, const QStringList& buttons, int defaultButton, const QString& tag) override;
    void withdrawQuestion(const QString& tag, int answer) override;
    // Recorded like messageBox (icon Information).
    void aboutBox(QWidget* owner, const QString& caption, const QString& richText) override;
    QStringList openFileNames(QWidget* owner, const QString& title, const QString& folder,
                              const QString& filter, bool multiple) override;
    QString saveFileName(QWidget* owner, const QString& title, const QString& folder,
                         const QString& filter) override;
    bool openDocument(const QString& path) override;

    // Thread-safe copies of what was recorded.
    QList<RecordedBox> boxes() const;
    QStringList openedDocuments() const;
    void clear();

    // Answers, consumed in order; an empty queue answers "cancelled".
    QList<QStringList> openAnswers;
    QStringList saveAnswers;
    QList<int> choiceAnswers;
    QString holdTag;
    int holdTimeoutMs = 60000;
    // The tags withdrawn so far, each with its answer.
    QList<QPair<QString, int>> withdrawn;
    bool openDocumentResult = true;
    // Titles and folders the dialogs were opened with.
    QStringList dialogTitles;
    QStringList dialogFolders;

private:
    mutable QMutex mutex_;
    QList<RecordedBox> boxes_;
    QStringList opened_;
};

// Captures everything written to standard output (file descriptor 1) while
// alive; text() returns it so far. Captures may nest; at the end the
// captured text is written on to the previous standard output.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    QString text();

private:
    int saved_ = -1;
    QString path_;
};

// A window of its own for each test: default options, a fresh session, the
// settings file in a folder of its own, shown on the offscreen screen. A
// test class derives from it, calls openWindow() in init() (under QVERIFY)
// and closeWindow() in cleanup().
class WindowFixture {
protected:
    bool openWindow();
    void closeWindow();

    RecordingUi ui;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<MainWindow> window;
};
