#include "inifile.h"

#include "asciicase.h"
#include "atomicfilewrite.h"
#include "exceptions.h"
#include "formatsettings.h"

#include <QFile>
#include <QFileInfo>
#include <QStringView>

namespace {

bool IsTrimmed(QChar c) {
    return c.unicode() <= 0x20;
}

QStringView Trim(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsTrimmed(text[begin]))
        ++begin;
    while (end > begin && IsTrimmed(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// Names compare with A to Z folded to a to z and nothing else folded.
QString FoldName(QStringView name) {
    return FoldAscii(name);
}

// The key name of a line, or a null view when the line has no "=".
QStringView KeyOf(QStringView line) {
    const qsizetype equals = line.indexOf(u'=');
    return equals < 0 ? QStringView() : line.first(equals);
}

[[noreturn]] void ThrowOpenError(const QString &fileName, const QString &reason) {
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                          .arg(QFileInfo(fileName).absoluteFilePath(), reason));
}

QByteArray ReadWholeFile(const QString &fileName) {
    constexpr qint64 ChunkSize = 64 * 1024;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        ThrowOpenError(fileName, file.errorString());
    if (file.size() > TMemIniFile::MaxFileSize)
        ThrowOpenError(fileName, QStringLiteral("File too large"));
    QByteArray bytes = file.read(file.size());
    // The file may have grown since its size was taken.
    while (file.error() == QFileDevice::NoError && bytes.size() <= TMemIniFile::MaxFileSize) {
        const QByteArray more = file.read(ChunkSize);
        if (more.isEmpty())
            break;
        bytes += more;
    }
    if (file.error() != QFileDevice::NoError)
        ThrowOpenError(fileName, file.errorString());
    if (bytes.size() > TMemIniFile::MaxFileSize)
        ThrowOpenError(fileName, QStringLiteral("File too large"));
    return bytes;
}

} // namespace

TMemIniFile::TMemIniFile(const QString &fileName) : fileName_(fileName) {
    const QFileInfo info(fileName);
    if (!info.exists() || info.isDir())
        return;
    // Devices and pipes could block or never end.
    if (!info.isFile())
        ThrowOpenError(fileName, QStringLiteral("Not a regular file"));
    const TIniText decoded = DecodeIniText(ReadWholeFile(fileName));
    encoding_ = decoded.encoding;
    Load(decoded.text);
}

void TMemIniFile::Load(const QString &text) {
    Section *current = nullptr;
    const QStringView all(text);
    qsizetype start = 0;
    while (start <= all.size()) {
        qsizetype end = start;
        while (end < all.size() && all[end] != u'\r' && all[end] != u'\n')
            ++end;
        const QStringView line = Trim(all.sliced(start, end - start));
        start = end + 1;
        if (end + 1 < all.size() && all[end] == u'\r' && all[end + 1] == u'\n')
            ++start;

        if (line.isEmpty() || line.front() == u';')
            continue;
        if (line.front() == u'[' && line.back() == u']' && line.size() >= 2) {
            current = &AppendSection(Trim(line.sliced(1, line.size() - 2)).toString());
            continue;
        }
        if (current == nullptr)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            AppendLine(*current, line.toString());
            continue;
        }
        QString keyLine = Trim(line.first(equals)).toString();
        keyLine += u'=';
        keyLine += Trim(line.sliced(equals + 1));
        AppendLine(*current, keyLine);
    }
}

TMemIniFile::Section &TMemIniFile::AppendSection(const QString &name) {
    const QString folded = FoldName(name);
    if (!firstSectionOfName_.contains(folded))
        firstSectionOfName_.insert(folded, sections_.size());
    sections_.append(Section{name, {}, {}});
    return sections_.back();
}

void TMemIniFile::AppendLine(Section &section, const QString &line) {
    const QStringView key = KeyOf(line);
    if (!key.isNull()) {
        const QString folded = FoldName(key);
        if (!section.firstLineOfKey.contains(folded))
            section.firstLineOfKey.insert(folded, section.lines.size());
    }
    section.lines.append(line);
}

const TMemIniFile::Section *TMemIniFile::FindSection(const QString &name) const {
    const auto found = firstSectionOfName_.constFind(FoldName(name));
    return found == firstSectionOfName_.cend() ? nullptr : &sections_[*found];
}

QString TMemIniFile::ReadString(const QString &section, const QString &key,
                                const QString &defaultValue) const {
    const Section *found = FindSection(section);
    if (found == nullptr)
        return defaultValue;
    const auto line = found->firstLineOfKey.constFind(FoldName(key));
    if (line == found->firstLineOfKey.cend())
        return defaultValue;
    const QString &text = found->lines[*line];
    return text.sliced(text.indexOf(u'=') + 1);
}

int TMemIniFile::ReadInteger(const QString &section, const QString &key, int defaultValue) const {
    return StrToIntDef(ReadString(section, key, QString()), defaultValue);
}

double TMemIniFile::ReadFloat(const QString &section, const QString &key,
                              double defaultValue) const {
    const QString text = ReadString(section, key, QString());
    double value = 0;
    if (text.isEmpty() || !TryStrToFloat(text, value, FormatSettings()))
        return defaultValue;
    return value;
}

QStringList TMemIniFile::ReadSection(const QString &section) const {
    QStringList keys;
    const Section *found = FindSection(section);
    if (found == nullptr)
        return keys;
    for (qsizetype i = 0; i < found->lines.size(); ++i) {
        const QStringView key = KeyOf(found->lines[i]);
        if (!key.isNull() && found->firstLineOfKey.value(FoldName(key)) == i)
            keys.append(key.toString());
    }
    return keys;
}

void TMemIniFile::WriteString(const QString &section, const QString &key, const QString &value) {
    const auto sectionIndex = firstSectionOfName_.constFind(FoldName(section));
    Section &target = sectionIndex == firstSectionOfName_.cend() ? AppendSection(section)
                                                                 : sections_[*sectionIndex];
    const QString line = key + u'=' + value;
    const auto existing = target.firstLineOfKey.constFind(FoldName(key));
    if (existing != target.firstLineOfKey.cend())
        target.lines[*existing] = line;
    else
        AppendLine(target, line);
}

void TMemIniFile::WriteInteger(const QString &section, const QString &key, int value) {
    WriteString(section, key, IntToStr(value));
}

void TMemIniFile::WriteFloat(const QString &section, const QString &key, double value) {
    WriteString(section, key, FloatToStr(value, FormatSettings()));
}

QString TMemIniFile::Serialize() const {
    QString text;
    for (const Section &section : sections_) {
        text += u'[';
        text += section.name;
        text += u"]\n";
        for (const QString &line : section.lines) {
            text += line;
            text += u'\n';
        }
        text += u'\n';
    }
    return text;
}

void TMemIniFile::UpdateFile() const {
    WriteFileAtomically(fileName_, EncodeIniText(Serialize(), encoding_));
}
