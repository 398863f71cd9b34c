/*
 * Prints benchmark results to standard output as Markdown and formats their figures. A negative
 * time marks a failed measurement, which FormatMs and FormatRatio turn into text. The heading and
 * each table end with a flush, so finished results appear at once even when output is piped.
 */
#include "benchreport.h"

#include "usablecores.h"

#include <QDateTime>

#include <cstdio>

void PrintBenchHeading(const char *name) {
    std::printf("### %s: %d usable cores, %s\n\n", name, usableCores(),
                qPrintable(QDate::currentDate().toString(Qt::ISODate)));
    std::fflush(stdout);
}

MarkdownTable::MarkdownTable(QStringList columns) : columns_(std::move(columns)) {}

void MarkdownTable::AddRow(QStringList cells) {
    // Short rows are padded to the column count; longer ones stay as they are.
    while (cells.size() < columns_.size())
        cells.append(QString());
    rows_.append(std::move(cells));
}

void MarkdownTable::Print(const QString &title, const QString &note) const {
    const auto line = [](const QStringList &cells) {
        return QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |");
    };
    std::printf("#### %s\n\n", qPrintable(title));
    if (!note.isEmpty())
        std::printf("%s\n\n", qPrintable(note));
    std::printf("%s\n", qPrintable(line(columns_)));
    std::printf("%s\n", qPrintable(line(QStringList(columns_.size(), QStringLiteral("---")))));
    for (const QStringList &row : rows_)
        std::printf("%s\n", qPrintable(line(row)));
    std::printf("\n");
    std::fflush(stdout);
}

QString FormatMs(double ms) {
    if (ms < 0)
        return QStringLiteral("FAILED");
    // 3.14159 becomes "3.14 ms" and 12.34 becomes "12.3 ms".
    return QString::number(ms, 'f', ms < 10 ? 2 : 1) + QStringLiteral(" ms");
}

QString FormatRatio(double figure, double reference) {
    // A zero reference also gives "-", which avoids dividing by it.
    if (figure < 0 || reference <= 0)
        return QStringLiteral("-");
    return QString::number(figure / reference, 'f', 2) + u'x';
}
