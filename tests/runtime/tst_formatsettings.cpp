/*
 * Checks locale-dependent number text with Qt Test: which decimal separator the environment
 * selects, how doubles are written, and how text is read back or rejected. The table-driven tests
 * take their rows from the slot of the same name ending in _data, and each row runs the test body
 * once. Only the separator test touches the process environment, through a guard object that puts
 * it back; the conversion tests pass explicit settings, so the machine's locale does not affect
 * them. A seeded random test joins writing and reading, and the last two tests cover the
 * exceptions and their messages.
 */
#include "exceptions.h"
#include "formatsettings.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstring>

class TestFormatSettings : public QObject {
    Q_OBJECT

private slots:
    void separatorFromEnvironment_data();
    void separatorFromEnvironment();
    void floatToStr_data();
    void floatToStr();
    void singlesSurviveTheRoundTrip();
    void tryStrToFloat_data();
    void tryStrToFloat();
    void strToFloatThrowsConvertError();
    void strToIntThrowsConvertError();
};

// Restores the three locale variables when a test row ends, however it ends.
class LocaleEnvironment {
public:
    // Must run before the first Set call, since it records the values that the destructor writes
    // back.
    LocaleEnvironment() {
        for (int i = 0; i < 3; ++i) {
            saved_[i] = qgetenv(Names[i]);
            // The flag is kept beside the value because an unset variable and an empty one both
            // read as empty bytes, yet they must be restored differently.
            wasSet_[i] = qEnvironmentVariableIsSet(Names[i]);
        }
    }
    ~LocaleEnvironment() {
        for (int i = 0; i < 3; ++i) {
            if (wasSet_[i])
                qputenv(Names[i], saved_[i]);
            else
                qunsetenv(Names[i]);
        }
    }
    // A null array removes the variable, while an empty but non-null one is passed to qputenv. The
    // index follows the order of Names.
    void Set(int i, const QByteArray &value) {
        if (value.isNull())
            qunsetenv(Names[i]);
        else
            qputenv(Names[i], value);
    }
    static constexpr const char *Names[3] = {"LC_ALL", "LC_NUMERIC", "LANG"};

private:
    QByteArray saved_[3];
    bool wasSet_[3] = {};
};

void TestFormatSettings::separatorFromEnvironment_data() {
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcNumeric");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QChar>("separator");

    // A default-constructed QByteArray is null, so Set removes the variable for these cells.
    const QByteArray unset;
    QTest::newRow("nothing set gives a point") << unset << unset << unset << QChar(u'.');
    QTest::newRow("LANG alone names a comma locale")
        << unset << unset << QByteArray("de_DE.UTF-8") << QChar(u',');
    QTest::newRow("LC_NUMERIC comes before LANG")
        << unset << QByteArray("en_US.UTF-8") << QByteArray("de_DE.UTF-8") << QChar(u'.');
    QTest::newRow("LC_ALL comes before LC_NUMERIC")
        << QByteArray("fr_FR.UTF-8") << QByteArray("en_US.UTF-8") << unset << QChar(u',');
    // QByteArray("") is empty but not null, so this row takes the qputenv branch of Set. The comma
    // can only come from LC_NUMERIC, as LANG names a point locale.
    QTest::newRow("an empty LC_ALL is passed over")
        << QByteArray("") << QByteArray("de_DE") << QByteArray("en_US") << QChar(u',');
    // C counts as a real choice and ends the search; if it were skipped like an empty value, LANG
    // would give a comma.
    QTest::newRow("C gives a point even when LANG has a comma")
        << QByteArray("C") << unset << QByteArray("de_DE.UTF-8") << QChar(u'.');
    QTest::newRow("POSIX gives a point") << unset << QByteArray("POSIX") << unset << QChar(u'.');
    QTest::newRow("C.UTF-8 gives a point")
        << QByteArray("C.UTF-8") << unset << unset << QChar(u'.');
    QTest::newRow("a modifier is allowed")
        << unset << unset << QByteArray("de_DE@euro") << QChar(u',');
    QTest::newRow("an unknown locale gives a point")
        << unset << unset << QByteArray("xx_YY.UTF-8") << QChar(u'.');
}

void TestFormatSettings::separatorFromEnvironment() {
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcNumeric);
    QFETCH(QByteArray, lang);
    QFETCH(QChar, separator);

    // Declared before the changes so that its destructor also runs when QCOMPARE returns early on
    // a failure, and the next row starts from the original environment.
    LocaleEnvironment environment;
    environment.Set(0, lcAll);
    environment.Set(1, lcNumeric);
    environment.Set(2, lang);
    QCOMPARE(TFormatSettings::FromEnvironment().DecimalSeparator, separator);
}

void TestFormatSettings::floatToStr_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("text");

    const QChar point(u'.');
    const QChar comma(u',');
    QTest::newRow("a whole number has no separator") << 150.0 << point << "150";
    QTest::newRow("a short fraction stays short") << 187.5 << point << "187.5";
    // The single is exactly 123.40000152587890625. Three integer digits leave twelve for the
    // fraction, which rounds to 123.400001525879.
    QTest::newRow("the single nearest to 123.4 shows 15 digits")
        << double(123.4f) << point << "123.400001525879";
    QTest::newRow("a comma locale writes a comma") << 212.5 << comma << "212,5";
    QTest::newRow("zero") << 0.0 << point << "0";
    QTest::newRow("negative zero has no sign") << -0.0 << point << "0";
    QTest::newRow("a negative fraction") << -0.5 << comma << "-0,5";
    // The sum is stored as roughly 0.30000000000000004; the stray 4 lies beyond the 15th
    // significant digit, and the trailing zeros are then dropped.
    QTest::newRow("rounding to 15 digits hides binary noise") << 0.1 + 0.2 << point << "0.3";
    QTest::newRow("the 15th digit is rounded") << 2.0 / 3.0 << point << "0.666666666666667";
    QTest::newRow("rounding can carry into a new digit") << 0.9999999999999999 << point << "1";
    QTest::newRow("fifteen integer digits stay fixed")
        << 999999999999999.0 << point << "999999999999999";
    QTest::newRow("sixteen integer digits go to exponent form") << 1e15 << point << "1E15";
    // The value has fifteen integer digits before rounding and sixteen after, so the choice
    // between fixed and exponent form has to be made on the rounded digits.
    QTest::newRow("rounding up to sixteen integer digits goes to exponent form")
        << 999999999999999.9 << point << "1E15";
    QTest::newRow("a large value keeps its significant digits") << 1.25e20 << comma << "1,25E20";
    QTest::newRow("0.00001 is still fixed") << 0.00001 << point << "0.00001";
    QTest::newRow("smaller values go to exponent form") << 1.5e-7 << point << "1.5E-7";
    QTest::newRow("the smallest double")
        << 4.9406564584124654e-324 << point << "4.94065645841247E-324";
    QTest::newRow("infinity") << HUGE_VAL << point << "INF";
    QTest::newRow("negative infinity") << -HUGE_VAL << point << "-INF";
    QTest::newRow("not a number") << std::nan("") << point << "NAN";
}

void TestFormatSettings::floatToStr() {
    QFETCH(double, value);
    QFETCH(QChar, separator);
    QFETCH(QString, text);
    QCOMPARE(FloatToStr(value, TFormatSettings{separator}), text);
}

// Fifteen digits are enough for every single-precision value, which is what a panel width is.
void TestFormatSettings::singlesSurviveTheRoundTrip() {
    // The fixed seed gives the same sequence on every run, so a failure can be repeated.
    QRandomGenerator random(20240611);
    const TFormatSettings comma{u','};
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns, rather than random numbers in a range, reach both signs and the
        // whole exponent range, including subnormals.
        const quint32 bits = random.generate();
        float single;
        std::memcpy(&single, &bits, sizeof single);
        // Infinities and NaNs are skipped because FloatToStr writes them as words, which
        // TryStrToFloat rejects.
        if (!std::isfinite(single))
            continue;
        const QString text = FloatToStr(double(single), comma);
        double back = 0;
        QVERIFY2(TryStrToFloat(text, back, comma), qPrintable(text));
        QCOMPARE(float(back), single);
    }
}

void TestFormatSettings::tryStrToFloat_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<double>("value");

    const QChar point(u'.');
    const QChar comma(u',');
    QTest::newRow("digits and a point") << "187.5" << point << true << 187.5;
    QTest::newRow("a comma under a comma locale") << "212,5" << comma << true << 212.5;
    QTest::newRow("a point under a comma locale fails") << "212.5" << comma << false << 0.0;
    QTest::newRow("a comma under a point locale fails") << "212,5" << point << false << 0.0;
    QTest::newRow("group separators are not allowed") << "1,000.5" << point << false << 0.0;
    QTest::newRow("spaces around and a sign") << "  -2.5  " << point << true << -2.5;
    QTest::newRow("a plus sign") << "+7" << point << true << 7.0;
    QTest::newRow("a space between sign and digits fails") << "- 2" << point << false << 0.0;
    QTest::newRow("a trailing separator") << "5." << point << true << 5.0;
    QTest::newRow("a leading separator") << ",5" << comma << true << 0.5;
    QTest::newRow("a separator alone fails") << "." << point << false << 0.0;
    QTest::newRow("two separators fail") << "1.2.3" << point << false << 0.0;
    QTest::newRow("an exponent with its sign") << "2.5E-1" << point << true << 0.25;
    QTest::newRow("a lower-case exponent") << "3e2" << point << true << 300.0;
    QTest::newRow("an exponent without digits fails") << "3e" << point << false << 0.0;
    QTest::newRow("an exponent without a mantissa fails") << "e3" << point << false << 0.0;
    QTest::newRow("text after the number fails") << "12px" << point << false << 0.0;
    QTest::newRow("empty text fails") << "" << point << false << 0.0;
    QTest::newRow("spaces alone fail") << "   " << point << false << 0.0;
    QTest::newRow("a tab is not a space") << "\t1" << point << false << 0.0;
    // QChar::isDigit accepts these Arabic-Indic digits, so a parser relying on it would not give
    // the expected failure.
    QTest::newRow("non-ASCII digits fail") << QString::fromUtf8("١٢") << point << false << 0.0;
    QTest::newRow("too large for a double fails") << "1e400" << point << false << 0.0;
    // Underflow is accepted as zero, whereas overflow in the row above is a failed conversion.
    QTest::newRow("too small for a double reads as zero") << "-1e-400" << point << true << 0.0;
    // The exponent itself does not fit a signed 64-bit integer, so accumulating its digits without
    // a limit would overflow.
    QTest::newRow("a huge exponent does not overflow the parser")
        << "1e99999999999999999999" << point << false << 0.0;
    QTest::newRow("words for infinity fail") << "INF" << point << false << 0.0;
    QTest::newRow("words for not a number fail") << "NAN" << point << false << 0.0;
    QTest::newRow("hexadecimal fails") << "0x10" << point << false << 0.0;
}

void TestFormatSettings::tryStrToFloat() {
    QFETCH(QString, text);
    QFETCH(QChar, separator);
    QFETCH(bool, converts);
    QFETCH(double, value);

    // No row expects -12345, so a call that reports success without storing a result fails the
    // comparison. In failing rows the value column is only a filler and is never compared.
    double result = -12345;
    QCOMPARE(TryStrToFloat(text, result, TFormatSettings{separator}), converts);
    if (converts)
        QCOMPARE(result, value);
}

void TestFormatSettings::strToFloatThrowsConvertError() {
    QCOMPARE(StrToFloat("1,5", TFormatSettings{u','}), 1.5);
    try {
        StrToFloat("1,5", TFormatSettings{u'.'});
        // Reached only when the call above returns normally.
        QFAIL("no exception");
    } catch (const EConvertError &error) {
        QCOMPARE(error.Message(), "'1,5' is not a valid floating point value");
    }
}

void TestFormatSettings::strToIntThrowsConvertError() {
    // The dollar sign marks hexadecimal and follows the minus sign: $10 is 16, giving -16.
    QCOMPARE(StrToInt("-$10"), -16);
    // The trailing space makes the text invalid, so the default 7 comes back instead of 12. Float
    // parsing differs here, as it accepts surrounding spaces.
    QCOMPARE(StrToIntDef("12 ", 7), 7);
    try {
        StrToInt("12px");
        QFAIL("no exception");
    } catch (const EConvertError &error) {
        QCOMPARE(error.Message(), "'12px' is not a valid integer value");
    }
}

// Generates a main function without an application object. The .moc include after it is needed
// because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_APPLESS_MAIN(TestFormatSettings)
#include "tst_formatsettings.moc"
