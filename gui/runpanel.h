// The run's areas of the main window: the status line with Stop and Start
// (RunPanel), the progress bar with its line beneath everything
// (ProgressRow), and the problems of the last run (ProblemsPanel).
#pragma once

#include <QGroupBox>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

class RunPanel : public QWidget {
    Q_OBJECT

public:
    // Named for tests by objectName: statusLabel, startButton, stopButton.
    explicit RunPanel(QWidget* parent = nullptr);

    QLabel* statusLabel() const { return statusLabel_; }
    QPushButton* startButton() const { return startButton_; }
    QPushButton* stopButton() const { return stopButton_; }

private:
    QLabel* statusLabel_;
    QPushButton* startButton_;
    QPushButton* stopButton_;
};

class ProgressRow : public QWidget {
    Q_OBJECT

public:
    // Named for tests by objectName: progressBar, progressLabel.
    explicit ProgressRow(QWidget* parent = nullptr);

    QProgressBar* bar() const { return bar_; }
    QLabel* label() const { return label_; }

    // merged of total merged, and the line beside the bar.
    void showProgress(int merged, int total, const QString& text);
    // A run that was not stopped has ended: the bar full (inputs skipped
    // count as done), the line as the run left it.
    void showComplete();
    // Nothing shown: before a run, or once the list it was made for changed.
    void clear();

private:
    QProgressBar* bar_;
    QLabel* label_;
};

class ProblemsPanel : public QGroupBox {
    Q_OBJECT

public:
    // Hidden until there is a problem. Named for tests by objectName:
    // problemsFrame, problemsList.
    explicit ProblemsPanel(QWidget* parent = nullptr);

    QTreeWidget* list() const { return list_; }

    // A problem of a run: the file it concerns (empty when none) and the
    // message. Messages one file causes in a row share its line.
    void addProblem(const QString& file, const QString& message);
    // Empties and hides the panel.
    void clear();
    // Shows the panel with the focus on its first line, when it has any.
    void reveal();

private:
    QTreeWidget* list_;
};
