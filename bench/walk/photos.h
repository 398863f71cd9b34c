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
// The first-load folder: a small grey picture and a 24-MP photo like the walk's first, which
// also has a block of its band's colour about its centre, named so that the folder lists the
// small one first, both in Qt's format "jpeg" or "png". Empty paths when they cannot be made.
struct FirstLoadPictures {
    QString small;
    QString large; // shows as PictureShown() == 0
};
FirstLoadPictures EnsureFirstLoadPictures(const QString &folder, const char *format = "jpeg");
// Which picture a grab shows: the index whose band colour covers the most of it, or -1 when
// none covers enough.
int PictureShown(const QImage &grab);
