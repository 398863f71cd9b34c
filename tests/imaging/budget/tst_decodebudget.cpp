#include "decodebudget.h"
#include "processlimits.h"

#include <QImageReader>
#include <QTest>

// Run with QT_IMAGEIO_MAXALLOC unset and set to 0, to a small and to a huge value (see
// CMakeLists.txt): Qt's variable may lower the budget, never raise or remove it.
class TestDecodeBudget : public QObject {
    Q_OBJECT
private slots:
    void qtsLimitOnlyLowersHalfTheMemory_data() {
        QTest::addColumn<qint64>("memory");
        QTest::addColumn<int>("qtLimitMb");
        QTest::addColumn<qint64>("budget");
        constexpr qint64 MiB = 1024 * 1024;
        QTest::newRow("no limit of Qt's: half the memory") << 1024 * MiB << 0 << 512 * MiB;
        QTest::newRow("a lower limit of Qt's lowers it") << 1024 * MiB << 100 << 100 * MiB;
        QTest::newRow("a higher limit of Qt's does not raise it")
            << 1024 * MiB << 4096 << 512 * MiB;
        QTest::newRow("Qt's negative limit is none") << 256 * MiB << -1 << 128 * MiB;
    }
    void qtsLimitOnlyLowersHalfTheMemory() {
        QFETCH(qint64, memory);
        QFETCH(int, qtLimitMb);
        QFETCH(qint64, budget);
        QCOMPARE(DecodeBudget::budgetWithin(memory, qtLimitMb), budget);
    }

    // Through Qt's real variable, read by Qt itself.
    void theBudgetIsHalfTheMemoryTheProcessMayUse() {
        DecodeBudget::ensureLimit();
        const qint64 half = processLimits().memoryBytes / 2;
        QVERIFY(half > 0);
        const qint64 variableMb = qEnvironmentVariableIntValue("QT_IMAGEIO_MAXALLOC");
        const qint64 expected = variableMb > 0 ? std::min(half, variableMb * 1024 * 1024) : half;
        QCOMPARE(DecodeBudget::LimitBytes(), expected);
        // Qt's own readers follow the budget where the user set no limit.
        if (!qEnvironmentVariableIsSet("QT_IMAGEIO_MAXALLOC"))
            QCOMPARE(qint64(QImageReader::allocationLimit()), half / (1024 * 1024));
    }
};

QTEST_APPLESS_MAIN(TestDecodeBudget)
#include "tst_decodebudget.moc"
