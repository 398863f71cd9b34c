#include "viewertest.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QTemporaryDir>

namespace {
// The next stop of the Tab cycle, reached with a real Tab key on the widget that has the focus.
QWidget *tabFrom(QWidget *focused, bool backwards = false) {
    QTest::keyClick(focused, backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                    backwards ? Qt::ShiftModifier : Qt::NoModifier);
    return QApplication::focusWidget();
}

// Tabs until the widget has the focus (with the keyboard, as a user does, so that the style
// knows the focus came from the keyboard). False when the cycle never reaches it.
bool tabTo(QWidget *target) {
    for (int step = 0; step < 10 && QApplication::focusWidget() != target; ++step)
        tabFrom(QApplication::focusWidget());
    return QApplication::focusWidget() == target;
}

// Every accessible object under the interface, with the widget behind each.
void collectAccessible(QAccessibleInterface *interface, QHash<QObject *, QString> &names) {
    if (!interface || names.size() > 1000)
        return;
    if (QObject *object = interface->object())
        names.insert(object, interface->text(QAccessible::Name));
    for (int i = 0; i < interface->childCount(); ++i)
        collectAccessible(interface->child(i), names);
}

QImage grabbed(QWidget *widget) {
    widget->repaint();
    return widget->grab().toImage();
}
} // namespace

class tst_Keyboard : public QObject {
    Q_OBJECT

    QTemporaryDir exe_;
    QTemporaryDir files_;

private slots:
    void init() { QFile::remove(exe_.filePath(QStringLiteral("imageviewer.ini"))); }

    // The keyboard starts in the folder box; Tab visits the open button, the folder box, the
    // image control, the Fit box and the file list, and never the scroll box around the image.
    void theFocusStartsInTheFolderBoxAndTabVisitsEveryControlOnce() {
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        QVERIFY(QTest::qWaitForWindowActive(form->Widget()));
        QCOMPARE(QApplication::focusWidget(), form->ComboBox1->Widget());

        const QList<QWidget *> cycle = {form->ImageControl1->Widget(), form->CheckBox1->Widget(),
                                        form->ListBox1->Widget(), form->Button1->Widget(),
                                        form->ComboBox1->Widget()};
        QList<QWidget *> forwards;
        for (int step = 0; step < cycle.size(); ++step)
            forwards << tabFrom(QApplication::focusWidget());
        QCOMPARE(forwards, cycle);
        QList<QWidget *> backwards;
        for (int step = 0; step < cycle.size(); ++step)
            backwards << tabFrom(QApplication::focusWidget(), true);
        QList<QWidget *> reversed(cycle.rbegin() + 1, cycle.rend());
        reversed << cycle.last();
        QCOMPARE(backwards, reversed);
        QCOMPARE(form->ScrollBox1->Widget()->focusPolicy(), Qt::NoFocus);
    }

    void theImageControlShowsTheFocusHighlightWhileItHasTheFocus_data() {
        QTest::addColumn<bool>("picture");
        QTest::newRow("with no picture, filling the area") << false;
        QTest::newRow("with a picture at natural size") << true;
    }
    // The style's highlight is drawn along the control's edges while it has the focus and goes
    // with it; the middle of the picture stays as it was.
    void theImageControlShowsTheFocusHighlightWhileItHasTheFocus() {
        QFETCH(bool, picture);
        const QString path = files_.filePath(QStringLiteral("grey.png"));
        QVERIFY(solidImage(120, 90, qRgb(128, 128, 128)).save(path));
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        QVERIFY(QTest::qWaitForWindowActive(form->Widget()));
        if (picture)
            QVERIFY(form->LoadImageFile(path));
        QWidget *image = form->ImageControl1->Widget();

        QVERIFY(tabTo(form->CheckBox1->Widget()));
        const QImage without = grabbed(image);
        QVERIFY(tabTo(image));
        const QImage with = grabbed(image);
        QVERIFY(tabTo(form->ListBox1->Widget()));
        const QImage after = grabbed(image);

        QCOMPARE(after, without);
        QCOMPARE(with.size(), without.size());
        const QPoint middle(with.width() / 2, with.height() / 2);
        QCOMPARE(with.pixel(middle), without.pixel(middle));
        int changedOnEdges = 0;
        for (int x = 0; x < with.width(); ++x)
            changedOnEdges +=
                int(with.pixel(x, 0) != without.pixel(x, 0)) +
                int(with.pixel(x, with.height() - 1) != without.pixel(x, without.height() - 1));
        QVERIFY2(changedOnEdges > with.width(), qPrintable(QString::number(changedOnEdges)));
    }

    // The file list looks the same with the focus as without it.
    void theFileListShowsNoFocusHighlight() {
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        QVERIFY(QTest::qWaitForWindowActive(form->Widget()));
        for (const char *name : {"a.png", "b.png", "c.png"})
            form->ListBox1->Items().Add(QString::fromLatin1(name));
        form->ListBox1->SetItemIndex(1);
        QWidget *list = form->ListBox1->Widget();

        QVERIFY(tabTo(form->Button1->Widget()));
        const QImage without = grabbed(list);
        QVERIFY(tabTo(list));
        QVERIFY(list->window()->testAttribute(Qt::WA_KeyboardFocusChange));
        QCOMPARE(grabbed(list), without);
        QCOMPARE(form->ListBox1->ItemIndex(), 1);
    }

    // Moving the focus into the file list chooses nothing: the list's handler runs only when
    // the user picks a name.
    void tabbingIntoTheFileListChoosesNothing() {
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        QVERIFY(QTest::qWaitForWindowActive(form->Widget()));
        int changes = 0;
        form->ListBox1->OnChange = [&changes](TObject *) { ++changes; };
        for (const char *name : {"a.png", "b.png"})
            form->ListBox1->Items().Add(QString::fromLatin1(name));
        QVERIFY(tabTo(form->ListBox1->Widget()));
        QCOMPARE(changes, 0);
        QCOMPARE(form->ListBox1->ItemIndex(), -1);
        QTest::keyClick(form->ListBox1->Widget(), Qt::Key_Down);
        QCOMPARE(changes, 1);
        QCOMPARE(form->ListBox1->ItemIndex(), 0);
    }

    // A screen reader finds each control by an English name through Qt's accessibility
    // interface, and the status line's path as its description; nothing new shows on screen.
    void everyControlHasAnAccessibleNameAndNothingShowsOnScreen() {
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        QAccessible::setActive(true);
        QHash<QObject *, QString> names;
        collectAccessible(QAccessible::queryAccessibleInterface(form->Widget()), names);
        const QList<std::pair<TControl *, QString>> expected = {
            {form->Button1, QStringLiteral("Open image file")},
            {form->ComboBox1, QStringLiteral("Folder")},
            {form->ListBox1, QStringLiteral("Image files in the folder")},
            {form->ScrollBox1, QStringLiteral("Image area")},
            {form->ImageControl1, QStringLiteral("Image")},
            {form->CheckBox1, QStringLiteral("Fit image to area")},
            {form->Label1, QStringLiteral("Path of the image shown")},
        };
        for (const auto &[control, name] : expected) {
            QVERIFY2(names.contains(control->Widget()), qPrintable(name));
            QCOMPARE(names.value(control->Widget()), name);
        }

        const QString path = files_.filePath(QStringLiteral("grey.png"));
        QVERIFY(solidImage(20, 10, qRgb(128, 128, 128)).save(path));
        QVERIFY(form->LoadImageFile(path));
        QAccessibleInterface *status =
            QAccessible::queryAccessibleInterface(form->Label1->Widget());
        QCOMPARE(status->text(QAccessible::Name), QStringLiteral("Path of the image shown"));
        QCOMPARE(status->text(QAccessible::Description), path);

        for (const QWidget *widget : form->Widget()->findChildren<QWidget *>()) {
            QVERIFY2(widget->toolTip().isEmpty(), qPrintable(widget->toolTip()));
            QVERIFY2(widget->statusTip().isEmpty(), qPrintable(widget->statusTip()));
            QVERIFY2(widget->whatsThis().isEmpty(), qPrintable(widget->whatsThis()));
        }
        QCOMPARE(form->Button1->Text(), QStringLiteral("[F]"));
        QCOMPARE(form->CheckBox1->Text(), QStringLiteral("Fit"));
        QAccessible::setActive(false);
    }
};

VIEWER_TEST_MAIN(tst_Keyboard)
#include "tst_keyboard.moc"
