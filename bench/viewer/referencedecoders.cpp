/*
 * Decodes JPEG, PNG, TIFF and JPEG 2000 pictures with direct library calls, and reads BMP and TGA
 * pixels with plain fread, as reference points for a benchmark. The bool functions fill a buffer,
 * pass it to touch and free it, so only success is reported; the QImage functions return the
 * picture, or a null image on failure. DecodeJpegPlain and DecodePngPlain own the FILE, while an
 * inner function holds the longjmp recovery. The banded JPEG and strip TIFF decoders share the
 * rows out among threads that write into one picture, each with a decoder state of its own.
 */
#include "referencedecoders.h"

#include <QFile>
#include <QImage>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <openjpeg.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <setjmp.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {
// Keeps the decoded pixels observable so the work cannot be optimised away.
volatile unsigned sink = 0;

void touch(const unsigned char *pixels, size_t size) {
    // Reads just three bytes, so that the check adds next to nothing to the decoding. Size 0 is
    // skipped because there size - 1 would wrap round.
    if (size > 0)
        sink = sink + pixels[0] + pixels[size / 2] + pixels[size - 1];
}

// A buffer of size bytes; on huge pages (2 MiB each, so a 24-megapixel picture takes some 50
// page faults instead of 23,000) when asked and the kernel allows.
void *allocatePixels(size_t size, bool hugePages) {
    // Both branches give memory that std::free releases, so callers need not remember which one
    // ran. The contents are uninitialised, and null means that no memory was to be had.
    if (!hugePages)
        return std::malloc(size);
    const size_t huge = size_t(2) << 20;
    // Rounds up to whole 2 MiB blocks, so that the size is a multiple of the alignment: 6000 x
    // 4000 pixels of 4 bytes are 96,000,000 bytes, which become 46 blocks or 96,468,992 bytes.
    const size_t rounded = (size + huge - 1) / huge * huge;
    void *buffer = std::aligned_alloc(huge, rounded);
    // The advice is only a request: if the kernel refuses, the buffer still works on ordinary
    // pages, so the result is not looked at. It comes before the first write, which is what brings
    // the pages in.
    if (buffer)
        ::madvise(buffer, rounded, MADV_HUGEPAGE);
    return buffer;
}

// manager has to stay the first member: libjpeg hands back only a pointer to it, and the error
// handler casts that pointer to the whole JpegError to reach jump.
struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

// libjpeg's errors come back to error.jump, which the caller sets with setjmp right after.
void jumpOnError(jpeg_decompress_struct &info, JpegError &error) {
    // jpeg_std_error fills in the default handlers, so error_exit is replaced after it; the
    // default would end the process. info keeps a pointer into error, so error must live as long
    // as info is used.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = [](j_common_ptr common) {
        longjmp(reinterpret_cast<JpegError *>(common->err)->jump, 1);
    };
}

// Kept apart from C++ objects: libjpeg and libpng report errors by longjmp.
bool decodeJpegFile(FILE *file, JpegTarget target) {
    jpeg_decompress_struct info;
    JpegError error;
    jumpOnError(info, error);
    // Volatile: set after setjmp and still needed once longjmp has come back.
    unsigned char *volatile pixels = nullptr;
    // Every fatal libjpeg error below lands here, so the jump is set before the first library call
    // that can fail. pixels is still null if the error came before the allocation, and free
    // accepts that.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(pixels);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Set after jpeg_read_header, which picks a default colour space from the file, and before
    // jpeg_start_decompress, which fixes the output format.
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    const size_t stride = size_t(info.output_width) * 4;
    const size_t rows = target == JpegTarget::ReusedRow ? 1 : info.output_height;
    pixels = static_cast<unsigned char *>(
        allocatePixels(stride * rows, target == JpegTarget::HugePagePicture));
    // Joins the path of the library's own errors, so the cleanup is written once.
    if (!pixels)
        longjmp(error.jump, 1);
    while (info.output_scanline < info.output_height) {
        // With one row held the offset stays 0 and each scanline overwrites the one before. A
        // picture one line high also takes this branch, and its only offset is 0 anyway.
        JSAMPROW row = pixels + (rows == 1 ? 0 : stride * info.output_scanline);
        jpeg_read_scanlines(&info, &row, 1);
    }
    // Allowed only once all scanlines have been read, which the loop has seen to.
    jpeg_finish_decompress(&info);
    touch(pixels, stride * rows);
    jpeg_destroy_decompress(&info);
    std::free(pixels);
    return true;
}

// One band of the file in memory: a decoder of its own skips the rows before it and decodes
// its rows into the picture's lines.
bool decodeJpegBand(const QByteArray &file, const RowBand &band, unsigned char *firstLine,
                    size_t stride) {
    // Runs on several threads at once over the same bytes, which it only reads; info, error and
    // the jump target are locals, so a failing band cannot jump into another thread's stack.
    // band.end must not exceed the picture's height, as output_scanline never passes it and the
    // loop would not end.
    jpeg_decompress_struct info;
    JpegError error;
    jumpOnError(info, error);
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(file.constData()),
                 static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    if (band.first > 0)
        jpeg_skip_scanlines(&info, JDIMENSION(band.first));
    while (int(info.output_scanline) < band.end) {
        // firstLine is the address of line band.first, so the offset counts from there: for rows
        // 1000 to 2000, output_scanline is 1000 after the skip and the first row goes to offset 0.
        JSAMPROW row = firstLine + stride * (info.output_scanline - JDIMENSION(band.first));
        jpeg_read_scanlines(&info, &row, 1);
    }
    // Gives up the rows below the band. jpeg_finish_decompress would raise an error for a band
    // that ends above the bottom of the picture.
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// libpng reports errors by longjmp too.
bool decodePngFile(FILE *file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    unsigned char *volatile pixels = nullptr;
    png_bytep *volatile rows = nullptr;
    // A null info ends the test before setjmp and goes straight to the cleanup. Otherwise setjmp
    // first returns 0, and a later libpng error comes back here with each buffer either null or
    // allocated.
    if (!info || setjmp(png_jmpbuf(png))) {
        std::free(rows);
        std::free(pixels);
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    // Together these bring every PNG layout to 4 bytes a pixel: palettes, low bit depths and
    // transparency chunks are expanded, 16-bit samples cut to 8, grey spread to three channels,
    // the order turned to BGR, and a 0xff byte added where there is no alpha.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    // Has to follow the conversions above and precede png_get_rowbytes, which otherwise would give
    // the row size as stored in the file.
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    pixels = static_cast<unsigned char *>(std::malloc(stride * height));
    rows = static_cast<png_bytep *>(std::malloc(sizeof(png_bytep) * height));
    // png_error does not return: it jumps to the setjmp above, which frees whichever buffer was
    // allocated.
    if (!pixels || !rows || width == 0)
        png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = pixels + y * stride;
    // Wants the pointers to all rows at once, because an interlaced file goes over the picture in
    // several passes.
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    touch(pixels, stride * height);
    std::free(rows);
    std::free(pixels);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Reads the header, then the 24-bit pixel rows (bottom-up, each padded to a multiple of
// rowAlign bytes) in blocks through one small buffer, converting each block into the 32-bit
// top-down picture as it arrives.
bool readUncompressedFloor(const QString &path, int widthAt, int heightAt, bool sixteenBitSizes,
                           size_t pixelOffsetAt, size_t rowAlign) {
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return false;
    unsigned char header[54];
    // Files shorter than 54 bytes are refused, so the field reads below stay within what was
    // really read.
    if (std::fread(header, 1, sizeof header, file) != sizeof header) {
        std::fclose(file);
        return false;
    }
    // Little-endian number of the given length, built from its highest byte down: bytes 0x70 0x17
    // give 0x1770, or 6000.
    const auto le = [&header](size_t at, int bytes) {
        quint32 v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | header[at + i];
        return v;
    };
    const int bytes = sixteenBitSizes ? 2 : 4;
    const size_t width = le(widthAt, bytes);
    const size_t height = le(heightAt, bytes);
    // A pixelOffsetAt of 0 means that the header stores no offset; the pixels then start after 18
    // bytes plus the id length held in byte 0.
    const size_t offset = pixelOffsetAt ? le(pixelOffsetAt, 4) : 18 + header[0];
    // Rounds the row up to the alignment: 5 pixels are 15 bytes, which become 16 with rowAlign 4
    // and stay 15 with rowAlign 1.
    const size_t stride = (width * 3 + rowAlign - 1) / rowAlign * rowAlign;
    // As many whole rows as fit in 1 MiB, 58 for a width of 6000 (18,000 bytes a row), and at
    // least one for wider rows. The inner max keeps a zero width from dividing by zero before it
    // is refused below.
    const size_t blockRows = std::max<size_t>(1, (size_t(1) << 20) / std::max<size_t>(1, stride));
    auto *block = static_cast<unsigned char *>(std::malloc(blockRows * stride));
    auto *pixels = static_cast<quint32 *>(std::malloc(width * height * 4));
    bool ok = block && pixels && width > 0 && std::fseek(file, long(offset), SEEK_SET) == 0;
    for (size_t done = 0; ok && done < height;) {
        const size_t rows = std::min(blockRows, height - done);
        // A short read clears ok, which skips the conversion and ends the loop, so a truncated
        // file counts as a failure.
        ok = std::fread(block, stride, rows, file) == rows;
        for (size_t r = 0; ok && r < rows; ++r) {
            const unsigned char *source = block + r * stride;
            quint32 *target = pixels + (height - 1 - done - r) * width;
            for (size_t x = 0; x < width; ++x, source += 3)
                target[x] = 0xff000000u | (quint32(source[2]) << 16) | (quint32(source[1]) << 8) |
                            source[0];
        }
        done += rows;
    }
    if (ok)
        touch(reinterpret_cast<const unsigned char *>(pixels), width * height * 4);
    std::free(pixels);
    std::free(block);
    std::fclose(file);
    return ok;
}
} // namespace

bool DecodeJpegPlain(const QString &path, JpegTarget target) {
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return false;
    // The jumps end inside decodeJpegFile, which returns either way, so the file is closed here in
    // one place.
    const bool ok = decodeJpegFile(file, target);
    std::fclose(file);
    return ok;
}

QImage DecodeJpegBands(const QString &path, const std::vector<RowBand> &bands) {
    QFile file(path);
    // The bands should cover every row without overlapping: rows in no band keep whatever the
    // memory held, and rows in two would be written by two threads at once.
    if (!file.open(QIODevice::ReadOnly) || bands.empty())
        return {};
    const QByteArray bytes = file.readAll();
    jpeg_decompress_struct info;
    JpegError error;
    jumpOnError(info, error);
    // Serves only the header read below. The picture, the vectors and the threads are made after
    // the last libjpeg call in this function, so no jump can skip their destructors; each band
    // sets a jump of its own.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    const int width = int(info.image_width);
    const int height = int(info.image_height);
    jpeg_destroy_decompress(&info);
    const size_t stride = size_t(width) * 4;
    auto *pixels = static_cast<unsigned char *>(allocatePixels(stride * size_t(height), true));
    if (!pixels)
        return {};
    // Hands the buffer to the image, whose cleanup function frees it, so the early return below
    // leaks nothing. The threads write through the raw pointer and are joined before the image can
    // go.
    QImage picture(
        pixels, width, height, qsizetype(stride), QImage::Format_RGB32,
        [](void *block) { std::free(block); }, pixels);
    // char and not bool, because vector<bool> packs its flags into shared words, and threads
    // setting neighbouring ones would race.
    std::vector<char> decoded(bands.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 1; i < bands.size(); ++i)
        threads.emplace_back([&, i] {
            decoded[i] =
                decodeJpegBand(bytes, bands[i], pixels + stride * size_t(bands[i].first), stride);
        });
    // The calling thread decodes band 0 itself, so eight bands start seven threads.
    decoded[0] = decodeJpegBand(bytes, bands[0], pixels + stride * size_t(bands[0].first), stride);
    for (std::thread &thread : threads)
        thread.join();
    for (const char ok : decoded)
        if (!ok)
            return {};
    return picture;
}

bool DecodePngSimplified(const QString &path) {
    png_image image;
    // The simplified API requires a zeroed structure with its version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, QFile::encodeName(path).constData()))
        return false;
    // Chosen after the header is read and before PNG_IMAGE_SIZE, which works from the picture's
    // size and this format.
    image.format = PNG_FORMAT_BGRA;
    const size_t bytes = PNG_IMAGE_SIZE(image);
    auto *pixels = static_cast<png_bytep>(std::malloc(bytes));
    // A row stride of 0 means rows packed without gaps. No background colour is needed, since BGRA
    // keeps the alpha.
    const bool ok = pixels && png_image_finish_read(&image, nullptr, pixels, 0, nullptr) != 0;
    if (ok)
        touch(pixels, bytes);
    std::free(pixels);
    // Needed when the allocation failed and the read never finished; after a finished read it has
    // nothing left to release.
    png_image_free(&image);
    return ok;
}

bool DecodePngPlain(const QString &path) {
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return false;
    const bool ok = decodePngFile(file);
    std::fclose(file);
    return ok;
}

bool DecodeTiffPlain(const QString &path) {
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff)
        return false;
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // Widened before multiplying, so that large pictures do not overflow 32 bits.
    auto *raster = static_cast<uint32_t *>(_TIFFmalloc(tmsize_t(width) * height * 4));
    // The 0 asks libtiff to carry on past errors in the data instead of stopping at the first.
    const bool ok = raster && TIFFReadRGBAImage(tiff, width, height, raster, 0) == 1;
    if (ok)
        touch(reinterpret_cast<const unsigned char *>(raster), size_t(width) * height * 4);
    _TIFFfree(raster);
    TIFFClose(tiff);
    return ok;
}

QImage DecodeTiffStrips(const QString &path, int threads) {
    // The m turns off memory mapping, so libtiff reads the file with ordinary read calls.
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "rm");
    if (!tiff)
        return {};
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t bits = 0, samples = 0, planar = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // The Defaulted calls supply the standard's value for a missing tag. Bits and samples both
    // default to 1, so a file without those tags is turned down below.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    const bool usable = !TIFFIsTiled(tiff) && bits == 8 && samples == 3 &&
                        planar == PLANARCONFIG_CONTIG && rowsPerStrip > 0;
    const uint32_t strips = usable ? (height + rowsPerStrip - 1) / rowsPerStrip : 0;
    TIFFClose(tiff);
    if (!usable)
        return {};
    QImage picture(int(width), int(height), QImage::Format_RGB32);
    if (picture.isNull())
        return {};
    // Taken once, before the threads start, because bits() may detach the image; the threads then
    // only do arithmetic on the pointer.
    uchar *bits32 = picture.bits();
    const qsizetype bytesPerLine = picture.bytesPerLine();
    std::atomic<uint32_t> next{0};
    std::atomic<bool> failed{false};
    // Each thread opens the file again because a TIFF handle carries its own read position and
    // decoder state. The shared counter gives out each strip number once, so no two threads write
    // the same rows.
    const auto work = [&] {
        TIFF *own = TIFFOpen(QFile::encodeName(path).constData(), "rm");
        if (!own) {
            failed = true;
            return;
        }
        std::vector<unsigned char> strip(size_t(TIFFStripSize(own)));
        // failed is looked at before every strip, so one thread's error soon stops the others too.
        for (uint32_t s = next++; s < strips && !failed; s = next++) {
            const uint32_t first = s * rowsPerStrip;
            // The last strip may be shorter: with 4000 rows in strips of 128, strip 31 starts at
            // row 3968 and holds 32.
            const uint32_t rows = std::min(rowsPerStrip, height - first);
            if (TIFFReadEncodedStrip(own, s, strip.data(), tmsize_t(size_t(rows) * width * 3)) <
                0) {
                failed = true;
                break;
            }
            for (uint32_t r = 0; r < rows; ++r) {
                const unsigned char *from = strip.data() + size_t(r) * width * 3;
                auto *to =
                    reinterpret_cast<quint32 *>(bits32 + qsizetype(first + r) * bytesPerLine);
                for (uint32_t x = 0; x < width; ++x, from += 3)
                    to[x] =
                        0xff000000u | (quint32(from[0]) << 16) | (quint32(from[1]) << 8) | from[2];
            }
        }
        TIFFClose(own);
    };
    std::vector<std::thread> pool;
    // The calling thread also works, so 8 threads start 7, and no more are started than there are
    // strips.
    for (int i = 1; i < std::min<int>(threads, int(strips)); ++i)
        pool.emplace_back(work);
    work();
    for (std::thread &thread : pool)
        thread.join();
    return failed ? QImage() : picture;
}

QImage DecodeJp2Picture(const QString &path, int threads) {
    opj_stream_t *stream =
        opj_stream_create_default_file_stream(QFile::encodeName(path).constData(), OPJ_TRUE);
    if (!stream)
        return {};
    opj_codec_t *codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t *image = nullptr;
    // The order matters: threads are set after the decoder's setup and before the header is read.
    // The chain stops at the first failure, and success implies that image is set.
    const bool decoded = codec && opj_setup_decoder(codec, &parameters) &&
                         opj_codec_set_threads(codec, threads) &&
                         opj_read_header(stream, codec, &image) &&
                         opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
    QImage picture;
    if (decoded && image->numcomps >= 3)
        picture = QImage(int(image->comps[0].w), int(image->comps[0].h), QImage::Format_RGB32);
    if (!picture.isNull()) {
        // Interleaved 8-bit pixels, the step every caller of the library takes after decoding.
        const OPJ_INT32 *r = image->comps[0].data, *g = image->comps[1].data,
                        *b = image->comps[2].data;
        const size_t width = size_t(picture.width());
        for (int y = 0; y < picture.height(); ++y) {
            auto *to = reinterpret_cast<quint32 *>(picture.scanLine(y));
            const size_t at = size_t(y) * width;
            for (size_t x = 0; x < width; ++x)
                to[x] = 0xff000000u | (quint32(r[at + x] & 0xff) << 16) |
                        (quint32(g[at + x] & 0xff) << 8) | quint32(b[at + x] & 0xff);
        }
    }
    // A failed decode can still leave an image from the header, so it is freed on either outcome,
    // after the planes have been copied.
    if (image)
        opj_image_destroy(image);
    if (codec)
        opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    return picture;
}

bool ReadBmpFloor(const QString &path) {
    // BITMAPINFOHEADER: width at 18, height at 22, pixel data offset at 10, rows of 4 bytes.
    return readUncompressedFloor(path, 18, 22, false, 10, 4);
}

bool ReadTgaFloor(const QString &path) {
    // Width at 12, height at 14, pixels after the 18-byte header and the image id.
    return readUncompressedFloor(path, 12, 14, true, 0, 1);
}
