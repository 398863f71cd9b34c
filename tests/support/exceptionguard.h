#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>

#include <cstdlib>
#include <exception>
#include <unistd.h>

// Qt Test ends the whole run when an exception escapes a test function. Run as this, a test
// object's functions, their data functions and init and cleanup run inside a catch: an exception
// fails the row it escaped from, with its message, and the run goes on with the next row.
//
// The test's meta-object is copied with its call function wrapped, as that is what Qt Test
// invokes the functions through; everything else about the test stays as moc made it.
template <class Test> class CatchingExceptions : public Test {
public:
    CatchingExceptions() { runner_ = ::getpid(); }

    const QMetaObject *metaObject() const override {
        static const QMetaObject wrapped = [] {
            QMetaObject copy = Test::staticMetaObject;
            copy.d.static_metacall = &call;
            return copy;
        }();
        return &wrapped;
    }

private:
    static void call(QObject *object, QMetaObject::Call kind, int index, void **arguments) {
        QString message; // taken while the exception lives
        try {
            Test::staticMetaObject.d.static_metacall(object, kind, index, arguments);
            return;
        } catch (const std::exception &error) {
            message = QString::fromUtf8(error.what());
        } catch (...) {
            message = QStringLiteral("an exception that is not a std::exception");
        }
        // A forked child of a test must not go on with the rest of the run.
        if (::getpid() != runner_)
            ::_exit(EXIT_FAILURE);
        QTest::qFail(qPrintable(QStringLiteral("Exception escaped: %1").arg(message)), __FILE__,
                     __LINE__);
    }

    static inline pid_t runner_ = 0;
};

// QTEST_GUILESS_MAIN, with the test run as CatchingExceptions.
#define QTEST_GUILESS_MAIN_CATCHING_EXCEPTIONS(TestClass)                                          \
    int main(int argc, char **argv) {                                                              \
        QCoreApplication application(argc, argv);                                                  \
        CatchingExceptions<TestClass> test;                                                        \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
