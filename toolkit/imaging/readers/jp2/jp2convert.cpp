/*
 * Maps decoded component samples to display pixels in three stages. The image area and every
 * component are checked first, then a layout decides which components are colours, which one is
 * alpha and which colour model applies. One lookup plane is built for each component in use, and
 * the converter fills row buffers from these planes and packs them into the output. Large pictures
 * are cut into bands of rows that can be converted at the same time, because the converter is only
 * read after its construction and each band writes its own lines.
 */
#include "jp2convert.h"

#include "parallelwork.h"
#include "usablecores.h"

#include <QList>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

enum class ColourModel { Grey, Rgb, Ycc, Cmyk };

// One component, ready to be sampled at output pixels: component sample for pixel column px is
// floor((x0 + px) / dx) - component x0, clamped; values are clamped to the declared precision
// (lossy decoding overshoots), shifted to unsigned and looked up in a table of 8-bit values.
class Plane {
public:
    // The plane keeps a pointer to the component's samples, so the OpenJPEG image must outlive it.
    Plane(const opj_image_comp_t &component, const opj_image_t &image, int width, bool centred)
        : data_(component.data), width_(int(component.w)), height_(int(component.h)),
          dy_(component.dy), y0_(component.y0), imageY0_(image.y0) {
        const int precision = int(component.prec);
        // The shift is done in 64 bits because precision may reach 31. Eight signed bits give the
        // range -128 to 127, eight unsigned bits 0 to 255.
        const qint64 levels = qint64(1) << precision;
        low_ = component.sgnd ? OPJ_INT32(-levels / 2) : 0;
        high_ = OPJ_INT32(low_ + levels - 1);
        // The table stops at 65536 entries. Deeper samples lose their lowest bits first: 20 bits
        // give a 16-bit table and a shift of 4.
        const int tableBits = std::min(precision, 16);
        shift_ = precision - tableBits;
        const int tableSize = 1 << tableBits;
        const qint64 tableMax = tableSize - 1;
        // Chroma is centred in the integer domain, before scaling, so that neutral stays zero.
        const qint64 centre = centred ? tableSize / 2 : 0;
        table_.resize(tableSize);
        // Rounds to nearest on both sides of zero. A centred 8-bit table maps 0 to -128, 128 to 0
        // and 255 to 127; an uncentred 4-bit table maps 7 to 119.
        for (int i = 0; i < tableSize; ++i) {
            const qint64 scaled = (i - centre) * 255;
            table_[i] = qint16(scaled >= 0 ? (scaled + tableMax / 2) / tableMax
                                           : -((-scaled + tableMax / 2) / tableMax));
        }

        // Output and sample columns then coincide, and the empty column table tells fillRow() to
        // index directly. The width test keeps that path from reading beyond the component's row.
        const bool identity = component.dx == 1 && component.x0 == image.x0 && width_ >= width;
        if (!identity) {
            columns_.resize(width);
            for (int px = 0; px < width; ++px) {
                // With image x0 = 3, dx = 2 and component x0 = 2, pixels 0 to 3 give -1, 0, 0, 1;
                // the clamp turns the -1 into 0.
                const qint64 sample = (qint64(image.x0) + px) / component.dx - component.x0;
                columns_[px] = int(std::clamp<qint64>(sample, 0, width_ - 1));
            }
        }
    }

    // T is uchar for plain levels and qint16 for centred chroma, whose negative values would wrap
    // in a byte.
    template <typename T> void fillRow(int py, T *out, int width) const {
        // Rows follow the same mapping as columns, so a component with too few rows repeats its
        // last one.
        const qint64 sampleRow = (qint64(imageY0_) + py) / dy_ - y0_;
        const OPJ_INT32 *row =
            data_ + qint64(std::clamp<qint64>(sampleRow, 0, height_ - 1)) * width_;
        const qint16 *table = table_.data();
        if (columns_.empty()) {
            for (int px = 0; px < width; ++px)
                out[px] = T(table[level(row[px])]);
        } else {
            const int *columns = columns_.data();
            for (int px = 0; px < width; ++px)
                out[px] = T(table[level(row[columns[px]])]);
        }
    }

private:
    // Clamping before the subtraction keeps the result within the table, whatever the decoder
    // delivers.
    quint32 level(OPJ_INT32 value) const {
        return quint32(std::clamp(value, low_, high_) - low_) >> shift_;
    }

    const OPJ_INT32 *data_;
    int width_;
    int height_;
    quint32 dy_;
    quint32 y0_;
    quint32 imageY0_;
    OPJ_INT32 low_ = 0;
    OPJ_INT32 high_ = 0;
    int shift_ = 0;
    std::vector<qint16> table_;
    std::vector<int> columns_;
};

// The limits protect Plane's arithmetic: dx and dy are divisors, and a precision of 32 would push
// the unsigned upper limit out of OPJ_INT32.
bool isUsable(const opj_image_comp_t &component) {
    return component.data && component.w > 0 && component.h > 0 && component.dx > 0 &&
           component.dy > 0 && component.prec >= 1 && component.prec <= 31 &&
           component.w <= quint32(std::numeric_limits<int>::max()) &&
           component.h <= quint32(std::numeric_limits<int>::max());
}

bool isSubsampled(const opj_image_comp_t &component) {
    return component.dx > 1 || component.dy > 1;
}

struct Layout {
    ColourModel model = ColourModel::Grey;
    QList<int> colour; // component indices, in channel order
    int alpha = -1;
    bool premultiplied = false;
};

// OpenJPEG marks a component with the type its channel definition gives: 1 opacity, 2
// premultiplied opacity, 65535 of no kind, 0 colour.
bool isOpacity(const opj_image_comp_t &component) {
    return component.alpha == 1 || component.alpha == 2;
}

// Alpha is settled before the colours, since the colour list leaves out the alpha index. The steps
// run from the most explicit evidence to a guess by component count, each only while no alpha is
// known.
Layout chooseLayout(const opj_image_t &image, const Jp2ChannelDefinition &channels) {
    Layout layout;
    const int count = int(image.numcomps);
    // A definition without an opacity of the whole picture leaves it opaque: an opacity that
    // belongs to one colour is not the picture's.
    const bool mayHaveOpacity = !channels.present || channels.opacity != 0;
    // The first opacity component wins. Later ones do not become colours either, because their
    // type is not 0.
    for (int i = 0; i < count && mayHaveOpacity; ++i) {
        if (isOpacity(image.comps[i]) && layout.alpha < 0) {
            layout.alpha = i;
            layout.premultiplied = image.comps[i].alpha == 2;
        }
    }
    // OpenJPEG moves the colours a definition reorders to the front, but an opacity channel
    // stored ahead of a colour it swaps with loses its type on the way (2.5.0): it then stands
    // right after the colours.
    if (layout.alpha < 0 && channels.opacity != 0 && channels.colours > 0 &&
        int(channels.colours) < count) {
        layout.alpha = int(channels.colours);
        layout.premultiplied = channels.opacity == 2;
    }
    // Without a channel definition, a 2nd component beside grey and a 4th beside colour are
    // alpha; CMYK has four colour components.
    if (layout.alpha < 0 && !channels.present && image.color_space != OPJ_CLRSPC_CMYK) {
        // Four untyped RGB components thus become colours 0, 1, 2 and alpha 3.
        if (count == 2)
            layout.alpha = 1;
        else if (count >= 4)
            layout.alpha = 3;
    }
    for (int i = 0; i < count; ++i) {
        if (i != layout.alpha && image.comps[i].alpha == 0)
            layout.colour.append(i);
    }

    const qsizetype colours = layout.colour.size();
    // Order matters here: CMYK with fewer than four colours falls through to grey or RGB, and two
    // colours count as grey, so the model never needs more planes than exist unless there is no
    // colour at all.
    if (image.color_space == OPJ_CLRSPC_CMYK && colours >= 4)
        layout.model = ColourModel::Cmyk;
    else if (image.color_space == OPJ_CLRSPC_GRAY || colours < 3)
        layout.model = ColourModel::Grey;
    else if (image.color_space == OPJ_CLRSPC_SYCC || image.color_space == OPJ_CLRSPC_EYCC)
        layout.model = ColourModel::Ycc;
    else if (image.color_space == OPJ_CLRSPC_UNSPECIFIED && count == 3 &&
             isSubsampled(image.comps[1]))
        layout.model = ColourModel::Ycc;
    else
        layout.model = ColourModel::Rgb;

    const qsizetype used = layout.model == ColourModel::Grey   ? 1
                           : layout.model == ColourModel::Cmyk ? 4
                                                               : 3;
    // Surplus colours are dropped. Taking the minimum keeps an empty list empty, which the caller
    // rejects; growing it would invent component 0.
    layout.colour.resize(std::min(used, colours));
    return layout;
}

inline uchar clampToByte(int value) {
    return uchar(std::clamp(value, 0, 255));
}

// Holds a reference to the layout and a raw pointer into the output, so both must outlive it.
// Planes stand in channel order with alpha last, and convertRows() relies on that order.
class Converter {
public:
    Converter(const opj_image_t &image, const Layout &layout, QImage &out)
        : layout_(layout), bits_(out.bits()), bytesPerLine_(out.bytesPerLine()),
          width_(out.width()) {
        for (int c = 0; c < layout.colour.size(); ++c) {
            const bool chroma = layout.model == ColourModel::Ycc && c > 0;
            planes_.emplace_back(image.comps[layout.colour[c]], image, width_, chroma);
        }
        if (layout.alpha >= 0)
            planes_.emplace_back(image.comps[layout.alpha], image, width_, false);
    }

    // The row buffers belong to the call, so calls on separate row ranges share nothing they
    // write.
    void convertRows(int firstRow, int endRow) const {
        std::vector<std::vector<uchar>> levels(planes_.size(), std::vector<uchar>(width_));
        std::vector<std::vector<qint16>> chroma(2, std::vector<qint16>(width_));
        const bool hasAlpha = layout_.alpha >= 0;
        const size_t alphaPlane = planes_.size() - 1;
        for (int py = firstRow; py < endRow; ++py) {
            uchar *line = bits_ + py * bytesPerLine_;
            // Only this case has one byte a pixel, so the levels go straight into the line; every
            // other case writes QRgb values.
            if (layout_.model == ColourModel::Grey && !hasAlpha) {
                planes_[0].fillRow(py, line, width_);
                continue;
            }
            for (size_t p = 0; p < planes_.size(); ++p) {
                if (layout_.model == ColourModel::Ycc && (p == 1 || p == 2))
                    planes_[p].fillRow(py, chroma[p - 1].data(), width_);
                else
                    planes_[p].fillRow(py, levels[p].data(), width_);
            }
            const uchar *alpha = hasAlpha ? levels[alphaPlane].data() : nullptr;
            auto *pixels = reinterpret_cast<QRgb *>(line);
            switch (layout_.model) {
            case ColourModel::Grey:
                packRgb(pixels, levels[0].data(), levels[0].data(), levels[0].data(), alpha);
                break;
            case ColourModel::Rgb:
                packRgb(pixels, levels[0].data(), levels[1].data(), levels[2].data(), alpha);
                break;
            case ColourModel::Ycc:
                packYcc(pixels, levels[0].data(), chroma[0].data(), chroma[1].data(), alpha);
                break;
            case ColourModel::Cmyk:
                packCmyk(pixels, levels[0].data(), levels[1].data(), levels[2].data(),
                         levels[3].data(), alpha);
                break;
            }
        }
    }

private:
    void pack(QRgb *out, int px, int r, int g, int b, const uchar *alpha) const {
        if (!alpha) {
            out[px] = qRgb(r, g, b);
            return;
        }
        const int a = alpha[px];
        // A premultiplied colour may not exceed its alpha, but separately decoded planes can break
        // that: red 200 with alpha 128 is stored as 128.
        if (layout_.premultiplied)
            out[px] = qRgba(std::min(r, a), std::min(g, a), std::min(b, a), a);
        else
            out[px] = qRgba(r, g, b, a);
    }

    void packRgb(QRgb *out, const uchar *r, const uchar *g, const uchar *b,
                 const uchar *alpha) const {
        if (!alpha) {
            for (int px = 0; px < width_; ++px)
                out[px] = 0xff000000u | uint(r[px]) << 16 | uint(g[px]) << 8 | b[px];
            return;
        }
        for (int px = 0; px < width_; ++px)
            pack(out, px, r[px], g[px], b[px], alpha);
    }

    // Full-range YCbCr to RGB in 16.16 fixed point, with the chroma already centred on zero.
    void packYcc(QRgb *out, const uchar *y, const qint16 *cb, const qint16 *cr,
                 const uchar *alpha) const {
        for (int px = 0; px < width_; ++px) {
            // Adding 32768, half of 65536, rounds the shift. For cr = 100 the term is 140, so y =
            // 200 gives 340, which is clamped to 255.
            const int r = y[px] + ((91881 * cr[px] + 32768) >> 16);
            const int g = y[px] - ((22554 * cb[px] + 46802 * cr[px] + 32768) >> 16);
            const int b = y[px] + ((116130 * cb[px] + 32768) >> 16);
            pack(out, px, clampToByte(r), clampToByte(g), clampToByte(b), alpha);
        }
    }

    void packCmyk(QRgb *out, const uchar *c, const uchar *m, const uchar *y, const uchar *k,
                  const uchar *alpha) const {
        for (int px = 0; px < width_; ++px) {
            // Levels are ink amounts, so 255 is full ink. With c = 51 and k = 55, white is 200 and
            // red becomes 204 * 200 / 255 = 160.
            const int white = 255 - k[px];
            pack(out, px, (255 - c[px]) * white / 255, (255 - m[px]) * white / 255,
                 (255 - y[px]) * white / 255, alpha);
        }
    }

    const Layout &layout_;
    // Taken once: QImage::scanLine() detaches, which is not safe from several threads.
    uchar *bits_;
    qsizetype bytesPerLine_;
    int width_;
    std::vector<Plane> planes_;
};

// Below this many pixels a single thread converts faster than a split costs.
constexpr qint64 parallelThreshold = 1 << 18;
constexpr int rowsPerTask = 64;

} // namespace

QImage convertJp2Image(const opj_image_t &image, const Jp2ChannelDefinition &channels) {
    // The area test comes before the subtractions below, which are unsigned and would wrap.
    if (image.x1 <= image.x0 || image.y1 <= image.y0 || image.numcomps == 0 || !image.comps)
        return {};
    const quint32 width = image.x1 - image.x0;
    const quint32 height = image.y1 - image.y0;
    if (width > quint32(std::numeric_limits<int>::max()) ||
        height > quint32(std::numeric_limits<int>::max()))
        return {};
    for (quint32 i = 0; i < image.numcomps; ++i) {
        if (!isUsable(image.comps[i]))
            return {};
    }

    const Layout layout = chooseLayout(image, channels);
    if (layout.colour.isEmpty())
        return {};
    // The format must agree with what convertRows() writes: one byte a pixel only for grey without
    // alpha, four otherwise.
    QImage::Format format = QImage::Format_RGB32;
    if (layout.alpha >= 0)
        format = layout.premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
    else if (layout.model == ColourModel::Grey)
        format = QImage::Format_Grayscale8;
    QImage out(int(width), int(height), format);
    if (out.isNull())
        return {};

    // Construction takes the pixel pointer on this thread, before any work is split.
    const Converter converter(image, layout, out);
    if (qint64(width) * height < parallelThreshold) {
        converter.convertRows(0, out.height());
        return out;
    }
    // Rounds up so that the last band may be short: 1000 rows make 16 tasks, the last covering
    // rows 960 to 999.
    const int tasks = (out.height() + rowsPerTask - 1) / rowsPerTask;
    runInParallel(tasks, usableCores(), [&](int task) {
        const int first = task * rowsPerTask;
        converter.convertRows(first, std::min(first + rowsPerTask, out.height()));
    });
    return out;
}
