/*
 * Builds test JPEGs with libjpeg from a synthetic pattern, decodes files to pixels, and reads or
 * replaces their quantised DCT coefficients. The public functions at the end are thin wrappers
 * over helpers that own the libjpeg structs. Each helper follows one order: zero the struct,
 * install the error manager, call setjmp, and only then make libjpeg calls that can fail, so an
 * error lands in a branch that destroys the struct and returns false. Compressed output passes
 * through bytesOf, which copies it to a QByteArray and frees libjpeg's buffer.
 */
#include "jpegfixture.h"

#include "jpegerrorexit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int clampByte(double value) {
    return value < 0 ? 0 : value > 255 ? 255 : int(value);
}

// Fills one scanline of interleaved samples from smooth waves plus a little noise. The result
// depends only on position and fixture size, so equal fixtures give equal pixels.
void sampleRow(std::vector<JSAMPLE> &row, int y, const JpegFixture &fixture, int components) {
    for (int x = 0; x < fixture.width; ++x) {
        const double t = double(x) / fixture.width, u = double(y) / fixture.height;
        // The unsigned product wraps and its top four bits give 0 to 15, so grain runs from -8 to
        // 7 and repeats for the same x and y.
        const int grain = int((unsigned(x * 7919 + y * 104729) * 2654435761u) >> 28) - 8;
        const int values[4] = {clampByte(120 + 80 * std::sin(6 * t + 3 * u) + grain),
                               clampByte(110 + 70 * std::cos(5 * u + 2 * t) - grain),
                               clampByte(100 + 90 * std::sin(4 * t - 7 * u) + grain / 2),
                               clampByte(60 + 60 * std::cos(3 * t + u))};
        for (int c = 0; c < components; ++c)
            row[size_t(x) * components + c] = JSAMPLE(values[c]);
    }
}

bool encode(const JpegFixture &fixture, unsigned char **out, unsigned long *outSize) {
    jpeg_compress_struct info;
    // Zeroing leaves the memory manager pointer null, which lets jpeg_destroy_compress run
    // harmlessly if creation itself fails.
    std::memset(&info, 0, sizeof info);
    JpegErrorExit exit;
    info.err = jpeg_std_error(&exit.manager);
    exit.manager.error_exit = jpegLeave;
    if (setjmp(exit.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, outSize);
    info.image_width = JDIMENSION(fixture.width);
    info.image_height = JDIMENSION(fixture.height);
    using Model = JpegFixture::Model;
    const bool grey = fixture.model == Model::Grey;
    const bool cmyk = fixture.model == Model::AdobeCmyk || fixture.model == Model::AdobeYcck ||
                      fixture.model == Model::PlainCmyk;
    info.input_components = grey ? 1 : cmyk ? 4 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    // The defaults depend on in_color_space and overwrite the other settings, so this goes after
    // the input format and before every override below. Three-component input becomes YCbCr here
    // unless the switch changes it.
    jpeg_set_defaults(&info);
    switch (fixture.model) {
    case Model::Rgb:
        jpeg_set_colorspace(&info, JCS_RGB);
        break;
    case Model::AdobeCmyk:
        jpeg_set_colorspace(&info, JCS_CMYK);
        break;
    case Model::AdobeYcck:
        jpeg_set_colorspace(&info, JCS_YCCK);
        break;
    case Model::PlainCmyk:
        jpeg_set_colorspace(&info, JCS_CMYK);
        // Choosing CMYK turns the Adobe marker on, so it has to be switched off after
        // jpeg_set_colorspace.
        info.write_Adobe_marker = FALSE;
        break;
    default:
        break;
    }
    jpeg_set_quality(&info, fixture.quality, TRUE);
    // Sampling is set after the colour space because jpeg_set_colorspace resets the factors. Only
    // the first component takes the fixture's values: 2 and 2 with the others at 1 gives 4:2:0 for
    // YCbCr.
    info.comp_info[0].h_samp_factor = grey ? 1 : fixture.hSampling;
    info.comp_info[0].v_samp_factor = grey ? 1 : fixture.vSampling;
    for (int c = 1; c < info.num_components; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    std::vector<jpeg_scan_info> script;
    // An explicit scan list replaces the standard progression and is used even when progressive is
    // false.
    if (fixture.progressive && fixture.scans.isEmpty())
        jpeg_simple_progression(&info);
    for (const JpegScanScript &scan : fixture.scans) {
        jpeg_scan_info entry{};
        entry.comps_in_scan = int(scan.components.size());
        for (int i = 0; i < entry.comps_in_scan; ++i)
            entry.component_index[i] = scan.components[i];
        entry.Ss = scan.spectralStart;
        entry.Se = scan.spectralEnd;
        entry.Ah = scan.approximationHigh;
        entry.Al = scan.approximationLow;
        script.push_back(entry);
    }
    if (!script.empty()) {
        // libjpeg keeps this pointer and reads it during compression, so it is taken once the
        // vector has stopped growing, and script must outlive jpeg_finish_compress.
        info.scan_info = script.data();
        info.num_scans = int(script.size());
    }
    // A positive row count wins: libjpeg then computes the MCU interval from it and overwrites
    // restart_interval.
    info.restart_in_rows = fixture.restartRows;
    info.restart_interval = unsigned(fixture.restartMcus);
    jpeg_start_compress(&info, TRUE);
    const int count = int(fixture.iccChunks.size());
    // Extra markers are accepted only between jpeg_start_compress and the first scanline.
    for (int i = 0; i < count; ++i) {
        // Each chunk gets a 14-byte header: 12 bytes of identifier including its terminating zero,
        // a sequence number from 1, and the total. Three chunks are numbered 1 of 3 to 3 of 3. A
        // marker holds at most 65533 bytes, so a chunk above 65519 makes the encode fail.
        std::vector<JOCTET> marker(14 + size_t(fixture.iccChunks[i].size()));
        std::memcpy(marker.data(), "ICC_PROFILE", 12);
        marker[12] = JOCTET(i + 1);
        marker[13] = JOCTET(count);
        std::memcpy(marker.data() + 14, fixture.iccChunks[i].constData(),
                    size_t(fixture.iccChunks[i].size()));
        jpeg_write_marker(&info, JPEG_APP0 + 2, marker.data(), unsigned(marker.size()));
    }
    std::vector<JSAMPLE> row(size_t(fixture.width) * info.input_components);
    while (info.next_scanline < info.image_height) {
        sampleRow(row, int(info.next_scanline), fixture, info.input_components);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

void dropMessage(j_common_ptr) {}

// A decompressor's error handling, before the caller sets its jump: errors jump, warnings are
// dropped.
void prepare(jpeg_decompress_struct &info, JpegErrorExit &exit) {
    std::memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&exit.manager);
    exit.manager.error_exit = jpegLeave;
    exit.manager.output_message = dropMessage;
}

void openFile(jpeg_decompress_struct &info, const QByteArray &file) {
    jpeg_create_decompress(&info);
    // The bytes are read in place, not copied, so file must stay alive and unchanged until info is
    // destroyed. An empty array raises a libjpeg error and takes the caller's jump.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(file.constData()),
                 static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
}

bool decodeWhole(const QByteArray &file, QImage *out) {
    jpeg_decompress_struct info;
    JpegErrorExit exit;
    prepare(info, exit);
    // The jump is set here rather than in prepare because longjmp may only return to a function
    // that is still running.
    if (setjmp(exit.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    openFile(info, file);
    // Format_RGB32 is a native 32-bit word, so its bytes lie as B, G, R, X on little-endian
    // machines and X, R, G, B otherwise. This must follow jpeg_read_header, which resets the
    // output settings. libjpeg has no conversion from CMYK or YCCK to these formats, so such files
    // return false.
    info.out_color_space =
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        JCS_EXT_BGRX;
#else
        JCS_EXT_XRGB;
#endif
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    jpeg_start_decompress(&info);
    *out = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_destroy_decompress(&info);
    return true;
}

// Returns one row of blocks from a coefficient array. The pointer holds only until the next access
// to that array, since libjpeg may swap rows out; writable marks the row as changed so that edits
// survive such a swap.
JBLOCKROW blockRow(jpeg_decompress_struct &info, jvirt_barray_ptr array, int row, bool writable) {
    return info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), array,
                                        JDIMENSION(row), 1, writable ? TRUE : FALSE)[0];
}

void copyCoefficients(jpeg_decompress_struct &info, jvirt_barray_ptr *arrays,
                      JpegCoefficientPicture &picture) {
    picture.width = int(info.image_width);
    picture.height = int(info.image_height);
    picture.maxHSampling = info.max_h_samp_factor;
    picture.maxVSampling = info.max_v_samp_factor;
    picture.components.clear();
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info &comp = info.comp_info[c];
        JpegComponentCoefficients k;
        k.hSampling = comp.h_samp_factor;
        k.vSampling = comp.v_samp_factor;
        k.width = int(comp.downsampled_width);
        k.height = int(comp.downsampled_height);
        // Block counts round up and leave out the padding that fills the last MCU. An image 100
        // wide with sampling 1 against a maximum of 2 gives a component 50 samples and 7 blocks
        // wide.
        k.blocksWide = int(comp.width_in_blocks);
        k.blocksHigh = int(comp.height_in_blocks);
        k.blocks.resize(size_t(k.blocksWide) * size_t(k.blocksHigh) * 64);
        for (int row = 0; row < k.blocksHigh; ++row)
            std::memcpy(k.block(0, row), blockRow(info, arrays[c], row, false),
                        size_t(k.blocksWide) * 64 * sizeof(int16_t));
        // libjpeg holds both tables and blocks in natural order, not zigzag, so entry i scales
        // coefficient i of each block.
        for (int i = 0; i < 64; ++i)
            k.quantisation[i] = comp.quant_table->quantval[i];
        picture.components.push_back(std::move(k));
    }
}

// The error handling that also keeps the last warning of damage libjpeg mended.
struct MendingWatch {
    // This must stay the first member, with manager first inside it, because noteMending casts the
    // manager's address back to the whole struct.
    JpegErrorExit exit;
    int lastMended = 0;
};

void noteMending(j_common_ptr info, int level) {
    // Negative levels are warnings of corrupt data; zero and above are trace messages. A later
    // match overwrites an earlier one.
    if (level < 0 && jpegWarningMendsData(info->err->msg_code))
        reinterpret_cast<MendingWatch *>(info->err)->lastMended = info->err->msg_code;
}

bool readCoefficients(const QByteArray &file, JpegCoefficientPicture *picture, bool *yccOrGrey,
                      int *mended) {
    jpeg_decompress_struct info;
    MendingWatch watch;
    JpegErrorExit &exit = watch.exit;
    prepare(info, exit);
    // jpeg_std_error fills in every callback, so this replacement has to come after prepare.
    exit.manager.emit_message = noteMending;
    if (setjmp(exit.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    openFile(info, file);
    // The whole file is entropy-decoded here without an inverse DCT, so damage that stops libjpeg
    // leaves picture untouched. The arrays belong to info and vanish when it is destroyed.
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(&info);
    copyCoefficients(info, arrays, *picture);
    if (yccOrGrey)
        *yccOrGrey = info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_GRAYSCALE;
    if (mended)
        *mended = watch.lastMended;
    jpeg_destroy_decompress(&info);
    return true;
}

bool rewrite(const QByteArray &file, const JpegCoefficientPicture &picture, unsigned char **out,
             unsigned long *outSize) {
    jpeg_decompress_struct source;
    jpeg_compress_struct target;
    JpegErrorExit exit;
    prepare(source, exit);
    std::memset(&target, 0, sizeof target);
    // Both structs share one error manager, so a failure on either side reaches the single jump
    // below, which destroys both.
    target.err = source.err;
    if (setjmp(exit.jump)) {
        jpeg_destroy_compress(&target);
        jpeg_destroy_decompress(&source);
        return false;
    }
    jpeg_create_compress(&target);
    openFile(source, file);
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(&source);
    // Carries over size, colour space, sampling and quantisation tables, but not the scan script,
    // restart interval or ICC chunks. The tables are edited below because this call would
    // overwrite earlier changes.
    jpeg_copy_critical_parameters(&source, &target);
    const int count = std::min(source.num_components, int(picture.components.size()));
    for (int c = 0; c < count; ++c) {
        const JpegComponentCoefficients &k = picture.components[size_t(c)];
        // Only the overlap of the two block grids is replaced; source blocks outside it keep their
        // coefficients.
        const int wide = std::min(k.blocksWide, int(source.comp_info[c].width_in_blocks));
        const int high = std::min(k.blocksHigh, int(source.comp_info[c].height_in_blocks));
        for (int row = 0; row < high; ++row)
            std::memcpy(blockRow(source, arrays[c], row, true), k.block(0, row),
                        size_t(wide) * 64 * sizeof(int16_t));
        // Components may share a table slot, as Cb and Cr commonly do. The last one written then
        // sets it for all of them, so their tables in picture should agree.
        JQUANT_TBL *table = target.quant_tbl_ptrs[target.comp_info[c].quant_tbl_no];
        for (int i = 0; i < 64; ++i)
            table->quantval[i] = k.quantisation[i];
    }
    target.optimize_coding = TRUE;
    jpeg_mem_dest(&target, out, outSize);
    jpeg_write_coefficients(&target, arrays);
    // The coefficients are encoded here, straight from the source's arrays, so source must not be
    // destroyed earlier.
    jpeg_finish_compress(&target);
    jpeg_destroy_compress(&target);
    jpeg_destroy_decompress(&source);
    return true;
}

QByteArray bytesOf(bool ok, unsigned char *data, unsigned long size) {
    QByteArray bytes =
        ok ? QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)) : QByteArray();
    // libjpeg allocates the buffer with malloc, hence free; a null pointer is harmless.
    std::free(data);
    return bytes;
}

} // namespace

QImage DecodeJpegWithLibjpeg(const QByteArray &file) {
    QImage image;
    // A failed decode may leave a partly filled image, which is discarded for a null one. Mere
    // warnings, such as a truncated scan, still return a picture.
    if (!decodeWhole(file, &image))
        return QImage();
    return image;
}

JpegFixture MakeJpegFixture(int width, int height, JpegFixture::Model model, int h, int v) {
    JpegFixture f;
    f.width = width;
    f.height = height;
    f.model = model;
    f.hSampling = h;
    f.vSampling = v;
    return f;
}

QByteArray EncodeJpeg(const JpegFixture &fixture) {
    // Starting from null makes jpeg_mem_dest allocate and grow its own buffer. Failure yields an
    // empty array.
    unsigned char *data = nullptr;
    unsigned long size = 0;
    const bool ok = encode(fixture, &data, &size);
    return bytesOf(ok, data, size);
}

bool ReadJpegCoefficients(const QByteArray &file, JpegCoefficientPicture *picture, bool *yccOrGrey,
                          int *mended) {
    return readCoefficients(file, picture, yccOrGrey, mended);
}

QByteArray RewriteJpegCoefficients(const QByteArray &file, const JpegCoefficientPicture &picture) {
    unsigned char *data = nullptr;
    unsigned long size = 0;
    const bool ok = rewrite(file, picture, &data, &size);
    return bytesOf(ok, data, size);
}
