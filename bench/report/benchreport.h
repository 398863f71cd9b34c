#pragma once

#include <QString>
#include <QStringList>

// What every bench prints: a heading with the machine's core count and the date, then its
// results as Markdown tables, ready to be copied into the README as they are.

// "### name: N cores (nproc), YYYY-MM-DD"; N counts the cores this process may run on.
void PrintBenchHeading(const char *name);
int AvailableCores();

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
