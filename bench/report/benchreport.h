#pragma once

#include <QString>
#include <QStringList>

// What every bench prints: a heading with the cores it may use and the date, then its results
// as Markdown tables, ready to be copied into the README as they are.

// "### name: N usable cores, YYYY-MM-DD": N as the program counts the cores its threads may use
// (the affinity mask and the CPU quota, usableCores()), not the machine's.
void PrintBenchHeading(const char *name);

class MarkdownTable {
public:
    explicit MarkdownTable(QStringList columns);
    void AddRow(QStringList cells);
    // "#### title", a note line when given, then the table.
    void Print(const QString &title, const QString &note = QString()) const;

private:
    QStringList columns_;
    QList<QStringList> rows_;
};

// "12.3 ms", "FAILED" for a negative time.
QString FormatMs(double ms);
// "1.23x" for figure over reference, "-" when either failed.
QString FormatRatio(double figure, double reference);
