/*
 * Converts numbers to and from text by rules that ignore the C library's locale: the decimal
 * separator comes from a TFormatSettings, by default the process-wide one. The Try functions do
 * the parsing and write their output only on success; the throwing and defaulting variants wrap
 * them. Parsing moves one index through the text, and the helpers take it by reference and leave
 * it behind what they consumed. Floating-point text is rebuilt with '.' for std::from_chars, and
 * std::to_chars supplies the rounded digits for output.
 */
#include "formatsettings.h"

#include "exceptions.h"

#include <QLocale>
#include <QtGlobal>

#include <charconv>
#include <cmath>
#include <string>

namespace {

constexpr int SignificantDigits = 15;
constexpr int LowestFixedExponent = -5;

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

int hexDigitValue(QChar c) {
    if (isDigit(c))
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// Decimal exponent of the first significant digit of an accepted number text, saturated so
// that absurd exponents cannot overflow. Only consulted when the conversion is out of range.
qint64 MagnitudeOf(const std::string &mantissa, qint64 exponent) {
    // Counts the digits before the point, then takes off the leading zeros: "0.0012" with exponent
    // 0 gives 1 - 3 - 1 = -3, the exponent of 1.2E-3.
    const auto point = mantissa.find('.');
    const qint64 integerDigits = qint64(point == std::string::npos ? mantissa.size() : point);
    qint64 position = 0;
    for (char c : mantissa) {
        if (c == '.')
            continue;
        if (c != '0')
            break;
        ++position;
    }
    return integerDigits - position - 1 + exponent;
}

void skipSpaces(const QString &text, qsizetype &i) {
    while (i < text.size() && text[i] == u' ')
        ++i;
}

// Consumes an optional "+" or "-"; true for "-".
bool readNegativeSign(const QString &text, qsizetype &i) {
    // The postfix increment steps past either sign but compares the character that stood there, so
    // "+" is consumed and still yields false.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        return text[i++] == u'-';
    return false;
}

} // namespace

TFormatSettings TFormatSettings::FromLocaleName(const QString &name) {
    TFormatSettings settings;
    if (name.isEmpty() || name == u"C" || name == u"POSIX" || name.startsWith(u"C."))
        return settings;
    const QString point = QLocale(name).decimalPoint();
    // The settings hold a single QChar, so a locale whose decimal point is not exactly one UTF-16
    // unit keeps ".".
    if (point.size() == 1)
        settings.DecimalSeparator = point.front();
    return settings;
}

TFormatSettings TFormatSettings::FromEnvironment() {
    for (const char *variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return FromLocaleName(value);
    }
    return {};
}

TFormatSettings &FormatSettings() {
    // The language makes this initialisation thread-safe, but not later changes through the
    // returned reference: a caller that alters it while other threads convert numbers must
    // synchronise them.
    static TFormatSettings settings = TFormatSettings::FromEnvironment();
    return settings;
}

QString IntToStr(int value) {
    return QString::number(value);
}

QString FloatToStr(double value, const TFormatSettings &settings) {
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // -0.0 compares equal to 0 too, so neither zero prints a sign.
    if (value == 0)
        return QStringLiteral("0");

    // Scientific form rounds correctly to the wanted number of digits, whatever the C locale.
    char buffer[64];
    // The precision counts digits after the point, hence one less than the total. The longest
    // results, such as 1.79769313486232e+308, take 21 characters, so the buffer cannot run out.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                      std::chars_format::scientific, SignificantDigits - 1);
    const std::string text(buffer, result.ptr);
    const auto e = text.find('e');
    // Skips the point at index 1: "1.50000000000000e-07" leaves the digits "150000000000000",
    // trimmed to "15" below, and the exponent -7.
    std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
    const int exponent = std::stoi(text.substr(e + 1));
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    QString out;
    if (value < 0)
        out += u'-';
    const int count = int(digits.size());
    // The exponent is the one after rounding, so 999999999999999.9 has already become 1E15 here
    // and takes the scientific branch.
    if (exponent >= LowestFixedExponent && exponent < SignificantDigits) {
        if (exponent < 0) {
            out += u'0';
            out += settings.DecimalSeparator;
            // For 0.00015 the digits are "15" and the exponent is -4, so three zeros follow the
            // separator.
            out += QString(-exponent - 1, u'0');
            out += QLatin1StringView(digits.data(), count);
        } else {
            const int integerDigits = exponent + 1;
            out += QLatin1StringView(digits.data(), qMin(count, integerDigits));
            if (count > integerDigits) {
                out += settings.DecimalSeparator;
                out += QLatin1StringView(digits.data() + integerDigits, count - integerDigits);
            } else {
                // Puts back zeros that the trimming removed but the integer needs: 1200 has the
                // digits "12" and four integer digits, so two zeros follow.
                out += QString(integerDigits - count, u'0');
            }
        }
    } else {
        out += QLatin1Char(digits.front());
        if (count > 1) {
            out += settings.DecimalSeparator;
            out += QLatin1StringView(digits.data() + 1, count - 1);
        }
        out += u'E';
        out += QString::number(exponent);
    }
    return out;
}

bool TryStrToFloat(const QString &text, double &value, const TFormatSettings &settings) {
    const qsizetype size = text.size();
    qsizetype i = 0;
    skipSpaces(text, i);
    const bool negative = readNegativeSign(text, i);

    std::string mantissa;
    bool seenSeparator = false;
    bool seenDigit = false;
    for (; i < size; ++i) {
        const QChar c = text[i];
        if (isDigit(c)) {
            mantissa += char(c.unicode());
            seenDigit = true;
        } else if (c == settings.DecimalSeparator && !seenSeparator) {
            // Stored as '.' whatever the settings say, because std::from_chars knows no other
            // separator. A second separator ends the loop and later fails the check for the end of
            // the text.
            mantissa += '.';
            seenSeparator = true;
        } else {
            break;
        }
    }
    if (!seenDigit)
        return false;

    qint64 exponent = 0;
    if (i < size && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        const bool negativeExponent = readNegativeSign(text, i);
        const qsizetype firstExponentDigit = i;
        // The cap is applied at each digit, so a long exponent is consumed whole without
        // overflowing, and the capped value is still far outside a double's range.
        for (; i < size && isDigit(text[i]); ++i)
            exponent = qMin<qint64>(exponent * 10 + (text[i].unicode() - u'0'), 1'000'000'000);
        if (i == firstExponentDigit)
            return false;
        if (negativeExponent)
            exponent = -exponent;
    }
    skipSpaces(text, i);
    if (i != size)
        return false;

    const std::string number = mantissa + 'e' + std::to_string(exponent);
    double parsed = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), parsed);
    // This error covers overflow and underflow alike, so the decimal magnitude decides: "1E400"
    // gives 400 and fails, "1E-400" gives -400 and reads as zero.
    if (result.ec == std::errc::result_out_of_range) {
        if (MagnitudeOf(mantissa, exponent) >= 0)
            return false;
        parsed = 0;
    } else if (result.ec != std::errc() || result.ptr != number.data() + number.size()) {
        return false;
    }
    // The sign was kept out of the text given to std::from_chars, which rejects a leading "+".
    value = negative ? -parsed : parsed;
    return true;
}

double StrToFloat(const QString &text, const TFormatSettings &settings) {
    double value = 0;
    if (!TryStrToFloat(text, value, settings))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return value;
}

bool TryStrToInt(const QString &text, int &value) {
    const qsizetype size = text.size();
    qsizetype i = 0;
    skipSpaces(text, i);
    const bool negative = readNegativeSign(text, i);

    bool hexadecimal = false;
    if (i < size && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hexadecimal = true;
        ++i;
    } else if (i + 1 < size && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hexadecimal = true;
        i += 2;
    }
    // Catches a sign or prefix with no digits after it, such as "-" or "$", as well as empty text.
    if (i == size)
        return false;

    // A negative decimal may reach one further than a positive one, since -2147483648 is a valid
    // int. Hexadecimal digits may fill all 32 bits with either sign.
    const quint64 limit = hexadecimal ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
    const int base = hexadecimal ? 16 : 10;
    quint64 magnitude = 0;
    for (; i < size; ++i) {
        const int digit = hexadecimal ? hexDigitValue(text[i])
                                      : (isDigit(text[i]) ? text[i].unicode() - u'0' : -1);
        if (digit < 0)
            return false;
        magnitude = magnitude * base + quint64(digit);
        // Checking after each digit keeps the magnitude within 32 bits before the next
        // multiplication, so the 64-bit product cannot wrap.
        if (magnitude > limit)
            return false;
    }
    // Negating as unsigned is defined for every pattern: 0x80000000 maps to itself and becomes the
    // lowest int, and "-$FFFFFFFF" gives 1.
    const quint32 pattern = negative ? 0u - quint32(magnitude) : quint32(magnitude);
    value = qint32(pattern);
    return true;
}

int StrToIntDef(const QString &text, int defaultValue) {
    int value = 0;
    // Numbers out of range, such as "3000000000", get the default just as malformed text does.
    return TryStrToInt(text, value) ? value : defaultValue;
}

int StrToInt(const QString &text) {
    int value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}
