// The main window of lumacomb-gui.
#pragma once

#include <QMainWindow>

class QLabel;
class QProgressBar;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- Used by the run (gui/processing.cpp); keep these. ---
    // Number of entries in the input list.
    int listCount() const;
    // Output name, divisor and mode from the controls, the run file list from
    // the input list, then printOptions.
    void readOptionsFromWindow();
    QProgressBar* progressBar() const;
    QLabel* statusLabel() const;
};
