/*
 * Turns the manifest's tab-separated rows into entries, finding columns by the names in the first
 * line, so their order in the file does not matter.
 */
#include "corpusmanifest.h"

#include <QFile>
#include <QRegularExpression>

QSize CorpusEntry::qtDecodedSize() const {
    // The space after the height is part of the match: "DECODED 127x64 " gives 127 by 64.
    static const QRegularExpression decoded(
        QStringLiteral("^Qt [0-9.]+ QImageReader: DECODED ([0-9]+)x([0-9]+) "));
    const QRegularExpressionMatch match = decoded.match(decoderResult);
    if (!match.hasMatch())
        return QSize();
    return QSize(match.captured(1).toInt(), match.captured(2).toInt());
}

QList<CorpusEntry> readCorpusManifest(const QString &corpusFolder) {
    QList<CorpusEntry> entries;
    QFile file(corpusFolder + QStringLiteral("/MANIFEST.tsv"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entries;
    QStringList header;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        if (line.endsWith(u'\n'))
            line.chop(1);
        const QStringList fields = line.split(u'\t');
        if (header.isEmpty()) {
            header = fields;
            continue;
        }
        // A row with more or fewer fields than the header, such as a blank line, is skipped.
        if (fields.size() != header.size())
            continue;
        // A column missing from the header gives index -1, for which value returns an empty
        // string.
        const auto field = [&](const char *name) {
            return fields.value(header.indexOf(QLatin1String(name)));
        };
        entries.append(
            {field("path"), field("expected_outcome"), field("decoder_result"), field("licence")});
    }
    return entries;
}
