#pragma once

#include <QString>
#include <QtGlobal>

struct DecodePlan;

// Why a reader gave no picture: kept with the failure for the tests and a debugger. The program
// never shows or logs it.
class DecodeFailure {
public:
    enum class Kind { None, NotThisFormat, OverBudget, Damaged, Unsupported, Library, NoMemory };

    DecodeFailure() = default;
    // The file is not one this reader reads at all.
    static DecodeFailure notThisFormat(const QString &format);
    // The plan holds more at once than the budget's limit.
    static DecodeFailure overBudget(const DecodePlan &plan, qint64 limitBytes);
    // The file contradicts itself or ends early; at a byte of the file where the reader can tell
    // which (-1 where it cannot).
    static DecodeFailure damaged(qint64 byte, const QString &what);
    // A variant of the format this reader leaves to another.
    static DecodeFailure unsupported(const QString &variant);
    // What a library gave as its reason.
    static DecodeFailure library(const QString &name, const QString &message);
    // An allocation within the budget failed all the same.
    static DecodeFailure noMemory(const QString &what);

    Kind kind() const { return kind_; }
    bool isNone() const { return kind_ == Kind::None; }
    // One line, such as "over the budget by 341 MB: ..." or "damaged at byte 5120: ...".
    const QString &text() const { return text_; }
    // The byte a damaged file goes wrong at; -1 where it is not known.
    qint64 byte() const { return byte_; }
    // How far an over-budget plan exceeds the limit, in bytes; 0 for any other failure.
    qint64 excessBytes() const { return excess_; }

private:
    DecodeFailure(Kind kind, QString text, qint64 byte = -1, qint64 excess = 0)
        : kind_(kind), text_(std::move(text)), byte_(byte), excess_(excess) {}

    Kind kind_ = Kind::None;
    QString text_;
    qint64 byte_ = -1;
    qint64 excess_ = 0;
};
