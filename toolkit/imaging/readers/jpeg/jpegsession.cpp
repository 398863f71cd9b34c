/*
 * Runs libjpeg decompressors over a JPEG held in memory, split into pieces or read from a device,
 * either to collect facts from its header or to decode one band of rows. Both public functions
 * pack their arguments into a small struct and pass it, with a body function, to runSession. That
 * owns the decompressor from creation to destruction, installs a source for the kind of input, and
 * is where libjpeg's errors land. Bodies therefore take scratch memory from libjpeg's own pools,
 * which the destruction frees on either way out.
 */
#include "jpegsession.h"

#include "jpegerrorexit.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstring>

#include <jerror.h>

namespace {

// Warnings about damaged data are not the user's business: the picture shows what could be
// decoded, as Qt's reader does. QT_LOGGING_RULES can bring them back.
Q_LOGGING_CATEGORY(lcLibjpeg, "imageviewer.decoder.libjpeg", QtCriticalMsg)

void logMessage(j_common_ptr info) {
    // The category starts at critical level, so by default the message is not even formatted.
    if (!lcLibjpeg().isWarningEnabled())
        return;
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    qCWarning(lcLibjpeg, "%s", text);
}

using SessionBody = bool (*)(jpeg_decompress_struct &info, void *context);

// A source reading a device through the input's function, a block at a time.
struct DeviceSource {
    // Must stay the first member: the callbacks get only info->src and cast it back to the whole
    // struct.
    jpeg_source_mgr manager;
    const JpegInput *input;
    // Bytes handed to libjpeg so far, without the made-up end marker; bytesRead takes the unread
    // rest of the buffer off it.
    int64_t delivered;
    unsigned char buffer[16384];
};

// As libjpeg's own sources do at the end of the data: an end marker, and a warning.
boolean serveEnd(j_decompress_ptr info, unsigned char *buffer) {
    // The warning goes through the error manager to logMessage and does not end the session. TRUE
    // tells libjpeg that there are bytes to go on with, where FALSE would suspend the decoder.
    WARNMS(info, JWRN_JPEG_EOF);
    buffer[0] = 0xFF;
    buffer[1] = JPEG_EOI;
    info->src->next_input_byte = buffer;
    info->src->bytes_in_buffer = 2;
    return TRUE;
}

// Each call overwrites the buffer, which libjpeg has used up by the time it asks for more.
boolean fillFromDevice(j_decompress_ptr info) {
    auto *source = reinterpret_cast<DeviceSource *>(info->src);
    const size_t got =
        source->input->read(source->input->context, source->buffer, sizeof source->buffer);
    if (got == 0)
        return serveEnd(info, source->buffer);
    source->delivered += int64_t(got);
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = got;
    return TRUE;
}

// Drops whole buffers until the rest of the skip lies inside the current one. Skipping 20000 bytes
// with 5000 buffered leaves 15000; a full block of 16384 then comes in, and 1384 of its bytes stay
// unread. Past the end of the data each refill brings the two marker bytes, so the loop still
// ends. A count of zero or less does nothing.
void skipBytes(j_decompress_ptr info, long count) {
    jpeg_source_mgr *source = info->src;
    while (count > long(source->bytes_in_buffer)) {
        count -= long(source->bytes_in_buffer);
        (void)(*source->fill_input_buffer)(info);
    }
    if (count > 0) {
        source->next_input_byte += count;
        source->bytes_in_buffer -= size_t(count);
    }
}

// Serves as both init and term: runSession has the source ready before libjpeg sees it, and
// nothing has to be released afterwards.
void noSourceAction(j_decompress_ptr) {}

// A source serving the input's pieces in turn without copying them; past the last, an end
// marker and a warning, as libjpeg's memory source gives them.
struct PieceSource {
    // First member for the same cast as in DeviceSource.
    jpeg_source_mgr manager;
    const JpegInput *input;
    int next;
    // The end marker needs bytes of its own, since the pieces are the caller's and const.
    unsigned char end[2];
};

boolean fillFromPieces(j_decompress_ptr info) {
    auto *source = reinterpret_cast<PieceSource *>(info->src);
    const JpegInput &input = *source->input;
    // Empty pieces are passed over, because a fill that returns TRUE has to deliver at least one
    // byte.
    while (source->next < input.pieceCount) {
        const JpegPiece &piece = input.pieces[source->next++];
        if (piece.size > 0) {
            source->manager.next_input_byte = piece.data;
            source->manager.bytes_in_buffer = piece.size;
            return TRUE;
        }
    }
    return serveEnd(info, source->end);
}

// The pieces start at a restart interval that is not the scan's first, so their markers are
// numbered from the shift on, in order (readJpegRestarts has checked that): each is the one
// expected.
boolean resyncShifted(j_decompress_ptr info, int desired) {
    // libjpeg counts from 0 and the file from the shift, both modulo 8: with desired 6 and shift
    // 5, 11 & 7 makes RST3 the marker to find.
    const int present =
        (desired + reinterpret_cast<PieceSource *>(info->src)->input->restartShift) & 7;
    if (info->unread_marker == JPEG_RST0 + present) {
        // Zero marks the marker as consumed, so entropy decoding goes on behind it.
        info->unread_marker = 0;
        return TRUE;
    }
    // Any other marker goes to libjpeg's usual recovery, which must be given the file's own number
    // to judge how far off the marker is.
    return jpeg_resync_to_restart(info, present);
}

// Expects a zeroed manager: with no bytes in the buffer, libjpeg's first read calls fill.
void useSource(jpeg_decompress_struct &info, jpeg_source_mgr &manager,
               boolean (*fill)(j_decompress_ptr), boolean (*resync)(j_decompress_ptr, int)) {
    manager.init_source = noSourceAction;
    manager.fill_input_buffer = fill;
    manager.skip_input_data = skipBytes;
    manager.resync_to_restart = resync;
    manager.term_source = noSourceAction;
    info.src = &manager;
}

// How far into the file the decompressor has read.
int64_t bytesRead(const jpeg_decompress_struct &info, const JpegInput &input) {
    // No source is set yet when the error came while the decompressor was being created.
    if (!info.src)
        return -1;
    // The read pointer is inside one of several separate blocks, so no single offset can be taken
    // from it.
    if (input.pieces)
        return -1;
    if (input.data)
        return int64_t(info.src->next_input_byte - input.data);
    const auto *source = reinterpret_cast<const DeviceSource *>(info.src);
    // With two full blocks delivered, 32768 bytes, and 1000 of them unread, the position is 31768.
    return source->delivered - int64_t(info.src->bytes_in_buffer);
}

// One decompressor on the file, from creation to destruction, with body run on it; an error
// anywhere ends the session with false and libjpeg's reason in *error. Kept free of C++
// objects, which a longjmp would skip.
bool runSession(const JpegInput &input, int64_t memoryLimit, SessionBody body, void *context,
                JpegError *error) {
    jpeg_decompress_struct info;
    // An error early in the creation still reaches the destroy call and bytesRead, which look at
    // info.mem and info.src; both must be null by then.
    std::memset(&info, 0, sizeof info);
    JpegErrorExit exit;
    DeviceSource device;
    PieceSource pieces;
    info.err = jpeg_std_error(&exit.manager);
    exit.manager.error_exit = jpegLeave;
    exit.manager.output_message = logMessage;
    // Set before the decompressor is created, so that errors from the creation land here too.
    if (setjmp(exit.jump)) {
        if (error) {
            (*info.err->format_message)(reinterpret_cast<j_common_ptr>(&info), error->message);
            // Has to come before the destruction: jpeg_mem_src allocates its source manager from
            // the decompressor's own pool.
            error->byte = bytesRead(info, input);
        }
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // Only possible after the creation, which makes info.mem.
    info.mem->max_memory_to_use = long(memoryLimit);
    // Pieces win over data, and data over the read function, when an input has several set;
    // bytesRead tests them in the same order.
    if (input.pieces) {
        std::memset(&pieces, 0, sizeof pieces);
        pieces.input = &input;
        useSource(info, pieces.manager, fillFromPieces, resyncShifted);
    } else if (input.data) {
        jpeg_mem_src(&info, input.data, static_cast<unsigned long>(input.size));
    } else {
        // Only the manager is cleared; the 16 KB buffer is written before it is read.
        std::memset(&device.manager, 0, sizeof device.manager);
        device.input = &input;
        device.delivered = 0;
        useSource(info, device.manager, fillFromDevice, jpeg_resync_to_restart);
    }
    const bool ok = body(info, context);
    // Destroying without jpeg_finish_decompress is deliberate: a band may stop above the last row,
    // where finishing would raise an error.
    jpeg_destroy_decompress(&info);
    return ok;
}

// The byte order that makes each pixel, read as a native 32-bit word, 0xRRGGBB in its low 24 bits.
constexpr J_COLOR_SPACE NativeRgb32 =
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    JCS_EXT_BGRX;
#else
    JCS_EXT_XRGB;
#endif

JpegPixels pixelsOf(const jpeg_decompress_struct &info) {
    switch (info.num_components) {
    case 1:
        return info.jpeg_color_space == JCS_GRAYSCALE ? JpegPixels::Grey : JpegPixels::Unsupported;
    case 3:
        return info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB
                   ? JpegPixels::Colour
                   : JpegPixels::Unsupported;
    case 4:
        // Adobe's CMYK is stored inverted, and that is what Qt's reader assumes.
        return (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) &&
                       info.saw_Adobe_marker
                   ? JpegPixels::InvertedCmyk
                   : JpegPixels::Unsupported;
    default:
        return JpegPixels::Unsupported;
    }
}

// For values from 0 and steps from 1: 375 in steps of 2 becomes 376 / 2 * 2 = 376.
int64_t roundUp(int64_t value, int64_t step) {
    return (value + step - 1) / step * step;
}

// An estimate made before anything is decoded. The row part covers one iMCU row of all components,
// widened by 64 pixels and taken four times; the 64-bit cast comes first so that the product is
// not formed in int.
int64_t workingBytesOf(const jpeg_decompress_struct &info, bool multiScan) {
    const int64_t rowBytes = (int64_t(info.image_width) + 64) * info.num_components *
                             info.max_v_samp_factor * DCTSIZE * 4;
    if (!multiScan)
        return rowBytes;
    int64_t coefficients = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info &component = info.comp_info[c];
        // The coefficient arrays are allocated in whole MCUs, hence the rounding. For 4000 x 3000
        // with chroma halved both ways, that is 500 * 376 + 2 * 250 * 188 = 282000 blocks of 64
        // coefficients, about 36 MB at two bytes each.
        coefficients += roundUp(component.width_in_blocks, component.h_samp_factor) *
                        roundUp(component.height_in_blocks, component.v_samp_factor) * DCTSIZE2;
    }
    return rowBytes + coefficients * int64_t(sizeof(JCOEF));
}

// The samples are inverted, so 255 means no ink and the product of a colour and black is the light
// left: 200 with black at 128 gives 25600 / 255 = 100. The pixel is built as a word and copied in,
// which suits either byte order and any alignment.
void toRgb32(const JSAMPLE *cmyk, unsigned char *line, int width) {
    for (int x = 0; x < width; ++x, cmyk += 4) {
        const unsigned k = cmyk[3];
        const uint32_t pixel = 0xff000000u | (k * cmyk[0] / 255) << 16 | (k * cmyk[1] / 255) << 8 |
                               (k * cmyk[2] / 255);
        std::memcpy(line + 4 * x, &pixel, 4);
    }
}

// Expects the decompressor to stand at the band's first row. output_scanline counts from the
// input's first row, so inputFirstRow is added to get the picture's row.
void readRows(jpeg_decompress_struct &info, const JpegFacts &facts, const JpegBand &band) {
    constexpr int MostRows = 16;
    JSAMPROW rows[MostRows];
    JSAMPARRAY cmyk = nullptr;
    if (facts.pixels == JpegPixels::InvertedCmyk)
        cmyk = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                         JDIMENSION(facts.width) * 4, MostRows);
    while (band.inputFirstRow + int(info.output_scanline) < band.endRow) {
        const int first = band.inputFirstRow + int(info.output_scanline);
        // libjpeg may return fewer rows than asked for; the next turn starts again from
        // output_scanline, so none is lost or repeated.
        const int count = std::min(MostRows, band.endRow - first);
        for (int i = 0; i < count; ++i)
            rows[i] =
                cmyk ? cmyk[i] : band.firstLine + (first - band.firstRow + i) * band.bytesPerLine;
        const int read = int(jpeg_read_scanlines(&info, rows, JDIMENSION(count)));
        // Without progress the loop would never end, so this leaves through runSession's error
        // path.
        if (read <= 0)
            ERREXIT(&info, JERR_BAD_STATE);
        if (cmyk)
            for (int i = 0; i < read; ++i)
                toRgb32(cmyk[i], band.firstLine + (first - band.firstRow + i) * band.bytesPerLine,
                        facts.width);
    }
}

struct FactsSession {
    JpegFacts *facts;
    unsigned char **icc;
    unsigned *iccLength;
};

bool readFacts(jpeg_decompress_struct &info, void *context) {
    const FactsSession &session = *static_cast<FactsSession *>(context);
    JpegFacts *facts = session.facts;
    // Must precede jpeg_read_header, which otherwise drops the APP2 markers that carry the ICC
    // profile. 0xFFFF keeps each of them at full length.
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    facts->width = int(info.image_width);
    facts->height = int(info.image_height);
    facts->pixels = pixelsOf(info);
    facts->colourSpace = int(info.jpeg_color_space);
    facts->components = info.num_components;
    facts->multiScan = jpeg_has_multiple_scans(&info);
    facts->progressive = info.progressive_mode && !info.arith_code && info.data_precision == 8;
    facts->plainYCbCrOrGrey = (info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr) ||
                              (info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE);
    facts->rowsPerBlockRow = info.max_v_samp_factor * DCTSIZE;
    // The header has been read up to the first scan, so its restart interval and components are
    // known. For other files the three restart fields keep what the caller put there.
    if (!facts->multiScan && !info.progressive_mode && !info.arith_code &&
        info.data_precision == 8 && info.restart_interval > 0 && info.comps_in_scan > 0) {
        facts->restartInterval = int(info.restart_interval);
        if (info.comps_in_scan == 1) {
            // One component, whose MCU is one block; an iMCU row holds v_samp_factor rows of
            // them.
            const jpeg_component_info &component = *info.cur_comp_info[0];
            facts->mcusPerBlockRow = int64_t(component.width_in_blocks) * component.v_samp_factor;
            facts->mcus = int64_t(component.width_in_blocks) * component.height_in_blocks;
        } else {
            // Interleaved components share MCUs of max_h_samp_factor blocks across: 1000 pixels at
            // factor 2 need (1000 + 15) / 16 = 63 MCUs, the last one partly filled.
            const int64_t mcuWidth = int64_t(info.max_h_samp_factor) * DCTSIZE;
            facts->mcusPerBlockRow = (int64_t(info.image_width) + mcuWidth - 1) / mcuWidth;
            facts->mcus = facts->mcusPerBlockRow * int64_t(info.total_iMCU_rows);
        }
    }
    facts->workingBytes = workingBytesOf(info, facts->multiScan);
    facts->densityUnit = info.density_unit;
    facts->xDensity = info.X_density;
    facts->yDensity = info.Y_density;
    // The result is ignored because a file without a profile is no failure.
    jpeg_read_icc_profile(&info, session.icc, session.iccLength);
    return facts->width > 0 && facts->height > 0;
}

struct BandSession {
    const JpegFacts *facts;
    const JpegBand *band;
};

bool decodeBand(jpeg_decompress_struct &info, void *context) {
    const JpegFacts &facts = *static_cast<BandSession *>(context)->facts;
    const JpegBand &band = *static_cast<BandSession *>(context)->band;
    jpeg_read_header(&info, TRUE);
    // Set between reading the header, which fills in the defaults, and starting, which fixes them.
    // libjpeg does not convert CMYK to RGB, so that goes through toRgb32.
    info.out_color_space = facts.pixels == JpegPixels::InvertedCmyk ? JCS_CMYK : NativeRgb32;
    // libjpeg's defaults, which Qt's reader keeps at its default quality: the accurate integer
    // inverse DCT and smooth chroma upsampling.
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    jpeg_start_decompress(&info);
    // The facts come from an earlier session, so this input's header is held against them before
    // any row is written. An input starting at row 160 of a 1000-row picture must declare 840
    // rows.
    if (int(info.output_width) != facts.width ||
        int(info.output_height) != facts.height - band.inputFirstRow || band.inputFirstRow < 0 ||
        band.firstRow < band.inputFirstRow || band.firstRow >= band.endRow ||
        band.endRow > facts.height)
        return false;
    const int above = band.firstRow - band.inputFirstRow;
    if (band.inputFirstRow > 0) {
        // One line, overwritten by every dropped row; four bytes a pixel fit both RGB32 and CMYK.
        JSAMPARRAY context = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info),
                                                       JPOOL_IMAGE, JDIMENSION(facts.width) * 4, 1);
        while (int(info.output_scanline) < above)
            if (jpeg_read_scanlines(&info, context, 1) != 1)
                ERREXIT(&info, JERR_BAD_STATE);
    } else if (above > 0 && int(jpeg_skip_scanlines(&info, JDIMENSION(above))) != above) {
        // No libjpeg error was raised here, so *error stays as the caller passed it.
        return false;
    }
    readRows(info, facts, band);
    return true;
}

} // namespace

bool readJpegFacts(const JpegInput &input, JpegFacts *facts, unsigned char **icc,
                   unsigned *iccLength, JpegError *error) {
    *icc = nullptr;
    *iccLength = 0;
    // The two ICC outputs are cleared before the session, so the caller can free *icc even when
    // the header fails.
    FactsSession session{facts, icc, iccLength};
    return runSession(input, 0, readFacts, &session, error);
}

bool decodeJpegBand(const JpegInput &input, const JpegFacts &facts, const JpegBand &band,
                    JpegError *error) {
    BandSession session{&facts, &band};
    return runSession(input, band.memoryLimit, decodeBand, &session, error);
}
