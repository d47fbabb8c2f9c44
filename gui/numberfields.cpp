/*
 * Converts between the text in number fields and doubles. readDecimalField accepts either decimal
 * separator and parses the whole trimmed text, while decimalFieldText formats with six decimals
 * and then strips trailing zeros.
 */
#include "gui/numberfields.h"

#include <cmath>

#include "support/numbers.h"

bool readDecimalField(const QString& text, double& value) {
    QString number = text.trimmed();
    if (number.isEmpty()) return false;
    // One comma stands for the decimal separator when no full stop is there.
    if (number.count(QLatin1Char(',')) == 1 && !number.contains(QLatin1Char('.')))
        number.replace(QLatin1Char(','), QLatin1Char('.'));
    const QByteArray bytes = number.toLatin1();
    if (QString::fromLatin1(bytes) != number) return false;  // characters outside Latin-1
    std::size_t used = 0;
    const double parsed = parseDecimal(bytes.constData(), &used);
    // used must equal the text's full length, so trailing characters such as the "x" in "1.8x"
    // fail.
    if (used == 0 || used != static_cast<std::size_t>(bytes.size()) || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

QString decimalFieldText(double value) {
    char text[512];
    formatFixed(value, 6, text, sizeof text);
    QString shown = QString::fromLatin1(text);
    if (shown.contains(QLatin1Char('.'))) {
        while (shown.endsWith(QLatin1Char('0'))) shown.chop(1);
        if (shown.endsWith(QLatin1Char('.'))) shown.chop(1);
    }
    // -0.0000001 formats as "-0.000000", which stripping turns into "-0" and this line into "0".
    if (shown == QStringLiteral("-0")) shown = QStringLiteral("0");
    return shown;
}
