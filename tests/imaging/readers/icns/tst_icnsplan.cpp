/*
 * Builds small ICNS files in memory and checks the decode plan that planIcns draws from them,
 * without decoding a picture. The builders nest: pngHead or jp2Head gives the start of an element,
 * block puts a type and a length before it, and icns wraps the blocks in the file's own header. A
 * data row pairs such a file with the size, format and working bytes expected, and an invalid size
 * means that the file must get no plan.
 */
#include "decodeplan.h"
#include "icnsplan.h"

#include <QBuffer>
#include <QTest>
#include <QtEndian>

namespace {
QByteArray bigEndian32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The length counts its own four bytes and the type as well as the data. The array parameter takes
// four-character literals, whose fifth byte is the closing zero.
QByteArray block(const char (&type)[5], const QByteArray &data) {
    return QByteArray(type, 4) + bigEndian32(quint32(8 + data.size())) + data;
}

QByteArray icns(const QByteArray &blocks) {
    return "icns" + bigEndian32(quint32(8 + blocks.size())) + blocks;
}

// The start of a PNG: its signature and header, which is all a plan reads.
QByteArray pngHead(quint32 width, quint32 height, char bitsPerSample) {
    // The explicit length keeps the zero bytes of the literal, at which a plain conversion would
    // stop. With the four zero bytes in place of the checksum the head is 16 + 8 + 1 + 4 + 4 = 33
    // bytes long.
    return QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + bigEndian32(width) +
           bigEndian32(height) + bitsPerSample + QByteArray("\x06\0\0\0", 4) + QByteArray(4, '\0');
}

// A JPEG 2000 box: its length, then its type.
QByteArray box(const char (&type)[5], const QByteArray &data) {
    return bigEndian32(quint32(8 + data.size())) + QByteArray(type, 4) + data;
}

// The JP2 signature, a file type box and the header superbox with its image header.
QByteArray jp2Head(quint32 width, quint32 height, quint16 components) {
    // The image header holds the height before the width, the reverse of the parameters.
    QByteArray ihdr = bigEndian32(height) + bigEndian32(width);
    ihdr.append(char(components >> 8)).append(char(components)).append("\x07\x07\0\0", 4);
    return QByteArray("\0\0\0\x0cjP  \r\n\x87\n", 12) + box("ftyp", "jp2 \0\0\0\0jp2 ") +
           box("jp2h", box("ihdr", ihdr));
}
} // namespace

class TestIcnsPlan : public QObject {
    Q_OBJECT
private slots:
    void statesTheLargestElementsPicture_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QSize>("size"); // invalid: no plan
        QTest::addColumn<int>("format");
        QTest::addColumn<qint64>("workingBytes");
        const int argb = QImage::Format_ARGB32;
        QTest::newRow("an 8-bit PNG element")
            << icns(block("ic08", pngHead(256, 256, 8))) << QSize(256, 256) << argb << qint64(0);
        QTest::newRow("a 16-bit PNG element, kept at eight bytes a pixel")
            << icns(block("ic10", pngHead(3000, 2000, 16))) << QSize(3000, 2000)
            << int(QImage::Format_RGBA64) << qint64(0);
        // Three planes of 512 x 256 four-byte samples make 1572864 bytes, needed beside the
        // picture itself.
        QTest::newRow("a JPEG 2000 element, with OpenJPEG's int32 planes")
            << icns(block("ic09", jp2Head(512, 256, 3))) << QSize(512, 256) << argb
            << qint64(512) * 256 * 3 * 4;
        // The largest stands in the middle, so taking the first or the last element fails here.
        QTest::newRow("the largest of several elements, not the first")
            << icns(block("is32", QByteArray(700, 'x')) + block("ic10", pngHead(1024, 1024, 8)) +
                    block("ic07", pngHead(128, 128, 8)))
            << QSize(1024, 1024) << argb << qint64(0);
        QTest::newRow("an uncompressed element of its type's fixed size")
            << icns(block("it32", QByteArray(5000, 'x'))) << QSize(128, 128) << argb << qint64(0);
        // One byte a pixel: 10000 bytes fill 100 x 100.
        QTest::newRow("an element of an unknown type, the square its bytes could fill")
            << icns(block("abc8", QByteArray(10000, 'x'))) << QSize(100, 100) << argb << qint64(0);
        QTest::newRow("an element inside a variant container")
            << icns(block("tile", block("ic10", pngHead(2048, 2048, 8)))) << QSize(2048, 2048)
            << argb << qint64(0);
        // The size has to come from the PNG header, not from the element type that the table
        // names.
        QTest::newRow("a table of contents that lists a larger element than the blocks hold")
            << icns(block("TOC ", QByteArray("ic10", 4) + bigEndian32(8 + 33)) +
                    block("ic10", pngHead(64, 64, 8)))
            << QSize(64, 64) << argb << qint64(0);
        // Twenty bytes end right after the width, so the height is missing.
        QTest::newRow("a PNG element whose header is cut short")
            << icns(block("ic10", pngHead(64, 64, 8).left(20))) << QSize() << 0 << qint64(0);
        QTest::newRow("a JPEG 2000 element without its image header")
            << icns(block("ic09", QByteArray("\0\0\0\x0cjP  \r\n\x87\n", 12) +
                                      box("ftyp", "jp2 \0\0\0\0jp2 ")))
            << QSize() << 0 << qint64(0);
        // The good element ahead of the overlong block does not save the file: it gets no plan.
        QTest::newRow("a block longer than the file")
            << icns(block("ic10", pngHead(64, 64, 8)) + QByteArray("ic11\x7f\0\0\0", 8)) << QSize()
            << 0 << qint64(0);
        QTest::newRow("no ICNS file") << pngHead(64, 64, 8) << QSize() << 0 << qint64(0);
    }

    void statesTheLargestElementsPicture() {
        QFETCH(QByteArray, file);
        QFETCH(QSize, size);
        QFETCH(int, format);
        QFETCH(qint64, workingBytes);
        QBuffer device(&file);
        QVERIFY(device.open(QIODevice::ReadOnly));
        // Starting away from 0 shows a plan that rewinds the device or leaves it where its reading
        // ended.
        QVERIFY(device.seek(3));
        DecodePlan plan;
        const bool planned = planIcns(device, plan);
        QCOMPARE(planned, size.isValid());
        QCOMPARE(device.pos(), qint64(3));
        if (!planned) {
            // A refusal must leave the size as a new plan has it.
            QCOMPARE(plan.size, QSize());
            return;
        }
        QCOMPARE(plan.size, size);
        QCOMPARE(int(plan.format), format);
        QCOMPARE(plan.workingBytes, workingBytes);
        QVERIFY(plan.fileBytes > 0);
    }
};

QTEST_APPLESS_MAIN(TestIcnsPlan)
#include "tst_icnsplan.moc"
