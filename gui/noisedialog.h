// The "Noise Reduction" dialog: dark frame, its opacity, on or off.
#pragma once

class QWidget;

// Opens the dialog modally over parent; OK stores into stackOptions.
void openNoiseReductionDialog(QWidget* parent);
