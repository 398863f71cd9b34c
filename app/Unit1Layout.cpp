/*
 * Creates the window's components, nests them through their constructor argument and ties their
 * events to TForm1's handlers. TForm1's constructor calls it, so the component pointers are set
 * before FormCreate uses them. The status bar takes the bottom and the side panel the left, with
 * the open button and folder box above the file list; the scroll box with the picture gets the
 * remaining space.
 */
#include "Unit1.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

// The window's layout description: components in layout order, each with its sizes and
// settings first and its event bindings last.
void TForm1::applyLayout() {
    SetCaption(QStringLiteral("画像ビューワー"));
    SetClientWidth(320);
    SetClientHeight(240);
    SetLeft(0);
    SetTop(0);

    StatusBar1 = new TStatusBar(this);
    StatusBar1->SetHeight(24);
    StatusBar1->SetAlign(TAlignLayout::Bottom);
    StatusBar1->SetShowSizeGrip(true);

    Label1 = new TLabel(StatusBar1);
    Label1->SetAlign(TAlignLayout::Client);
    Label1->SetText(QStringLiteral("Label1"));

    CheckBox1 = new TCheckBox(StatusBar1);
    CheckBox1->SetWidth(49);
    CheckBox1->SetAlign(TAlignLayout::Left);
    CheckBox1->SetText(QStringLiteral("Fit"));
    CheckBox1->OnChange = [this](TObject *s) { CheckBox1Change(s); };

    Panel1 = new TPanel(this);
    Panel1->SetWidth(120);
    Panel1->SetAlign(TAlignLayout::Left);
    // A change of the panel's width also changes the room left for the picture while the form
    // keeps its size, so the panel reports to FormResize as well.
    Panel1->OnResize = [this](TObject *s) { FormResize(s); };

    ListBox1 = new TListBox(Panel1);
    ListBox1->SetAlign(TAlignLayout::Client);
    ListBox1->OnChange = [this](TObject *s) { ListBox1Change(s); };

    Panel2 = new TPanel(Panel1);
    Panel2->SetHeight(25);
    Panel2->SetAlign(TAlignLayout::Top);

    Button1 = new TButton(Panel2);
    Button1->SetBounds(0, 0, 25, 25);
    Button1->SetAlign(TAlignLayout::Left);
    Button1->SetText(QStringLiteral("[F]"));
    Button1->SetFont(14, true);
    Button1->OnClick = [this](TObject *s) { Button1Click(s); };

    ComboBox1 = new TComboBox(Panel2);
    ComboBox1->SetAlign(TAlignLayout::Client);
    // Nothing is selected yet; at -1 both ListBox1Disp and ListBox1Change return without touching
    // the file list.
    ComboBox1->SetItemIndex(-1);
    ComboBox1->OnChange = [this](TObject *s) { ComboBox1Change(s); };

    ScrollBox1 = new TScrollBox(this);
    ScrollBox1->SetAlign(TAlignLayout::Client);

    ImageControl1 = new TImageControl(ScrollBox1);
    // A starting size only, since FormCreate sets the control to the scroll box's client area.
    ImageControl1->SetBounds(0, 0, 150, 150);
    ImageControl1->OnChange = [this](TObject *s) { ImageControl1Change(s); };

    openDialog_ = std::make_unique<TOpenDialog>();
    // A plain pointer for the handlers; openDialog_ owns the dialog and has to outlive its use.
    OpenDialog1 = openDialog_.get();
    OpenDialog1->SetFileName(QStringLiteral("\u3000"));

    Splitter1 = new TSplitter(this);
    // Starts where the 120 wide panel ends; 216 is the client height of 240 less the status bar's
    // 24.
    Splitter1->SetBounds(120, 0, 5, 216);
    Splitter1->SetAlign(TAlignLayout::Left);
    Splitter1->SetMinSize(20);

    // What assistive technology announces; nothing of it shows on screen.
    Button1->setAccessibleName(QStringLiteral("Open image file"));
    ComboBox1->setAccessibleName(QStringLiteral("Folder"));
    ListBox1->setAccessibleName(QStringLiteral("Image files in the folder"));
    ScrollBox1->setAccessibleName(QStringLiteral("Image area"));
    ImageControl1->setAccessibleName(QStringLiteral("Image"));
    CheckBox1->setAccessibleName(QStringLiteral("Fit image to area"));
    Label1->setAccessibleName(QStringLiteral("Path of the image shown"));
    // The keyboard starts in the folder box, where the way into the pictures begins.
    SetActiveControl(ComboBox1);

    // The open command on its usual key as well as on the button.
    auto *openKey = new QShortcut(QKeySequence::Open, Widget());
    // Widget() is the context object, so Qt drops the connection when that widget is destroyed and
    // the captured this is not called through it afterwards.
    QObject::connect(openKey, &QShortcut::activated, Widget(),
                     [this] { fireEvent([this](TObject *s) { Button1Click(s); }, Button1); });

    OnCreate = [this](TObject *s) { FormCreate(s); };
    OnClose = [this](TObject *s, TCloseAction &a) { FormClose(s, a); };
    OnResize = [this](TObject *s) { FormResize(s); };
}
