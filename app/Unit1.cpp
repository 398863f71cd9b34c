/*
 * Runs the viewer's window from its events. FormCreate fills the folder box and then reads the
 * settings, and FormClose writes them back. Pictures come in through LoadImageFile, called after
 * the open dialog and after a choice in the file list. It ends in ImageControl1Change, which sizes
 * the control to the bitmap and, with the fit box checked, leaves the scale to FormResize.
 */
#include "Unit1.h"

#include "FolderHistory.h"
#include "ImageTest.h"
#include "codecs.h"
#include "sysutils.h"

TForm1 *Form1 = nullptr;

namespace {
// The registry's types never change while the program runs.
const QString &imageTypeList() {
    // Lower-cased here because PassesImageTest lowers only the extension, not the list it
    // searches.
    static const QString types = ToLower(TBitmapCodecManager::GetFileTypes());
    return types;
}
} // namespace

TForm1::TForm1() {
    applyLayout();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(TObject *) {
    AppPath = ExtractFilePath(ParamStr(0));
    Label1->SetText(QString());
    ScrollBox1->SetShowScrollBars(false);
    ImageControl1->SetWidth(ScrollBox1->ClientWidth());
    ImageControl1->SetHeight(ScrollBox1->ClientHeight());
    OpenDialog1->SetInitialDir(AppPath);
    OpenDialog1->SetFilter(TBitmapCodecManager::GetFilterString());
    ComboBox1->Items().Clear();
    ComboBox1->Items().Add(AppPath);
    ComboBox1->Items().Add(TPath::GetHomePath());
    // Runs after the two Add calls because it inserts the stored history from index 0 on, which
    // keeps the two fixed folders last, as FolderHistory needs.
    OpenIniFile();
}

void TForm1::FormClose(TObject *, TCloseAction &) {
    SaveIniFile();
}

void TForm1::FormResize(TObject *) {
    const TBitmap &bitmap = ImageControl1->Bitmap();
    if (bitmap.IsEmpty()) {
        ImageControl1->SetWidth(ScrollBox1->ClientWidth());
        ImageControl1->SetHeight(ScrollBox1->ClientHeight());
        ScrollBox1->SetShowScrollBars(true);
        return;
    }
    if (!CheckBox1->IsChecked())
        return;
    const float fit = fitRatio(QSizeF(ScrollBox1->ClientWidth(), ScrollBox1->ClientHeight()),
                               QSizeF(float(bitmap.Width()), float(bitmap.Height())));
    ImageControl1->SetScale(fit, fit);
}

void TForm1::ImageControl1Change(TObject *Sender) {
    const TBitmap &bitmap = ImageControl1->Bitmap();
    if (bitmap.IsEmpty())
        return;
    // Drops the fit scale of an earlier picture or of a box now unchecked; FormResize sets a new
    // one below if the box is checked.
    ImageControl1->SetScale(1, 1);
    ScrollBox1->HScrollBar()->SetValue(0);
    ScrollBox1->VScrollBar()->SetValue(0);
    ImageControl1->SetWidth(float(bitmap.Width()));
    ImageControl1->SetHeight(float(bitmap.Height()));
    if (CheckBox1->IsChecked())
        FormResize(Sender);
}

void TForm1::CheckBox1Change(TObject *Sender) {
    ScrollBox1->SetShowScrollBars(!CheckBox1->IsChecked());
    ImageControl1Change(Sender);
}

bool TForm1::LoadImageFile(const QString &path) {
    if (!PassesImageTest(path, imageTypeList()))
        return false;
    if (!FileExists(path))
        return false;
    try {
        ImageControl1->Bitmap().LoadFromFile(path);
        ImageControl1Change(this);
        // Set only once the load and the resizing went through, so after an exception there the
        // label keeps its earlier path.
        Label1->SetText(path);
        return true;
    } catch (...) {
        return false;
    }
}

void TForm1::Button1Click(TObject *) {
    if (!OpenDialog1->Execute())
        return;
    const QString path = OpenDialog1->FileName();
    LoadImageFile(path);

    FolderHistory::recordFolder(ComboBox1->Items(), ExtractFilePath(path));
    // ListBox1Disp takes its folder from the selected entry, so the new top entry is selected
    // first.
    ComboBox1->SetItemIndex(0);
    ListBox1Disp();
}
