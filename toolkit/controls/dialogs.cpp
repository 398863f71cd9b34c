/*
 * Runs Qt's file dialog to pick one existing file and keeps its path. Execute applies the filter,
 * folder and default name set beforehand, and replaces fileName_ only when the dialog is accepted
 * with a file.
 */
#include "dialogs.h"

#include "dialogfit.h"

#include <QApplication>
#include <QFileDialog>

void TOpenDialog::SetInitialDir(const QString &dir) {
    initialDir_ = dir.endsWith(u'/') ? dir.chopped(1) : dir;
}

// Reads pairs of text and mask separated by bars. "Text (*.txt;*.md)|*.txt;*.md" becomes "Text
// (*.txt *.md)": a mask already repeated in the text is cut off first, so it does not appear
// twice. A last part without a mask is dropped, so an empty filter gives an empty list.
QStringList TOpenDialog::qtNameFilters(const QString &filter) {
    QStringList result;
    const QStringList parts = filter.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString text = parts.at(i);
        const QString &mask = parts.at(i + 1);
        const QString own = QStringLiteral(" (") + mask + u')';
        if (text.endsWith(own))
            text.chop(own.size());
        QStringList masks = mask.split(u';', Qt::SkipEmptyParts);
        for (QString &m : masks)
            m = m.trimmed();
        result.append(text + QStringLiteral(" (") + masks.join(u' ') + u')');
    }
    return result;
}

bool TOpenDialog::Execute() {
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    fitFileDialogToContents(dialog);
    const QStringList filters = qtNameFilters(filter_);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    if (!initialDir_.isEmpty())
        dialog.setDirectory(initialDir_);
    // A chosen file's full path would move the dialog to that file's folder (and show a
    // broken name once that folder is gone): only a plain default name is offered.
    if (!fileName_.isEmpty() && !fileName_.contains(u'/'))
        dialog.selectFile(fileName_);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    fileName_ = chosen.first();
    return true;
}
