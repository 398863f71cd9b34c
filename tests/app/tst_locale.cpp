// The window under the user's locale: Qt's own texts, such as the open dialog's buttons, come
// in the user's language from Qt's translations, while every text the program puts on screen
// itself, and every text of its error reports, stays as it is in any language. ctest runs this
// under LANG=de_DE.UTF-8 and LANG=ja_JP.UTF-8.
#include "registrystrings.h"
#include "viewertest.h"

#include "codecs.h"
#include "dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

namespace {
// What Qt's translations for the language give the open dialog.
struct DialogTexts {
    QString open;
    QString cancel;
    QString lookIn;
    QString fileName;
};

DialogTexts translatedTexts(QLocale::Language language) {
    if (language == QLocale::German)
        return {QStringLiteral("&Öffnen"), QStringLiteral("Abbrechen"),
                QStringLiteral("Suchen in:"), QStringLiteral("Datei&name:")};
    return {QStringLiteral("開く(&O)"), QStringLiteral("キャンセル"), QStringLiteral("アドレス:"),
            QStringLiteral("ファイル名(&N):")};
}

QStringList labelTexts(const QWidget *dialog) {
    QStringList texts;
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}
} // namespace

class tst_Locale : public QObject {
    Q_OBJECT

    QTemporaryDir exe_;

private slots:
    void initTestCase() {
        // A locale the system lacks falls back to C, and nothing here would be tested.
        const QLocale::Language language = QLocale().language();
        QVERIFY2(language == QLocale::German || language == QLocale::Japanese,
                 qPrintable(QStringLiteral("the locale is %1 (LANG=%2): is its data installed?")
                                .arg(QLocale().name(), qEnvironmentVariable("LANG"))));
    }

    void theOpenDialogSpeaksTheUsersLanguage() {
        ViewerSession session(exe_.path());
        QStringList buttons;
        QStringList labels;
        const auto dialog = OnNextModal<QFileDialog>([&](QFileDialog *dialog) {
            for (const QAbstractButton *button : dialog->findChild<QDialogButtonBox *>()->buttons())
                buttons << button->text();
            labels = labelTexts(dialog);
            dialog->reject();
        });
        QTest::mouseClick(session.form->Button1->Widget(), Qt::LeftButton);
        const DialogTexts expected = translatedTexts(QLocale().language());
        QCOMPARE(buttons, QStringList({expected.open, expected.cancel}));
        QVERIFY2(labels.contains(expected.lookIn), qPrintable(labels.join(u'|')));
        QVERIFY2(labels.contains(expected.fileName), qPrintable(labels.join(u'|')));
    }

    void theProgramsOwnTextsStayAsTheyAre() {
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        QCOMPARE(form->Widget()->windowTitle(), QStringLiteral("画像ビューワー"));
        QCOMPARE(static_cast<QCheckBox *>(form->CheckBox1->Widget())->text(),
                 QStringLiteral("Fit"));
        QCOMPARE(static_cast<QPushButton *>(form->Button1->Widget())->text(),
                 QStringLiteral("[F]"));
        QCOMPARE(TBitmapCodecManager::GetFilterString(), FilterString);

        QStringList filters;
        const auto dialog = OnNextModal<QFileDialog>([&](QFileDialog *dialog) {
            filters = dialog->nameFilters();
            dialog->reject();
        });
        QTest::mouseClick(form->Button1->Widget(), Qt::LeftButton);
        QCOMPARE(filters, TOpenDialog::qtNameFilters(FilterString));
        QCOMPARE(filters.first(),
                 QStringLiteral("すべてのファイル (*.bmp *.icns *.jpg *.jp2 *.jpeg *.png *.gif "
                                "*.tif *.tga)"));
    }

    // Latin text (the paths in the folder box, the list and the status line) is set in a
    // proportional face in every language; for Japanese fontconfig's choice would not be.
    void latinTextIsProportional() {
        ViewerSession session(exe_.path());
        const QFontMetrics metrics(session.form->Label1->Widget()->font());
        QVERIFY2(metrics.horizontalAdvance(QStringLiteral("iiii")) <
                     metrics.horizontalAdvance(QStringLiteral("MMMM")),
                 qPrintable(QFontInfo(session.form->Label1->Widget()->font()).family()));
    }

    void folderMessagesAndTheirReportStayAsTheyAre_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("report");
        QTest::newRow("a path too long") << QStringLiteral("/") + QString(1100, u'a')
                                         << QStringLiteral("指定されたパスが長すぎます.");
        QTest::newRow("a control character")
            << QStringLiteral("/tmp/a\tb/") << QStringLiteral("パスに無効な文字が含まれています.");
        QTest::newRow("a folder that is not there")
            << exe_.filePath(QStringLiteral("gone/"))
            << QStringLiteral("指定されたパスが見つかりません.");
    }
    void folderMessagesAndTheirReportStayAsTheyAre() {
        QFETCH(QString, folder);
        QFETCH(QString, report);
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        form->ComboBox1->Items().Insert(0, folder);
        QStringList texts;
        QStringList buttons;
        const auto box = OnNextModal<QMessageBox>([&](QMessageBox *box) {
            texts << box->text();
            for (const QAbstractButton *button : box->buttons())
                buttons << button->text();
            box->button(QMessageBox::Ok)->click();
        });
        form->ComboBox1->SetItemIndex(0);
        QTRY_COMPARE(texts, QStringList({report}));
        QCOMPARE(buttons, QStringList({QStringLiteral("OK")}));
    }
};

VIEWER_TEST_MAIN(tst_Locale)
#include "tst_locale.moc"
