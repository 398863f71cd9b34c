#pragma once

#include <QString>

// The registry's image type list and filter string, as the platform's registry gives them.
inline const QString ImageTypeList =
    QStringLiteral("*.bmp;*.icns;*.jpg;*.jp2;*.jpeg;*.png;*.gif;*.tif;*.tga");
inline const QString FilterString = QStringLiteral(
    "すべてのファイル (*.bmp;*.icns;*.jpg;*.jp2;*.jpeg;*.png;*.gif;*.tif;*.tga)|"
    "*.bmp;*.icns;*.jpg;*.jp2;*.jpeg;*.png;*.gif;*.tif;*.tga|ビットマップ (*.bmp)|*.bmp|"
    "アイコン (*.icns)|*.icns|JPEG 画像 (*.jpg)|*.jpg|JPEG 2000 画像 (*.jp2)|*.jp2|"
    "JPEG 画像 (*.jpeg)|*.jpeg|PNG 画像 (*.png)|*.png|GIF 画像 (*.gif)|*.gif|"
    "TIFF 画像 (*.tif)|*.tif|TGA 画像 (*.tga)|*.tga");
