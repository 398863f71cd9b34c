/*
 * Data-driven tests for the two FolderHistory functions, each slot reading the rows that its _data
 * partner builds. The lists hold history entries first and two fixed folders last, so positions
 * count from the top for history and from the end for the fixed pair. The recordFolder rows
 * compare the whole list after one call, and the movesToTop rows check a yes or no for an index
 * and a count.
 */
#include "FolderHistory.h"
#include "combolist.h"

#include <QTest>

namespace {
const QString Exe = QStringLiteral("/opt/viewer/");
const QString Home = QStringLiteral("/home/user");

// History entries "/h<first>/" to "/h<first + n - 1>/".
QStringList history(int n, int first = 0) {
    QStringList entries;
    for (int i = first; i < first + n; ++i)
        entries.append(QStringLiteral("/h%1/").arg(i));
    return entries;
}

// Adds two to the length: withFixed(history(21)) has 23 entries, with h20 at index 20, Exe at 21
// and Home at 22.
QStringList withFixed(const QStringList &entries) {
    return entries + QStringList{Exe, Home};
}
} // namespace

class tst_History : public QObject {
    Q_OBJECT

private slots:
    // Values are streamed in the order of the addColumn calls, and QFETCH looks a column up by its
    // name and type, so both slots must change together.
    void recordFolder_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("after");

        QTest::newRow("a new folder goes on top of the fixed entries")
            << withFixed({}) << "/new/" << withFixed({"/new/"});
        QTest::newRow("h5 moves to the top, h0 to h4 move down")
            << withFixed(history(7)) << "/h5/"
            << withFixed(QStringList{"/h5/"} + history(5) + QStringList{"/h6/"});
        QTest::newRow("ASCII case is folded; the new spelling goes on top")
            << withFixed(history(5)) << "/H3/"
            << withFixed(QStringList{"/H3/"} + history(3) + QStringList{"/h4/"});
        QTest::newRow("other scripts' case is not folded")
            << withFixed({"/ä/"}) << "/Ä/" << withFixed({"/Ä/", "/ä/"});
        QTest::newRow("a missing trailing slash makes another folder")
            << withFixed(history(5)) << "/h3" << withFixed(QStringList{"/h3"} + history(5));
        // Only the match at index 1 is taken out; the equal entry at index 3 stays, so duplicates
        // are not merged.
        QTest::newRow("the first of two equal entries moves")
            << withFixed({"/a/", "/d/", "/b/", "/d/"}) << "/d/"
            << withFixed({"/d/", "/a/", "/b/", "/d/"});
        QTest::newRow("20 history entries grow to 21 (22 to 23 entries)")
            << withFixed(history(20)) << "/new/" << withFixed(QStringList{"/new/"} + history(20));
        QTest::newRow("23 entries stay 23: index 20 makes room")
            << withFixed(history(21)) << "/new/" << withFixed(QStringList{"/new/"} + history(20));
        // Index 19 is the last place from which an entry is expected to move; the next row covers
        // index 20.
        QTest::newRow("h19 is still taken from its place")
            << withFixed(history(21)) << "/h19/"
            << withFixed(QStringList{"/h19/"} + history(19) + QStringList{"/h20/"});
        // The match at index 20 stays where it is, and no other entry is dropped to make room, so
        // 23 entries become 24.
        QTest::newRow("h20 gets a second entry: 24 entries")
            << withFixed(history(21)) << "/h20/" << withFixed(QStringList{"/h20/"} + history(21));
        QTest::newRow("the executable's folder in a full list gets a second entry")
            << withFixed(history(21)) << Exe << withFixed(QStringList{Exe} + history(21));
        // Of 25 entries only h20, at index 20, goes; h21 and h22 behind it survive, so the list is
        // not cut back to 23.
        QTest::newRow("a longer list keeps its length for a new folder")
            << withFixed(history(23)) << "/new/"
            << withFixed(QStringList{"/new/"} + history(20) + history(2, 21));
        // Exe is found at index 3 and leaves the fixed pair, which is why the expected list is
        // built without withFixed.
        QTest::newRow("the executable's folder among the first 20 is taken to the top")
            << withFixed(history(3)) << Exe << (QStringList{Exe} + history(3) + QStringList{Home});
        QTest::newRow("the home folder with its slash is another folder")
            << withFixed(history(3)) << Home + u'/'
            << withFixed(QStringList{Home + u'/'} + history(3));
    }
    void recordFolder() {
        QFETCH(QStringList, before);
        QFETCH(QString, folder);
        QFETCH(QStringList, after);
        // recordFolder changes this list in place, and the comparison is exact, so it also checks
        // the spelling of the new top entry.
        TStringList items(before);
        FolderHistory::recordFolder(items, folder);
        QCOMPARE(items.ToStringList(), after);
    }

    void movesToTop_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("moves");
        // With 5 entries the fixed pair sits at 3 and 4, so only indexes 1 and 2 move.
        QTest::newRow("nothing selected") << -1 << 5 << false;
        QTest::newRow("the top entry") << 0 << 5 << false;
        QTest::newRow("the second history entry") << 1 << 5 << true;
        QTest::newRow("the last history entry") << 2 << 5 << true;
        QTest::newRow("the executable's folder") << 3 << 5 << false;
        QTest::newRow("the home folder") << 4 << 5 << false;
        QTest::newRow("only the fixed entries, the first") << 0 << 2 << false;
        QTest::newRow("only the fixed entries, the second") << 1 << 2 << false;
        // The last history entry again: 25 - 2 = 23 is the first fixed index.
        QTest::newRow("deep in a long list") << 22 << 25 << true;
    }
    void movesToTop() {
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(bool, moves);
        QCOMPARE(FolderHistory::movesToTop(index, count), moves);
    }
};

QTEST_APPLESS_MAIN(tst_History)
#include "tst_history.moc"
