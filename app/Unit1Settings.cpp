#include "Unit1.h"

#include "desktoparea.h"
#include "exceptions.h"
#include "formatsettings.h"
#include "inifile.h"
#include "sysutils.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {
const QString FormSection = QStringLiteral("Form");
const QString PanelSection = QStringLiteral("Pan1");
const QString HistorySection = QStringLiteral("Cbb1");

// k when the key is "S" followed by k in decimal without leading zeros (the letter in either
// case, as key names compare).
std::optional<qint64> historyKeyNumber(const QString &key) {
    if (key.size() < 2 || key.size() > 11 || (key[0] != u'S' && key[0] != u's') || key[1] == u'0')
        return std::nullopt;
    qint64 k = 0;
    for (qsizetype i = 1; i < key.size(); ++i) {
        const char16_t c = key[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        k = k * 10 + (c - u'0');
    }
    return k;
}

QString unquoted(const QString &value) {
    if (value.startsWith(u'"'))
        return value.mid(1, value.size() - 2);
    return value;
}

constexpr double DefaultPanelWidth = 150.0;
// The least magnitude that single precision rounds to infinity: 2^128 - 2^104.
constexpr double SinglePrecisionOverflow = 0x1.ffffffp+127;

// The side panel's width as stored, as long as a window on this desktop can bring it into
// view: the splitter (5) and the image area's least width (20) beside it, which also leaves
// room for any frame. Anything else (negative, infinite in single precision, wider) reads as no
// width at all and takes the default, as a value that does not convert does.
float panelWidthFrom(double stored) {
    if (!std::isfinite(stored) || std::fabs(stored) >= SinglePrecisionOverflow)
        return float(DefaultPanelWidth);
    const float width = float(stored);
    if (!(width >= 0) || width > float(desktopAvailableWidth() - 25))
        return float(DefaultPanelWidth);
    return width;
}

// The format has no escapes: a folder holding a line break cannot be read back whole and
// would add lines of its own to the file.
bool storable(const QString &folder) {
    return !folder.contains(u'\n') && !folder.contains(u'\r');
}
} // namespace

QString TForm1::settingsPath() const {
    return ChangeFileExt(ParamStr(0), QStringLiteral(".ini"));
}

void TForm1::OpenIniFile() {
    std::optional<TMemIniFile> ini;
    try {
        ini.emplace(settingsPath());
    } catch (const EFOpenError &) {
        // A settings file that cannot be read leaves the defaults; the file itself is left
        // alone until the close writes it.
        ini.emplace(QString());
    }
    try {
        SetLeft(ini->ReadInteger(FormSection, QStringLiteral("X"), 0));
        SetTop(ini->ReadInteger(FormSection, QStringLiteral("Y"), 0));
        SetWidth(ini->ReadInteger(FormSection, QStringLiteral("W"), 320));
        SetHeight(ini->ReadInteger(FormSection, QStringLiteral("H"), 240));
        Panel1->SetWidth(
            panelWidthFrom(ini->ReadFloat(PanelSection, QStringLiteral("W"), DefaultPanelWidth)));

        const int n = ini->ReadInteger(HistorySection, QStringLiteral("N"), 0);
        if (n <= 0)
            return;
        // "S1" to "SN" in order of k, visiting only the keys present, so that a hand-edited N
        // costs nothing beyond the file's own size.
        QList<qint64> present;
        for (const QString &key : ini->ReadSection(HistorySection))
            if (const auto k = historyKeyNumber(key); k && *k >= 1 && *k <= n)
                present.append(*k);
        std::sort(present.begin(), present.end());
        int restored = 0;
        for (const qint64 k : present) {
            const QString folder =
                unquoted(ini->ReadString(HistorySection, u'S' + QString::number(k), QString()));
            if (folder.isEmpty())
                continue;
            ComboBox1->Items().Insert(restored, folder);
            ++restored;
        }
    } catch (...) {
        // A setting that cannot be applied leaves the rest at their defaults.
    }
}

void TForm1::SaveIniFile() {
    TMemIniFile ini(settingsPath());
    try {
        ini.WriteInteger(FormSection, QStringLiteral("X"), Left());
        ini.WriteInteger(FormSection, QStringLiteral("Y"), Top());
        ini.WriteInteger(FormSection, QStringLiteral("W"), Width());
        ini.WriteInteger(FormSection, QStringLiteral("H"), Height());
        const float panelWidth = Panel1->Width();
        ini.WriteFloat(PanelSection, QStringLiteral("W"),
                       std::isfinite(panelWidth) ? panelWidth : DefaultPanelWidth);

        const TStrings &items = ComboBox1->Items();
        QStringList history;
        for (int k = 0; k < items.Count() - 2; ++k)
            if (storable(items[k]))
                history.append(items[k]);
        ini.WriteInteger(HistorySection, QStringLiteral("N"), int(history.size()));
        for (qsizetype k = 0; k < history.size(); ++k)
            ini.WriteString(HistorySection, u'S' + QString::number(k + 1),
                            u'"' + history.at(k) + u'"');
    } catch (...) {
        // What the object holds so far is still written.
    }
    ini.UpdateFile();
}
