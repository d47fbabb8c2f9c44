// The "Options" dialog: gamma curve, thresholds, JPEG quality and the two
// behaviour switches.
#pragma once

class QWidget;

// Opens the dialog modally over parent; OK stores into stackOptions.
void openOptionsDialog(QWidget* parent);
