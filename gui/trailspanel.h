// The "Trails" area of the main window: comet trails, and the growing stack
// saved as numbered frames and as a video while a run goes.
//
// Three lines, each switched on by its box: comet trails and their length
// in frames (only in Brighten mode); the frames' folder, format and size;
// the video's file, frames per second and size. The panel shows and reads a
// TrailOptions; the window asks for the folder and the file (Browse...).
#pragma once

#include <QGroupBox>
#include <QList>

#include "gui/stackoptions.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TrailsPanel : public QGroupBox {
    Q_OBJECT

public:
    // Named for tests by objectName: trailsGroup, cometBox, cometFrames,
    // sequenceBox, sequenceFolder, sequenceBrowse, sequenceFormat,
    // sequenceSize, videoBox, videoFile, videoBrowse, videoFps, videoSize.
    explicit TrailsPanel(QWidget* parent = nullptr);

    // Every control from trails (a size no entry has gets an entry of its own).
    void showTrails(const TrailOptions& trails);
    // Every control into trails.
    void readTrails(TrailOptions& trails) const;
    // The controls in tab order: line by line, left to right.
    QList<QWidget*> tabOrder() const;
    // Comet trails are offered in Brighten mode only.
    void setBrighten(bool brighten);

    QCheckBox* cometBox() const { return cometBox_; }
    QSpinBox* cometFrames() const { return cometFrames_; }
    QCheckBox* sequenceBox() const { return sequenceBox_; }
    QLineEdit* sequenceFolder() const { return sequenceFolder_; }
    QPushButton* sequenceBrowse() const { return sequenceBrowse_; }
    QComboBox* sequenceFormat() const { return sequenceFormat_; }
    QComboBox* sequenceSize() const { return sequenceSize_; }
    QCheckBox* videoBox() const { return videoBox_; }
    QLineEdit* videoFile() const { return videoFile_; }
    QPushButton* videoBrowse() const { return videoBrowse_; }
    QSpinBox* videoFps() const { return videoFps_; }
    QComboBox* videoSize() const { return videoSize_; }

signals:
    // Browse... beside the folder of the frames or the video's file.
    void sequenceFolderWanted();
    void videoFileWanted();

private:
    void enableControls();

    QCheckBox* cometBox_;
    QSpinBox* cometFrames_;
    QCheckBox* sequenceBox_;
    QLineEdit* sequenceFolder_;
    QPushButton* sequenceBrowse_;
    QComboBox* sequenceFormat_;
    QComboBox* sequenceSize_;
    QCheckBox* videoBox_;
    QLineEdit* videoFile_;
    QPushButton* videoBrowse_;
    QSpinBox* videoFps_;
    QComboBox* videoSize_;
    bool brighten_ = false;
};
