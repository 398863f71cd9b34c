#include "interfacefont.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLocale>

namespace {
// Whether Latin text in the font is set like a terminal's. fontconfig calls IPAGothic a font of
// two widths, not a monospaced one, so the letters' own widths tell.
bool setsLatinMonospaced(const QFont &font) {
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(QStringLiteral("iiii")) ==
           metrics.horizontalAdvance(QStringLiteral("MMMM"));
}
} // namespace

void preferProportionalFont() {
    if (QLocale().language() != QLocale::Japanese || !setsLatinMonospaced(QApplication::font()))
        return;
    for (const QString &family :
         {QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")}) {
        QFont font = QApplication::font();
        font.setFamilies({family});
        if (QFontDatabase::hasFamily(family) && !setsLatinMonospaced(font)) {
            QApplication::setFont(font);
            return;
        }
    }
}
