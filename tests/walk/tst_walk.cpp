#include "viewertest.h"

#include "combolist.h"
#include "form.h"

#include <QBuffer>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListView>
#include <QTemporaryDir>

#include <memory>
#include <utility>

namespace {
// A key event as the window system delivers it, with the time it was generated.
void postKey(QWidget *receiver, QEvent::Type type, bool autoRepeat, quint64 timestamp) {
    auto *event = new QKeyEvent(type, Qt::Key_Down, Qt::NoModifier, QString(), autoRepeat);
    event->setTimestamp(timestamp);
    QCoreApplication::postEvent(receiver, event);
}

// Delivers the posted events, also those posted while delivering: each pass of Qt's takes
// only what was queued when it began.
void deliverPosted() {
    for (int pass = 0; pass < 10; ++pass)
        QCoreApplication::sendPostedEvents();
}

// Runs action for every event of one type that reaches a widget.
class EventWatch : public QObject {
public:
    EventWatch(QWidget *widget, QEvent::Type type, std::function<void()> action)
        : type_(type), action_(std::move(action)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == type_)
            action_();
        return false;
    }

private:
    QEvent::Type type_;
    std::function<void()> action_;
};

// The file list or the folder box on a window of its own, with ten entries, the first
// selected: what a held Down key steps through.
struct SteppedControl {
    explicit SteppedControl(const QString &kind) {
        if (kind == QLatin1String("file list"))
            bind(new TListBox(&form));
        else
            bind(new TComboBox(&form));
        for (int i = 0; i < 10; ++i)
            items->Add(QStringLiteral("entry %1").arg(i));
        select(0);
        form.Show();
    }

    template <class Control> void bind(Control *control) {
        items = &control->Items();
        keyWidget = control->Widget();
        onChange = &control->OnChange;
        itemIndex = [control] { return control->ItemIndex(); };
        select = [control](int index) { control->SetItemIndex(index); };
    }

    TForm form;
    TStrings *items = nullptr;
    QWidget *keyWidget = nullptr;
    TNotifyEvent *onChange = nullptr;
    std::function<int()> itemIndex;
    std::function<void(int)> select;
};

QString writePictures(const QTemporaryDir &dir, int count) {
    for (int i = 0; i < count; ++i)
        if (!solidImage(8, 6, qRgb(40 * i, 255 - 40 * i, 90))
                 .save(dir.filePath(QStringLiteral("p%1.png").arg(i))))
            return QString();
    return dir.path() + u'/';
}
} // namespace

class tst_Walk : public QObject {
    Q_OBJECT

    QTemporaryDir exe_;

private slots:
    void theFirstRepeatQueuedBehindAHandlerIsTheNextStepPlainPressesAlwaysPass_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("the file list") << QStringLiteral("file list");
        QTest::newRow("the folder box") << QStringLiteral("folder box");
    }
    void theFirstRepeatQueuedBehindAHandlerIsTheNextStepPlainPressesAlwaysPass() {
        QFETCH(QString, kind);
        SteppedControl control(kind);
        QWidget *keys = control.keyWidget;
        constexpr quint64 Held = 1000;
        QList<int> changes;
        *control.onChange = [&](TObject *) {
            changes.append(control.itemIndex());
            if (changes.size() > 1)
                return;
            // While the first handler runs the key keeps repeating (each repeat a release and
            // a press), and another key press comes in that is not a repeat.
            QTest::qSleep(20);
            for (int i = 1; i <= 3; ++i) {
                postKey(keys, QEvent::KeyRelease, true, Held + 5 * i);
                postKey(keys, QEvent::KeyPress, true, Held + 5 * i);
            }
            postKey(keys, QEvent::KeyPress, false, Held + 15);
        };
        // No handler has run yet: a repeat passes. Of the three queued behind its handler the
        // first is the next step and the other two are dropped; the plain press passes.
        postKey(keys, QEvent::KeyPress, true, Held);
        deliverPosted();
        QCOMPARE(changes, QList<int>({1, 2, 3}));
        QCOMPARE(control.itemIndex(), 3);

        // A repeat generated after the handler had returned passes as well.
        postKey(keys, QEvent::KeyRelease, true, Held + 60000);
        postKey(keys, QEvent::KeyPress, true, Held + 60000);
        deliverPosted();
        QCOMPARE(changes, QList<int>({1, 2, 3, 4}));

        // Events that carry no time (made by a program) are never dropped.
        postKey(keys, QEvent::KeyPress, true, 0);
        postKey(keys, QEvent::KeyPress, true, 0);
        deliverPosted();
        QCOMPARE(changes, QList<int>({1, 2, 3, 4, 5, 6}));
    }

    // Each handler has its own first repeat: once a repeat queued behind one handler has
    // taken the next step, the repeats queued behind a later handler take theirs too.
    void everyHandlerTakesTheFirstRepeatQueuedBehindIt() {
        SteppedControl control(QStringLiteral("file list"));
        QWidget *keys = control.keyWidget;
        QList<int> changes;
        // The handler that the key event generated at this time starts queues repeats.
        quint64 queueAfter = 0;
        *control.onChange = [&](TObject *) {
            changes.append(control.itemIndex());
            if (queueAfter == 0)
                return;
            const quint64 start = std::exchange(queueAfter, 0);
            // Longer than the times of the repeats it queues, however busy the machine.
            QTest::qSleep(20);
            for (int i = 1; i <= 3; ++i) {
                postKey(keys, QEvent::KeyRelease, true, start + 5 * i);
                postKey(keys, QEvent::KeyPress, true, start + 5 * i);
            }
        };
        for (const quint64 start : {quint64(1000), quint64(61000), quint64(121000)}) {
            // A repeat generated after the last handler ended starts a handler, and the first
            // of the repeats generated while that ran takes the next step.
            queueAfter = start;
            postKey(keys, QEvent::KeyRelease, true, start);
            postKey(keys, QEvent::KeyPress, true, start);
            deliverPosted();
        }
        QCOMPARE(changes, QList<int>({1, 2, 3, 4, 5, 6}));
    }

    // Window system times are milliseconds that wrap at 32 bits, every 49.7 days. A handler
    // that starts just before the wrap ends just after it: of the repeats generated while it
    // ran, on both sides of the wrap, the first is the next step and the others are dropped,
    // and one generated after it passes.
    void repeatsAcrossTheClockWrapAreJudgedByWhenTheyCame() {
        SteppedControl control(QStringLiteral("file list"));
        QWidget *keys = control.keyWidget;
        constexpr quint64 Start = 0xFFFFFFFFu - 2;
        QList<int> changes;
        *control.onChange = [&](TObject *) {
            changes.append(control.itemIndex());
            if (changes.size() > 1)
                return;
            // Long enough to end past the wrap, whenever the clock is read.
            QTest::qSleep(20);
            for (const quint64 time : {Start + 1, Start + 2, quint64(5)}) {
                postKey(keys, QEvent::KeyRelease, true, time);
                postKey(keys, QEvent::KeyPress, true, time);
            }
        };
        postKey(keys, QEvent::KeyPress, false, Start);
        deliverPosted();
        QCOMPARE(changes, QList<int>({1, 2}));

        postKey(keys, QEvent::KeyRelease, true, 60000);
        postKey(keys, QEvent::KeyPress, true, 60000);
        deliverPosted();
        QCOMPARE(changes, QList<int>({1, 2, 3}));
    }

    void eachLoadOfQueuedKeysIsPaintedBeforeTheNext() {
        QTemporaryDir pictures;
        const QString folder = writePictures(pictures, 3);
        QVERIFY(!folder.isEmpty());
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        form->ComboBox1->Items().Insert(0, folder);
        form->ComboBox1->SetItemIndex(0);
        QCOMPARE(form->ListBox1->Items().Count(), 3);

        QStringList log;
        const TNotifyEvent change = form->ListBox1->OnChange;
        form->ListBox1->OnChange = [&log, change](TObject *sender) {
            log << QStringLiteral("load");
            change(sender);
        };
        const EventWatch paints(form->ImageControl1->Widget(), QEvent::Paint, [&log] {
            if (!log.isEmpty() && log.last() != QLatin1String("paint"))
                log << QStringLiteral("paint");
        });
        // Three presses queued at once, as while the window was busy: the event loop gets no
        // turn between them.
        QWidget *list = form->ListBox1->Widget();
        for (int i = 0; i < 3; ++i)
            postKey(list, QEvent::KeyPress, false, 0);
        QCoreApplication::sendPostedEvents(list, QEvent::KeyPress);
        QCOMPARE(form->ListBox1->ItemIndex(), 2);
        QCOMPARE(log, QStringList({"load", "paint", "load", "paint", "load", "paint"}));
    }

    void theBusyCursorShowsWhileAFileLoadsAndGoesAfter_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("loads");
        QByteArray picture;
        {
            QBuffer buffer(&picture);
            buffer.open(QIODevice::WriteOnly);
            solidImage(8, 6, qRgb(10, 200, 30)).save(&buffer, "PNG");
        }
        QTest::newRow("a picture that decodes") << picture << true;
        QTest::newRow("a damaged file") << picture.left(30) << false;
    }
    void theBusyCursorShowsWhileAFileLoadsAndGoesAfter() {
        QFETCH(QByteArray, content);
        QFETCH(bool, loads);
        QTemporaryDir pictures;
        const QString path = pictures.filePath(QStringLiteral("shown.png"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        QList<int> shapesDuringLoad;
        const TNotifyEvent change = form->ImageControl1->OnChange;
        form->ImageControl1->OnChange = [&shapesDuringLoad, change](TObject *sender) {
            const QCursor *cursor = QGuiApplication::overrideCursor();
            shapesDuringLoad << (cursor ? int(cursor->shape()) : -1);
            change(sender);
        };
        // A cursor someone else set stays set afterwards, exactly once.
        QGuiApplication::setOverrideCursor(Qt::CrossCursor);
        QCOMPARE(form->LoadImageFile(path), loads);
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
        QGuiApplication::restoreOverrideCursor();
        QVERIFY(!QGuiApplication::overrideCursor());
        if (loads)
            QCOMPARE(shapesDuringLoad, QList<int>({int(Qt::WaitCursor)}));
        else
            QVERIFY(shapesDuringLoad.isEmpty());
    }
};

VIEWER_TEST_MAIN(tst_Walk)
#include "tst_walk.moc"
