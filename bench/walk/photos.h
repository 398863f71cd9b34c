#pragma once

#include <QImage>
#include <QList>
#include <QRgb>
#include <QString>

// The walk's folder: photo-like pictures (sky and hills, soft gradients, grain and fine
// texture), each with a band of its own colour along its top edge, by which a grab of any
// viewer's window tells which picture it shows. Made the same way on every run.
constexpr int PhotoCount = 30;
constexpr int PhotoWidth = 6000;
constexpr int PhotoHeight = 4000;

QRgb MarkerColour(int index);
// The pictures' file names in folder, made (JPEG, quality 90, 4:2:0) where missing.
QStringList EnsurePhotos(const QString &folder);
// The names of the pictures of the extension as the folder lists them: the order the viewer's
// file list shows.
QStringList folderOrder(const QString &folder, const QString &extension = QStringLiteral(".jpg"));
// The first-load folder: a small grey picture and two 24-MP photos like the walk's first two,
// which also have a block of their band's colour about the centre, named so that the folder
// lists the small one first, all in Qt's format "jpeg" or "png". Empty paths when they cannot
// be made.
struct FirstLoadPictures {
    QString small;
    QString large; // shows as PictureShown() == 0
    QString next;  // the one after it, PictureShown() == 1
};
FirstLoadPictures EnsureFirstLoadPictures(const QString &folder, const char *format = "jpeg");
// Which picture a grab shows: the index whose band colour covers the most of it, or -1 when
// none covers enough.
int PictureShown(const QImage &grab);
// How a grab shows picture `index`, by the longest run of rows its band's colour covers three
// quarters of: a fitted picture's band is 3/20 of its height, under a quarter of the window; at
// natural size the band (600 rows) or the centre block fills more than half of it.
enum class Fitting { Fitted, NaturalSize, Unclear };
Fitting FittingOf(const QImage &grab, int index);
// The share of a grab that the first-load folder's small grey picture covers.
double SmallPictureShare(const QImage &grab);
