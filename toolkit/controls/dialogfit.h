#pragma once

class QFileDialog;

// Qt's own file dialog, sized for what it shows: the columns of its detail view (name, size,
// type, date) take the width of the entries of the folder shown and of their headers, its side
// bar the width of its places, in the user's language, and the dialog grows to hold them, no
// wider than the screen's available area. It follows every folder the dialog loads; a width
// the user gave a column is never taken back.
void fitFileDialogToContents(QFileDialog &dialog);
