/*
 * Keeps the file list in step with the folder box. Choosing a folder refills the list with the
 * names that pass the image test, and choosing a name joins it to the folder and hands the path to
 * LoadImageFile. ListBox1Disp and ListBox1Change both read the folder from the box's selected
 * entry, so the selection has to be right before they run.
 */
#include "Unit1.h"

#include "FolderHistory.h"
#include "ImageTest.h"
#include "codecs.h"
#include "directory.h"
#include "sysutils.h"

void TForm1::ComboBox1Change(TObject *) {
    const int j = ComboBox1->ItemIndex();
    TStrings &items = ComboBox1->Items();
    // With 5 entries, 1 and 2 move up; 0 is on top already, and 3 and 4 are the fixed folders.
    if (FolderHistory::movesToTop(j, items.Count())) {
        const QString folder = items[j];
        items.Delete(j);
        items.Insert(0, folder);
        ComboBox1->SetItemIndex(0);
    }
    ListBox1Disp();
}

void TForm1::ListBox1Disp() {
    TStrings &folders = ComboBox1->Items();
    if (folders.Count() == 0 || ComboBox1->ItemIndex() == -1)
        return;
    const QString folder = folders[ComboBox1->ItemIndex()];
    const QString types = ToLower(TBitmapCodecManager::GetFileTypes());
    TStrings &names = ListBox1->Items();
    names.Clear();
    const QStringList files =
        TDirectory::GetFiles(folder, QStringLiteral("*"), TSearchOption::soTopDirectoryOnly);
    names.BeginUpdate();
    for (const QString &file : files) {
        const QString name = ExtractFileName(file);
        if (PassesImageTest(name, types))
            names.Add(name);
    }
    names.EndUpdate();
}

void TForm1::ListBox1Change(TObject *) {
    TStrings &folders = ComboBox1->Items();
    if (folders.Count() == 0 || ComboBox1->ItemIndex() == -1)
        return;
    const QString folder = folders[ComboBox1->ItemIndex()];
    const int chosen = ListBox1->ItemIndex();
    if (chosen < 0 || chosen >= ListBox1->Items().Count())
        return;
    const QString name = ListBox1->Items()[chosen];
    LoadImageFile(folder.endsWith(u'/') ? folder + name : folder + u'/' + name);
}
