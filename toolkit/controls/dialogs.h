#pragma once

#include "controls.h"

#include <QStringList>

// The file-open dialog. Filter is the toolkit's "text|mask|text|mask..." form, masks joined by
// ";"; it is translated for Qt's dialog. Exactly one existing file can be chosen.
class TOpenDialog : public TObject {
public:
    QString InitialDir() const { return initialDir_; }
    // Drops one trailing "/".
    void SetInitialDir(const QString &dir);
    QString Filter() const { return filter_; }
    void SetFilter(const QString &filter) { filter_ = filter; }
    QString FileName() const { return fileName_; }
    void SetFileName(const QString &name) { fileName_ = name; }

    // Runs the dialog modally, always starting in InitialDir. True, with FileName the full
    // path of the chosen file, on confirmation; False, with FileName unchanged, on cancel.
    bool Execute();

    // Qt's name filters for a toolkit filter string: "text (mask1 mask2)" per pair, the
    // text's own parenthesised mask list replaced by Qt's space-separated one.
    static QStringList qtNameFilters(const QString &filter);

private:
    QString initialDir_;
    QString filter_;
    QString fileName_;
};
