// The "Image Blending Options:" area of the main window: one button per
// merge mode, the divisor beside the mode that divides by it, and the line
// that says which dark frame a run subtracts.
#pragma once

#include <QGroupBox>
#include <QList>

#include <utility>
#include <vector>

#include "engine/modes.h"

class QLabel;
class QLineEdit;
class QRadioButton;
struct StackOptions;

class ModePanel : public QGroupBox {
    Q_OBJECT

public:
    // One button per row of the mode table (its label), top to bottom in
    // the table's order, the mode that divides by the user's divisor last
    // with the divisor field beside it, then the dark-frame line. Named for
    // tests by objectName: blendingGroup, "mode" and the row's name
    // (modeStack, modeAverage, modeMix, modeBrighten), divisorField,
    // noiseLabel.
    explicit ModePanel(QWidget* parent = nullptr);

    // The button of mode (nullptr when no button shows it).
    QRadioButton* button(CombineMode mode) const;
    QLineEdit* divisorField() const { return divisorField_; }
    QLabel* noiseLabel() const { return noiseLabel_; }
    // The buttons in tab order (by mode number), then the divisor field.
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
    // "Dark frame: name, 29 %" or "No dark frame", and a link to change it.
    void showDarkFrame(const StackOptions& options);

signals:
    // The dark-frame line's link was followed.
    void darkFrameChangeWanted();

private:
    std::vector<std::pair<const MergeModeRow*, QRadioButton*>> buttons_;
    QLineEdit* divisorField_;
    QLabel* noiseLabel_;
};
