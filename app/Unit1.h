/*
 * Declares the form that ties the folder box, the file list and the picture together. The
 * constructor's applyLayout creates the components and binds the handlers, so the pointers hold
 * nothing usable before it. The folder box's selected entry decides which folder is listed.
 */
#pragma once

#include "combolist.h"
#include "controls.h"
#include "dialogs.h"
#include "imagecontrol.h"
#include "scrollbox.h"

#include <memory>

// The viewer's one window: its components, its handlers and its methods.
class TForm1 : public TForm {
public:
    TForm1();
    ~TForm1() override;

    TStatusBar *StatusBar1;
    TLabel *Label1;
    TPanel *Panel1;
    TImageControl *ImageControl1;
    TScrollBox *ScrollBox1;
    TCheckBox *CheckBox1;
    TListBox *ListBox1;
    TOpenDialog *OpenDialog1;
    TSplitter *Splitter1;
    TPanel *Panel2;
    TButton *Button1;
    TComboBox *ComboBox1;

    void FormCreate(TObject *Sender);
    void FormClose(TObject *Sender, TCloseAction &Action);
    void FormResize(TObject *Sender);
    void ImageControl1Change(TObject *Sender);
    void Button1Click(TObject *Sender);
    void CheckBox1Change(TObject *Sender);
    void ComboBox1Change(TObject *Sender);
    void ListBox1Change(TObject *Sender);

    void ListBox1Disp();
    // False for an unlisted extension, a missing file or an exception while loading.
    bool LoadImageFile(const QString &path);
    void OpenIniFile();
    void SaveIniFile();

private:
    void applyLayout();
    QString settingsPath() const;

    QString AppPath;
    // Owns the dialog that OpenDialog1 points to.
    std::unique_ptr<TOpenDialog> openDialog_;
};

extern TForm1 *Form1;
