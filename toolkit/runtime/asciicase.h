#pragma once

#include <QString>
#include <QStringView>

// Lower-casing as the toolkit does it everywhere: the ASCII letters A to Z only, every other
// character as it is.
constexpr char16_t foldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

inline QString foldAscii(QStringView text) {
    QString folded = text.toString();
    for (QChar &c : folded)
        c = QChar(foldAscii(c.unicode()));
    return folded;
}
