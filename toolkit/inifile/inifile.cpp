/*
 * Loads an INI file whole into a list of sections, each a list of text lines, and answers reads
 * from hash indexes that map a folded name to the position of its first occurrence. The
 * constructor reads and decodes the bytes, and Load fills the sections through AppendSection and
 * AppendLine. Writes change memory until UpdateFile serializes and encodes everything. Sections
 * and lines are appended or replaced in place, never removed or reordered, which keeps the stored
 * positions valid. Names pass through NameKey both when indexed and when looked up, so the two
 * sides must keep using it.
 */
#include "inifile.h"

#include "asciicase.h"
#include "exceptions.h"
#include "filenameencoding.h"
#include "formatsettings.h"
#include "safefilewrite.h"

#include <QFileInfo>
#include <QStringView>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Covers the space and the control characters below it, tab included; a no-break space (U+00A0)
// stays.
bool isTrimmed(QChar c) {
    return c.unicode() <= 0x20;
}

QStringView trim(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// Names compare with A to Z folded to a to z and nothing else folded.
QString foldName(QStringView name) {
    return foldAscii(name);
}

// The key name of a line, or a null view when the line has no "=".
QStringView keyOf(QStringView line) {
    const qsizetype equals = line.indexOf(u'=');
    return equals < 0 ? QStringView() : line.first(equals);
}

[[noreturn]] void throwOpenError(const QString &fileName, const QString &reason) {
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                          .arg(QFileInfo(fileName).absoluteFilePath(), reason));
}

// The most that reading and writing back hold at once for each byte of the file: its bytes,
// its text in UTF-16, and a string, a list entry and an index entry for each line. The worst
// case is a file of nothing but empty section headers, 36 bytes a byte when measured.
constexpr qint64 ReaderBytesPerFileByte = 40;
// Assumed when the system does not tell its memory.
constexpr qint64 UnknownPhysicalMemory = qint64(2) * 1024 * 1024 * 1024;

QString systemReason(int error) {
    return QString::fromStdString(std::generic_category().message(error));
}

QByteArray readWholeFile(const QString &fileName) {
    constexpr qsizetype ChunkSize = 64 * 1024;
    const qint64 largest = TMemIniFile::MaxFileSize();
    const int fd = ::open(encodeFileName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throwOpenError(fileName, systemReason(errno));
    QByteArray bytes;
    struct stat info {};
    int error = 0;
    // A file too large by its size is refused before memory is reserved for it. When fstat fails,
    // the zeroed info reserves a single chunk and the loop's own limit takes over.
    if (::fstat(fd, &info) == 0 && info.st_size > largest)
        error = EFBIG;
    else
        bytes.reserve(qsizetype(std::max<qint64>(info.st_size, 0)) + ChunkSize);
    // Read to the end rather than to the size taken first: the file may grow meanwhile.
    while (error == 0 && bytes.size() <= largest) {
        const qsizetype had = bytes.size();
        // Room for a full chunk is added first and cut back to what arrived. The spare chunk in
        // the reservation serves the last, empty read: 100000 bytes reserve 165536, and the buffer
        // grows to 65536, 131072 and, from 100000, to 165536 without moving.
        bytes.resize(had + ChunkSize);
        const ssize_t got = ::read(fd, bytes.data() + had, size_t(ChunkSize));
        // Saved at once, since the resize below could change errno.
        const int readError = got < 0 ? errno : 0;
        bytes.resize(had + std::max<ssize_t>(got, 0));
        if (readError == EINTR)
            continue;
        error = readError;
        if (got <= 0)
            break;
    }
    ::close(fd);
    // Catches a file that grew past the limit while it was read; the loop stops within one chunk
    // beyond it.
    if (error == 0 && bytes.size() > largest)
        error = EFBIG;
    if (error != 0)
        throwOpenError(fileName, systemReason(error));
    return bytes;
}

} // namespace

qint64 TMemIniFile::MaxFileSize() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // Widened before multiplying, as long may have 32 bits. With 4 GiB, half is 2147483648 and a
    // fortieth of that 53687091 bytes.
    const qint64 memory =
        pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : UnknownPhysicalMemory;
    return memory / 2 / ReaderBytesPerFileByte;
}

TMemIniFile::TMemIniFile(const QString &fileName) : fileName_(fileName) {
    struct stat info {};
    if (fileName.isEmpty() || ::stat(encodeFileName(fileName).constData(), &info) != 0 ||
        S_ISDIR(info.st_mode))
        return;
    // Devices and pipes could block or never end.
    if (!S_ISREG(info.st_mode))
        throwOpenError(fileName, QStringLiteral("Not a regular file"));
    const IniText decoded = decodeIniText(readWholeFile(fileName));
    // Must be set before Load, because indexing names calls NameKey, which reads encoding_.
    encoding_ = decoded.encoding;
    Load(decoded.text);
}

// Splits at CR, LF or CR LF. Blank lines, comment lines and anything before the first section
// header are not stored, so they are absent from what UpdateFile writes.
void TMemIniFile::Load(const QString &text) {
    Section *current = nullptr;
    const QStringView all(text);
    qsizetype start = 0;
    // Start may equal the size, which gives one empty last line that is skipped; the next start
    // lies beyond the size and ends the loop.
    while (start <= all.size()) {
        qsizetype end = start;
        while (end < all.size() && all[end] != u'\r' && all[end] != u'\n')
            ++end;
        const QStringView line = trim(all.sliced(start, end - start));
        start = end + 1;
        // For "a=1\r\nb=2" end is 3, and start moves from 4 to 5, past both characters.
        if (end + 1 < all.size() && all[end] == u'\r' && all[end + 1] == u'\n')
            ++start;

        if (line.isEmpty() || line.front() == u';')
            continue;
        if (line.front() == u'[' && line.back() == u']' && line.size() >= 2) {
            // Appending may move the sections in memory, so current is taken anew after each
            // append.
            current = &AppendSection(trim(line.sliced(1, line.size() - 2)).toString());
            continue;
        }
        if (current == nullptr)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            AppendLine(*current, line.toString());
            continue;
        }
        // Blanks go from around the first "=" alone: "k = a = b" is stored as "k=a = b".
        QString keyLine = trim(line.first(equals)).toString();
        keyLine += u'=';
        keyLine += trim(line.sliced(equals + 1));
        AppendLine(*current, keyLine);
    }
}

// A repeated name still gets its own section, which is kept and written back, but the index stays
// with the first. The returned reference holds until the next section is appended.
TMemIniFile::Section &TMemIniFile::AppendSection(const QString &name) {
    const QString folded = NameKey(name);
    if (!firstSectionOfName_.contains(folded))
        firstSectionOfName_.insert(folded, sections_.size());
    sections_.append(Section{name, {}, {}});
    return sections_.back();
}

void TMemIniFile::AppendLine(Section &section, const QString &line) const {
    const QStringView key = keyOf(line);
    if (!key.isNull()) {
        // The position is taken before the append below, so it is the index the new line will
        // have.
        const QString folded = NameKey(key);
        if (!section.firstLineOfKey.contains(folded))
            section.firstLineOfKey.insert(folded, section.lines.size());
    }
    section.lines.append(line);
}

const TMemIniFile::Section *TMemIniFile::FindSection(const QString &name) const {
    const auto found = firstSectionOfName_.constFind(NameKey(name));
    return found == firstSectionOfName_.cend() ? nullptr : &sections_[*found];
}

QString TMemIniFile::ReadString(const QString &section, const QString &key,
                                const QString &defaultValue) const {
    const Section *found = FindSection(section);
    if (found == nullptr)
        return defaultValue;
    const auto line = found->firstLineOfKey.constFind(NameKey(key));
    if (line == found->firstLineOfKey.cend())
        return defaultValue;
    const QStringView text = found->lines[*line];
    // Indexed lines contain "=", so indexOf cannot fail here. A line "key=" gives an empty string,
    // not defaultValue.
    return Readable(text.sliced(text.indexOf(u'=') + 1));
}

int TMemIniFile::ReadInteger(const QString &section, const QString &key, int defaultValue) const {
    // A missing key arrives as an empty string, which does not convert and so ends in defaultValue
    // too.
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
        const QStringView key = keyOf(found->lines[i]);
        // Keeps a line only when the index points to it: with "A=1" and "a=2" the index holds 0,
        // so the second is left out.
        if (!key.isNull() && found->firstLineOfKey.value(NameKey(key)) == i)
            keys.append(Readable(key));
    }
    return keys;
}

void TMemIniFile::WriteString(const QString &section, const QString &key, const QString &value) {
    const auto sectionIndex = firstSectionOfName_.constFind(NameKey(section));
    Section &target = sectionIndex == firstSectionOfName_.cend() ? AppendSection(section)
                                                                 : sections_[*sectionIndex];
    const QString line = key + u'=' + value;
    const auto existing = target.firstLineOfKey.constFind(NameKey(key));
    // The new line has the same folded key, so the index needs no change; the spelling of the key
    // becomes that of the caller.
    if (existing != target.firstLineOfKey.cend())
        target.lines[*existing] = line;
    else
        AppendLine(target, line);
}

void TMemIniFile::WriteInteger(const QString &section, const QString &key, int value) {
    WriteString(section, key, IntToStr(value));
}

void TMemIniFile::WriteFloat(const QString &section, const QString &key, double value) {
    // ReadFloat parses by the same process-wide settings, so text written under other settings may
    // not convert.
    WriteString(section, key, FloatToStr(value, FormatSettings()));
}

// Uses the stored text rather than Readable, so that bytes kept in escaped form reach
// encodeIniText intact.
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

QString TMemIniFile::Readable(QStringView text) const {
    // Text from UTF-16 was loaded without escaping and is returned unchanged.
    return encoding_ == IniEncoding::Utf8 ? withReplacementCharacters(text) : text.toString();
}

QString TMemIniFile::NameKey(QStringView name) const {
    // Made readable before folding, so a key returned by ReadSection finds its line again even
    // where the line holds bytes that were not UTF-8.
    return foldName(Readable(name));
}

void TMemIniFile::UpdateFile() const {
    writeFileSafely(fileName_, encodeIniText(Serialize(), encoding_));
}
