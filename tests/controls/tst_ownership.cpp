/*
 * Checks who deletes what between controls and their Qt widgets. The tests hold widgets in
 * QPointers, which turn null when the widget is destroyed, so they can see a widget go without
 * touching freed memory. Handlers that count their calls show whether teardown still reaches user
 * code. The last test covers the main window, whose registration with the application serves for
 * one build.
 */
#include "application.h"
#include "combolist.h"
#include "controls.h"
#include "exceptions.h"
#include "imagecontrol.h"
#include "scrollbox.h"

#include <QCheckBox>
#include <QPointer>
#include <QScrollArea>
#include <QtTest>

#include <functional>

using MakeControl = std::function<TControl *(TControl *parent)>;
// Lets the factories be stored as a column of test data and fetched back by type.
Q_DECLARE_METATYPE(MakeControl)

// The window owns its controls, each control its widget: a control's widget goes with it,
// whenever and however the control goes, and nothing a widget does afterwards reaches it.
class OwnershipTest : public QObject {
    Q_OBJECT

private slots:
    void aControlsWidgetGoesWithIt_data() {
        QTest::addColumn<MakeControl>("make");
        // The lambda is wrapped because the row takes the type of what is streamed into it, and a
        // bare lambda has a type of its own that would not match the column.
        QTest::newRow("a panel") << MakeControl([](TControl *p) { return new TPanel(p); });
        QTest::newRow("a status bar") << MakeControl([](TControl *p) { return new TStatusBar(p); });
        QTest::newRow("a label") << MakeControl([](TControl *p) { return new TLabel(p); });
        QTest::newRow("a check box") << MakeControl([](TControl *p) { return new TCheckBox(p); });
        QTest::newRow("a button") << MakeControl([](TControl *p) { return new TButton(p); });
        QTest::newRow("a combo box") << MakeControl([](TControl *p) { return new TComboBox(p); });
        QTest::newRow("a list box") << MakeControl([](TControl *p) { return new TListBox(p); });
        QTest::newRow("a scroll box") << MakeControl([](TControl *p) { return new TScrollBox(p); });
        QTest::newRow("an image control")
            << MakeControl([](TControl *p) { return new TImageControl(p); });
        QTest::newRow("a splitter") << MakeControl([](TControl *p) { return new TSplitter(p); });
    }

    void aControlsWidgetGoesWithIt() {
        QFETCH(MakeControl, make);
        TForm form;
        TPanel *panel = new TPanel(&form);
        TControl *control = make(panel);
        const QPointer<QWidget> widget = control->Widget();
        QCOMPARE(widget->parentWidget() != nullptr, true);
        delete control;
        QVERIFY2(widget.isNull(), "the widget outlived its control");
        // The panel must have dropped the deleted control from its list, as the panel is used
        // again and then deleted below.
        QVERIFY(panel->Controls().isEmpty());

        // Deleted with its parent too.
        const QPointer<QWidget> child = make(panel)->Widget();
        const QPointer<QWidget> parent = panel->Widget();
        // Nobody deletes the second control here: deleting the panel has to take the control and
        // both widgets along.
        delete panel;
        QVERIFY(child.isNull());
        QVERIFY(parent.isNull());
    }

    void aDeletedControlHearsNothingFromItsWidget() {
        TForm form;
        auto *box = new TCheckBox(&form);
        int changes = 0;
        box->OnChange = [&changes](TObject *) { ++changes; };
        const QPointer<QCheckBox> widget = qobject_cast<QCheckBox *>(box->Widget());
        delete box;
        // Both outcomes are allowed: the widget is gone, or it lives on and a toggle no longer
        // reaches the handler.
        if (widget)
            widget->setChecked(true);
        QCOMPARE(changes, 0);
    }

    void listsAndBoxesRunNoHandlerWhileTheyAreTornDown() {
        // Declared outside the block, so a handler that did run while the form is destroyed would
        // still count into a living variable.
        int changes = 0;
        {
            TForm form;
            auto *combo = new TComboBox(&form);
            auto *list = new TListBox(&form);
            for (TStrings *items : {&combo->Items(), &list->Items()})
                for (const char *name : {"a", "b", "c"})
                    items->Add(QString::fromLatin1(name));
            combo->SetItemIndex(1);
            list->SetItemIndex(2);
            // The handlers are attached after the selections are made, so those are not counted.
            // With an item selected in each, emptying the lists during teardown would be a change
            // to report.
            combo->OnChange = [&changes](TObject *) { ++changes; };
            list->OnChange = [&changes](TObject *) { ++changes; };
        }
        QCOMPARE(changes, 0);
    }

    void aSecondScrollBoxContentLeavesTheFirstToItsControl() {
        // The area shows one content at a time: the latest. An earlier content stays alive,
        // out of view, owned by its own control, until that control or the box goes.
        TForm form;
        auto *box = new TScrollBox(&form);
        auto *first = new TPanel(box);
        const QPointer<QWidget> firstWidget = first->Widget();
        // QScrollArea deletes its current widget when another is set, so the box has to take the
        // first one out before it puts in the second.
        auto *second = new TPanel(box);
        const QPointer<QWidget> secondWidget = second->Widget();
        auto *area = qobject_cast<QScrollArea *>(box->Widget());
        QVERIFY(area);
        QVERIFY2(!firstWidget.isNull(), "the first content was deleted under its control");
        QCOMPARE(area->widget(), second->Widget());
        // The form is never shown, so isVisible would be false for everything; isVisibleTo asks
        // whether the widget would show if the area did.
        QVERIFY(!firstWidget->isVisibleTo(area));
        QCOMPARE(box->Controls(), QList<TControl *>({first, second}));

        // Deleting the content out of view must not disturb the one shown.
        delete first;
        QVERIFY(firstWidget.isNull());
        QCOMPARE(area->widget(), second->Widget());
        delete box;
        QVERIFY(secondWidget.isNull());
    }

    void aRegisteredWindowIsBuiltOnce() {
        // The registration refers to the caller's variable, which may be gone after the
        // window is built: a second build without a new registration is refused.
        {
            TForm *form = nullptr;
            Application->CreateForm(form);
            // Only now is the window built, and the registered variable receives it.
            TForm *built = Application->CreateMainForm();
            QCOMPARE(built, form);
            Application->FreeMainForm();
        }
        // The variable registered above has left its scope, so a second build would write through
        // a dangling reference; it must throw instead, and leave no main form behind.
        QVERIFY_THROWS_EXCEPTION(EInvalidOperation, Application->CreateMainForm());
        QCOMPARE(Application->MainForm(), nullptr);
    }
};

// The application is set up before the tests, which build forms and use it.
int main(int argc, char **argv) {
    TApplication application(argc, argv);
    application.Initialize();
    OwnershipTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ownership.moc"
