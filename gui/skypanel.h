// The "Sky" area of the main window: the gaps between frames filled, and
// the ground merged apart from the sky.
//
// Three lines: "Fill the gaps between frames" with the share of each frame's
// time that was not exposed (Brighten mode only); planes and satellites
// removed, meteors kept, and the folder their frames are saved in; the
// ground's rule (the
// same as the sky's, or the average, median or sigma-clipped mean) with a
// mask picture that replaces the ground found from the stars (empty: found).
// The panel shows and reads a SkyOptions; the window asks for the mask's
// file and the meteors' folder (Browse...).
#pragma once

#include <QGroupBox>
#include <QList>

#include "gui/stackoptions.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class SkyPanel : public QGroupBox {
    Q_OBJECT

public:
    // Named for tests by objectName: skyGroup, fillGapsBox, gapPercent,
    // removePlanesBox, keepMeteorsBox, meteorFolder, meteorBrowse,
    // groundRule, groundMask, groundMaskBrowse.
    explicit SkyPanel(QWidget* parent = nullptr);

    void showSky(const SkyOptions& sky);
    void readSky(SkyOptions& sky) const;
    // The controls in tab order: line by line, left to right.
    QList<QWidget*> tabOrder() const;
    // Filling the gaps is offered in Brighten mode only.
    void setBrighten(bool brighten);

    QCheckBox* fillGapsBox() const { return fillGapsBox_; }
    QSpinBox* gapPercent() const { return gapPercent_; }
    QCheckBox* removePlanesBox() const { return removePlanesBox_; }
    QCheckBox* keepMeteorsBox() const { return keepMeteorsBox_; }
    QLineEdit* meteorFolder() const { return meteorFolder_; }
    QPushButton* meteorBrowse() const { return meteorBrowse_; }
    QComboBox* groundRule() const { return groundRule_; }
    QLineEdit* groundMask() const { return groundMask_; }
    QPushButton* groundMaskBrowse() const { return groundMaskBrowse_; }

signals:
    // Browse... beside the ground's mask.
    void groundMaskWanted();
    void meteorFolderWanted();

private:
    void enableControls();

    QCheckBox* fillGapsBox_;
    QSpinBox* gapPercent_;
    QCheckBox* removePlanesBox_;
    QCheckBox* keepMeteorsBox_;
    QLineEdit* meteorFolder_;
    QPushButton* meteorBrowse_;
    QComboBox* groundRule_;
    QLineEdit* groundMask_;
    QPushButton* groundMaskBrowse_;
    bool brighten_ = false;
};
