// The pixel stage of our own JPEG decoder (inverse DCT, smooth upsampling, colour conversion)
// against libjpeg-turbo's time for the same stages: its full decode less its decode at 1/8
// scale (the entropy decoding and next to nothing else: each block's DC is its pixel), on
// 24-megapixel photo-like pictures, on one thread and in bands on several.

#include "benchreport.h"
#include "jpegblockpixels.h"
#include "jpegerrorexit.h"
#include "jpegfixture.h"
#include "measure.h"
#include "usablecores.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Takes the place of libjpeg's default output_message, which prints to stderr.
void dropMessage(j_common_ptr) {}

// libjpeg's decode of the file into lines of 32-bit pixels, with our reader's settings, at full
// size or at 1/8.
bool runLibjpeg(const QByteArray &file, int scale, unsigned char *pixels) {
    jpeg_decompress_struct info;
    // Zeroed so that jpeg_destroy_decompress can cope with a struct that jpeg_create_decompress
    // has not finished setting up, should an error jump come that early.
    std::memset(&info, 0, sizeof info);
    JpegErrorExit exit;
    info.err = jpeg_std_error(&exit.manager);
    exit.manager.error_exit = jpegLeave;
    exit.manager.output_message = dropMessage;
    // An error in the libjpeg calls below comes back here, so the jump point is set before the
    // first of them. No object with a destructor is created after this line, which matters because
    // a jump would skip it.
    if (setjmp(exit.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(file.constData()),
                 static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    // These settings follow jpeg_read_header, which fills in the defaults and would overwrite
    // them, and precede jpeg_start_decompress, which acts on them.
    info.out_color_space = JCS_EXT_BGRX;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    info.scale_denom = unsigned(scale);
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        // output_width is the width after scaling, so the lines are packed without gaps at either
        // size, at 4 bytes a pixel.
        JSAMPROW row = pixels + size_t(info.output_scanline) * info.output_width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_destroy_decompress(&info);
    return true;
}

bool runOurs(const JpegCoefficientPicture &picture, int threads, unsigned char *pixels) {
    const ptrdiff_t stride = ptrdiff_t(picture.width) * 4;
    // One char per worker: the packed bits of a vector<bool> would have several threads writing to
    // the same byte.
    std::vector<char> ok(size_t(threads), 0);
    std::vector<std::thread> workers;
    // Each worker gets its own copy of t, as the loop moves on while it runs; the other captures
    // are references, valid because the joins come before the return.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Each band ends where the next begins, so no line is left out or done twice: 4000
            // lines on 3 threads split at 1333 and 2666.
            const int first = picture.height * t / threads;
            const int end = picture.height * (t + 1) / threads;
            ok[size_t(t)] =
                jpegPixelsFromCoefficients(picture, first, end, pixels + first * stride, stride);
        });
    for (std::thread &worker : workers)
        worker.join();
    return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int runs = 7;
    const int threads = std::max(1, std::min(8, usableCores()));
    PrintBenchHeading("bench_jpegpixels");
    MarkdownTable table({"picture", "libjpeg decode", "libjpeg at 1/8", "libjpeg pixel stage",
                         "ours, 1 thread", "ours / libjpeg",
                         QStringLiteral("ours, %1 bands on %1 threads").arg(threads),
                         "same pixels"});
    struct Case {
        const char *name;
        int h, v;
        bool progressive;
    };
    const Case cases[] = {{"4:2:0 baseline", 2, 2, false},
                          {"4:2:0 progressive", 2, 2, true},
                          {"4:2:2 baseline", 2, 1, false},
                          {"4:4:4 baseline", 1, 1, false}};
    for (const Case &c : cases) {
        JpegFixture fixture;
        fixture.width = 6000;
        fixture.height = 4000;
        fixture.hSampling = c.h;
        fixture.vSampling = c.v;
        fixture.progressive = c.progressive;
        fixture.quality = 90;
        const QByteArray file = EncodeJpeg(fixture);
        JpegCoefficientPicture picture;
        // The entropy decoding happens here, outside the timing, so runOurs is timed on the pixel
        // stage alone and needs no subtraction.
        if (file.isEmpty() || !ReadJpegCoefficients(file, &picture))
            qFatal("libjpeg could not write or read the picture");
        const size_t bytes = size_t(fixture.width) * size_t(fixture.height) * 4;
        // At 1/8 scale 6000 x 4000 becomes 750 x 500, a 64th of the pixels: 1,500,000 of
        // 96,000,000 bytes, with 4096 to spare.
        std::vector<unsigned char> theirs(bytes), ours(bytes), bands(bytes),
            small(bytes / 64 + 4096);
        // The order of the four pieces fixes the indexes below: ms[0] full decode, ms[1] 1/8
        // decode, ms[2] ours on one thread, ms[3] ours in bands.
        const std::vector<double> ms =
            InterleavedMediansMs(runs, {{[&] { return runLibjpeg(file, 1, theirs.data()); }},
                                        {[&] { return runLibjpeg(file, 8, small.data()); }},
                                        {[&] { return runOurs(picture, 1, ours.data()); }},
                                        {[&] { return runOurs(picture, threads, bands.data()); }}});
        // The buffers hold what the last run left in them; the comparison is exact and takes in
        // the fourth byte of each pixel.
        const bool same = theirs == ours && theirs == bands;
        // A negative time marks a failed piece, and subtracting it would give a believable figure:
        // 100 less -1 is 101. With 100 ms and 60 ms the stage is 40 ms.
        const double stage = ms[0] < 0 || ms[1] < 0 ? -1 : ms[0] - ms[1];
        table.AddRow({c.name, FormatMs(ms[0]), FormatMs(ms[1]), FormatMs(stage), FormatMs(ms[2]),
                      FormatRatio(ms[2], stage), FormatMs(ms[3]), same ? "yes" : "NO"});
    }
    table.Print("24-megapixel photo-like picture (6000 x 4000, quality 90)",
                QStringLiteral("Medians of %1 runs in turns; libjpeg's pixel stage is its full "
                               "decode less its decode at 1/8 scale.")
                    .arg(runs));
    return 0;
}
