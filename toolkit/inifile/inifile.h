#pragma once

#include "initextcodec.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// An INI file held in memory: loaded whole when made, changed in memory, written back whole by
// UpdateFile. Section and key names compare with the ASCII letters folded; where a name occurs
// more than once the first occurrence counts. Lookups go through an index, so reading many keys
// costs no scan of the lines.
class TMemIniFile {
public:
    // The largest file read: reading holds the file several times over (its bytes, its text,
    // a string for each line and the index of the keys), and all of that must fit in half the
    // physical memory, the share the decoders may take as well. Far above any real settings
    // file: some 50 MB on a machine of 4 GB.
    static qint64 MaxFileSize();

    // Loads the file. A missing path or a folder gives an empty object; an existing file that
    // cannot be read (or is not a regular file, or is larger than MaxFileSize) throws
    // EFOpenError naming the absolute path and the reason.
    explicit TMemIniFile(const QString &fileName);

    QString FileName() const { return fileName_; }

    // The text after the first "=" of the first line with that key in the first section of
    // that name, unchanged but for bytes that are not UTF-8 (each run reads as one U+FFFD);
    // otherwise defaultValue.
    QString ReadString(const QString &section, const QString &key,
                       const QString &defaultValue) const;
    // The value under the integer rules of TryStrToInt (which reads a leading "0x" as "$");
    // defaultValue when missing or not convertible.
    int ReadInteger(const QString &section, const QString &key, int defaultValue) const;
    // The value under the rules of TryStrToFloat with the process-wide FormatSettings();
    // defaultValue when missing, empty or not convertible.
    double ReadFloat(const QString &section, const QString &key, double defaultValue) const;

    // The key names of the first section of that name, in file order, each name once, spelt as
    // at its first occurrence. Lines without "=" have no key name and are left out.
    QStringList ReadSection(const QString &section) const;

    // Replaces the first line with that key in place, else appends the line "key=value" to the
    // section, which is appended to the object when missing. The value is stored as given.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    // The value as FloatToStr writes it with FormatSettings().
    void WriteFloat(const QString &section, const QString &key, double value);

    // Writes the whole content to the file in the encoding it was loaded with (UTF-8 when there
    // was no file or no mark), preceded by the mark: each section as its "[name]" line, its
    // lines, and one empty line, every line ending with LF. Bytes that were not UTF-8 in lines
    // left unchanged are written back as they were. The file is written by writeFileSafely,
    // whatever its size.
    void UpdateFile() const;

private:
    struct Section {
        QString name;
        QStringList lines;
        QHash<QString, qsizetype> firstLineOfKey;
    };

    void Load(const QString &text);
    Section &AppendSection(const QString &name);
    void AppendLine(Section &section, const QString &line) const;
    const Section *FindSection(const QString &name) const;
    QString Serialize() const;
    // Text as the program reads it, and the form in which names are compared.
    QString Readable(QStringView text) const;
    QString NameKey(QStringView name) const;

    QString fileName_;
    IniEncoding encoding_ = IniEncoding::Utf8;
    QList<Section> sections_;
    QHash<QString, qsizetype> firstSectionOfName_;
};
