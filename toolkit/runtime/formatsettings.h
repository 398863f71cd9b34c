#pragma once

#include <QChar>
#include <QString>

// The number format of the user's locale, as the toolkit's number conversions use it.
struct TFormatSettings {
    QChar DecimalSeparator = u'.';

    // The separator of a POSIX locale name such as "de_DE.UTF-8"; "C", "POSIX", empty and
    // unknown names give ".".
    static TFormatSettings FromLocaleName(const QString &name);
    // The numeric locale named by LC_ALL, else LC_NUMERIC, else LANG (the first that is set and
    // not empty). Deliberately not the C library's current locale: Qt changes that at start-up.
    static TFormatSettings FromEnvironment();
};

// The process-wide format, taken from the environment at first use; may be changed afterwards.
TFormatSettings &FormatSettings();

QString IntToStr(int value);

// General format with 15 significant digits: fixed notation when the rounded value is at least
// 0.00001 in magnitude and has at most 15 digits before the separator, otherwise a mantissa and
// "E" with the exponent, its sign only when negative ("1E15", "1.5E-7"). Trailing zeros and a
// trailing separator are dropped. Infinities and NaN give "INF", "-INF" and "NAN".
QString FloatToStr(double value, const TFormatSettings &settings = FormatSettings());

// Accepts optional spaces, an optional sign, digits with at most one decimal separator (the
// settings' one; at least one digit in all), an optional exponent ("E" or "e", optional sign,
// digits) and optional spaces. Group separators are not accepted. A magnitude too large for a
// double fails; one too small for it reads as zero.
bool TryStrToFloat(const QString &text, double &value,
                   const TFormatSettings &settings = FormatSettings());
// As TryStrToFloat; throws EConvertError when the text does not convert.
double StrToFloat(const QString &text, const TFormatSettings &settings = FormatSettings());

// Accepts optional leading spaces, an optional sign, and either decimal digits within the 32-bit
// signed range or a hexadecimal prefix ("$", "x", "X", "0x", "0X") and hexadecimal digits taken
// as a 32-bit pattern ("$FFFFFFFF" is -1). Anything else, trailing spaces included, fails.
bool TryStrToInt(const QString &text, int &value);
int StrToIntDef(const QString &text, int defaultValue);
// As TryStrToInt; throws EConvertError when the text does not convert.
int StrToInt(const QString &text);
