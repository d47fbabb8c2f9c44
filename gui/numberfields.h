// Numbers typed into the program's fields: read in any locale with either a
// full stop or a comma as the decimal separator, and shown without trailing
// zeros.
#pragma once

#include <QString>

// Reads the whole of text (blanks around it allowed) as one decimal number:
// an optional sign, digits with an optional decimal separator ("." or ",")
// and fraction, an optional exponent. False for empty text, text with
// anything else in it ("1.8x", "2,4,1", "1.5,2"), and values that are not
// finite; value is then left unchanged.
bool readDecimalField(const QString& text, double& value);

// value with at most six decimals, a full stop as the separator and no
// trailing zeros: 1 gives "1", 2.5 "2.5", 0.29 "0.29", -0.0000001 "0".
QString decimalFieldText(double value);
