// The "Image Blending Options:" area of the main window: one button per
// merge mode, the divisor beside the mode that divides by it, and the line
// that says which dark frame a run subtracts; the rejection of samples that
// stand out (with its bound K) and the look at the frames before a run.
#pragma once

#include <QGroupBox>
#include <QList>

#include <utility>
#include <vector>

#include "engine/modes.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
struct RejectionSettings;
struct StackOptions;

class ModePanel : public QGroupBox {
    Q_OBJECT

public:
    // One button per row of the mode table (its label), top to bottom in
    // the table's order, the mode that divides by the user's divisor last
    // with the divisor field beside it, then the dark-frame line. Named for
    // tests by objectName: blendingGroup, "mode" and the row's name
    // (modeStack, modeAverage, modeMix, modeBrighten), divisorField,
    // rejectionBox (None, Sigma, Winsorized, Median), rejectionK,
    // rejectionIterations, medianMemory, checkFramesBox, dropOutliersBox,
    // noiseLabel. Rejection is enabled only for a mode that keeps a mean;
    // otherwise its tooltip says why. K and the iterations only for Sigma
    // and Winsorized; the memory (megabytes, empty for automatic) only for
    // Median.
    explicit ModePanel(QWidget* parent = nullptr);

    // The button of mode (nullptr when no button shows it).
    QRadioButton* button(CombineMode mode) const;
    QLineEdit* divisorField() const { return divisorField_; }
    QLabel* noiseLabel() const { return noiseLabel_; }
    QComboBox* rejectionBox() const { return rejectionBox_; }
    QLineEdit* rejectionK() const { return rejectionK_; }
    QLineEdit* rejectionIterations() const { return rejectionIterations_; }
    QLineEdit* medianMemory() const { return medianMemory_; }
    QCheckBox* checkFramesBox() const { return checkFramesBox_; }
    QCheckBox* dropOutliersBox() const { return dropOutliersBox_; }
    // The buttons in tab order (by mode number), then the divisor field,
    // then the rejection line (method, K, iterations, memory) and its two
    // boxes.
    QList<QWidget*> tabOrder() const;

    // Checks exactly the button of the mode numbered number: none for a
    // number no mode has.
    void checkMode(int number);
    // Writes the trace "Setting combine mode: %d", then checkMode.
    void showMode(int number);
    // The checked mode's number; Stack's when none is.
    int mode() const;
    // True when the checked mode divides by the divisor.
    bool divides() const;
    // The divisor field without trailing zeros.
    void showDivisor(double divisor);
    // The divisor field read: true with one number greater than 0.
    bool readDivisor(double& divisor) const;
    // The rejection controls from settings (K without trailing zeros; the
    // memory empty when automatic).
    void showRejection(const RejectionSettings& settings);
    // The controls into settings. K is read only when the field holds a
    // number from 1 to 100, the iterations only when their field holds a
    // whole number from 1 to 20, the memory only when its field is empty
    // (automatic) or holds a whole number of megabytes from 1 to
    // kMostMedianMemoryMB; else settings keeps its value. False when an
    // enabled field cannot be read, so that Start refuses; unreadable then
    // points at the first such field (K, the iterations, the memory).
    bool readRejection(RejectionSettings& settings, QLineEdit** unreadable = nullptr) const;
    // "Dark frame: name, 29 %" or "No dark frame", and a link to change it.
    void showDarkFrame(const StackOptions& options);

signals:
    // The dark-frame line's link was followed.
    void darkFrameChangeWanted();

private:
    // Rejection and K enabled as the checked mode and the method allow.
    void enableRejection();

    std::vector<std::pair<const MergeModeRow*, QRadioButton*>> buttons_;
    QLineEdit* divisorField_;
    QLabel* noiseLabel_;
    QComboBox* rejectionBox_;
    QLineEdit* rejectionK_;
    QLineEdit* rejectionIterations_;
    QLineEdit* medianMemory_;
    QCheckBox* checkFramesBox_;
    QCheckBox* dropOutliersBox_;
};
