#pragma once

#include <QList>
#include <QSize>
#include <QString>

// One row of the corpus's MANIFEST.tsv, as the tests use it.
struct CorpusEntry {
    QString path;          // relative to the corpus folder, e.g. "valid/bmp/pal8.bmp"
    QString expectation;   // the expected_outcome column
    QString decoderResult; // the decoder_result column
    QString licence;       // the licence column

    bool isValid() const { return path.startsWith(QLatin1String("valid/")); }
    // The size Qt's reader decoded when the corpus was assembled, or an invalid size.
    QSize qtDecodedSize() const;
};

// The manifest's rows in file order; empty when the corpus is absent or unreadable.
QList<CorpusEntry> readCorpusManifest(const QString &corpusFolder);
