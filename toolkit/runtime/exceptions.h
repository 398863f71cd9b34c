#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>

// The toolkit's error classes. Every error the layer raises is an Exception: it carries the
// message that the error report shows and the class name that the start-up failure report prints.
class Exception : public std::exception {
public:
    explicit Exception(QString message, std::shared_ptr<const Exception> inner = nullptr)
        : message_(std::move(message)), what_(message_.toUtf8()), inner_(std::move(inner)),
          address_(__builtin_return_address(0)) {}

    const QString &Message() const { return message_; }
    const Exception *InnerException() const { return inner_.get(); }
    virtual const char *ClassName() const { return "Exception"; }
    const char *what() const noexcept override { return what_.constData(); }
    // The code address that raised the error, for the start-up failure report.
    const void *Address() const { return address_; }

private:
    QString message_;
    QByteArray what_;
    std::shared_ptr<const Exception> inner_;
    const void *address_;
};

#define TOOLKIT_EXCEPTION(Name, Base)                                                              \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        const char *ClassName() const override { return #Name; }                                   \
    };

TOOLKIT_EXCEPTION(EConvertError, Exception)
TOOLKIT_EXCEPTION(EInOutError, Exception)
TOOLKIT_EXCEPTION(EStreamError, Exception)
TOOLKIT_EXCEPTION(EFOpenError, EStreamError)
TOOLKIT_EXCEPTION(EFCreateError, EStreamError)
TOOLKIT_EXCEPTION(EArgumentException, Exception)
TOOLKIT_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)
TOOLKIT_EXCEPTION(EDirectoryNotFoundException, EInOutError)
TOOLKIT_EXCEPTION(EPathTooLongException, EInOutError)
TOOLKIT_EXCEPTION(EInvalidOperation, Exception)

#undef TOOLKIT_EXCEPTION

// A decode that gave no picture. Its reason, why each reader gave up (a line each), is for the
// tests and a debugger: the report shows the message alone.
class EBitmapLoadingFailed : public Exception {
public:
    explicit EBitmapLoadingFailed(QString message, QString reason = QString())
        : Exception(std::move(message)), reason_(std::move(reason)) {}
    const char *ClassName() const override { return "EBitmapLoadingFailed"; }
    const QString &reason() const { return reason_; }

private:
    QString reason_;
};
