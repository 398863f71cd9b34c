// Writes the test corpus's files of our own: the JPEG 2000 files, codestreams encoded by
// OpenJPEG from pictures drawn here and wrapped in JP2 boxes written here, so that every
// feature a reader meets (the precisions, signed samples, subsampling and odd origins,
// palettes, tiles, the five progression orders, ICC profiles, channel definitions, more than
// four components) and the usual damage (truncation, sizes that lie) come in files the project
// may give away; and a BMP with a version 5 header and an embedded ICC profile of our own.
//
//   make-corpus CORPUS_DIR   writes CORPUS_DIR/valid/jp2/*.jp2, CORPUS_DIR/broken/jp2/*.jp2
//                            and CORPUS_DIR/valid/bmp/rgb24-v5-embedded-profile.bmp (from the
//                            pixels of the public-domain valid/bmp/rgb24.bmp)
//
// The output is the same at every run with the same OpenJPEG; make-corpus.sh builds and runs
// it.
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes &to, const Bytes &bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}
void put8(Bytes &to, unsigned value) {
    to.push_back(uint8_t(value));
}
void put16(Bytes &to, unsigned value) {
    put8(to, value >> 8);
    put8(to, value);
}
void put32(Bytes &to, uint32_t value) {
    put16(to, value >> 16);
    put16(to, value & 0xFFFF);
}
void putText(Bytes &to, const std::string &text) {
    to.insert(to.end(), text.begin(), text.end());
}
void set32(Bytes &bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (24 - 8 * i));
}

// ---- The pictures ----------------------------------------------------------------------------

// Channel values from 0 to 1 at a point of the picture (u, v from 0 to 1): a smooth colour
// field, a checkerboard of hard edges and a disc, so that both the wavelet's smooth and its
// sharp cases are in every file.
struct Colour {
    double r, g, b;
};

Colour scene(double u, double v) {
    const double pi = 3.14159265358979;
    Colour c{0.5 + 0.45 * std::sin(2 * pi * (1.3 * u + 0.4 * v)), 0.15 + 0.8 * v,
             0.5 + 0.45 * std::cos(2 * pi * (0.7 * u - 1.1 * v))};
    const bool dark = (int(u * 8) + int(v * 6)) % 2 == 0;
    if (u > 0.55 && v > 0.5 && dark)
        c = {c.r * 0.3, c.g * 0.3, c.b * 0.3};
    const double du = u - 0.3, dv = v - 0.35;
    if (du * du + dv * dv < 0.04)
        c = {0.95, 0.85, 0.1};
    return c;
}

double luma(const Colour &c) {
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}

// Opacity: opaque in the middle, fading to clear at the edges.
double opacity(double u, double v) {
    const double d = std::max(std::abs(u - 0.5), std::abs(v - 0.5)) * 2;
    return std::clamp(1.4 - 1.4 * d, 0.0, 1.0);
}

// A channel of the picture on the reference grid: what a component of it samples.
using Channel = std::function<double(double u, double v)>;

Channel red() {
    return [](double u, double v) { return scene(u, v).r; };
}
Channel green() {
    return [](double u, double v) { return scene(u, v).g; };
}
Channel blue() {
    return [](double u, double v) { return scene(u, v).b; };
}
Channel grey() {
    return [](double u, double v) { return luma(scene(u, v)); };
}
Channel alpha() {
    return opacity;
}
// Full-range YCbCr (the JP2 sYCC space), chroma centred on 0.5.
Channel cb() {
    return [](double u, double v) {
        const Colour c = scene(u, v);
        return 0.5 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b;
    };
}
Channel cr() {
    return [](double u, double v) {
        const Colour c = scene(u, v);
        return 0.5 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b;
    };
}
// CMYK without black generation beyond the common part.
Channel cmyk(int which) {
    return [which](double u, double v) {
        const Colour c = scene(u, v);
        const double k = 1 - std::max({c.r, c.g, c.b});
        if (which == 3)
            return k;
        const double x = which == 0 ? c.r : which == 1 ? c.g : c.b;
        return k >= 1 ? 0.0 : (1 - x - k) / (1 - k);
    };
}
// A band pattern for components that carry no colour (an extra channel).
Channel bands() {
    return [](double u, double) { return int(u * 5) / 4.0; };
}

struct ComponentSpec {
    Channel channel;
    int precision = 8;
    bool sgnd = false;
    int dx = 1, dy = 1;
};

struct Geometry {
    uint32_t width, height; // of the image area
    uint32_t x0 = 0, y0 = 0;
};

struct Coding {
    OPJ_PROG_ORDER order = OPJ_LRCP;
    int resolutions = 6;
    std::vector<float> rates{}; // compression ratios per layer; empty: one lossless layer
    bool irreversible = false;
    bool mct = false;
    int tileWidth = 0, tileHeight = 0, tileX0 = 0, tileY0 = 0;
    bool precincts = false;
    bool sop = false, eph = false;
    std::string comment{};
};

uint32_t ceilDiv(uint32_t a, uint32_t b) {
    return (a + b - 1) / b;
}

class MemoryStream {
public:
    Bytes bytes;
    size_t pos = 0;

    static OPJ_SIZE_T write(void *buffer, OPJ_SIZE_T count, void *user) {
        auto *self = static_cast<MemoryStream *>(user);
        if (self->bytes.size() < self->pos + count)
            self->bytes.resize(self->pos + count);
        std::memcpy(self->bytes.data() + self->pos, buffer, count);
        self->pos += count;
        return count;
    }
    static OPJ_OFF_T skip(OPJ_OFF_T count, void *user) {
        auto *self = static_cast<MemoryStream *>(user);
        self->pos += size_t(count);
        if (self->bytes.size() < self->pos)
            self->bytes.resize(self->pos);
        return count;
    }
    static OPJ_BOOL seek(OPJ_OFF_T to, void *user) {
        auto *self = static_cast<MemoryStream *>(user);
        self->pos = size_t(to);
        if (self->bytes.size() < self->pos)
            self->bytes.resize(self->pos);
        return OPJ_TRUE;
    }
};

void quiet(const char *, void *) {}
void loud(const char *message, void *) {
    std::fprintf(stderr, "openjpeg: %s", message);
}

// The codestream of the picture: each component samples its channel at the centres of its
// cells on the reference grid, quantised to its precision (signed ones centred on zero).
Bytes encode(const Geometry &g, const std::vector<ComponentSpec> &specs, const Coding &coding) {
    std::vector<opj_image_cmptparm_t> parameters(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        opj_image_cmptparm_t &p = parameters[i];
        std::memset(&p, 0, sizeof p);
        p.dx = OPJ_UINT32(specs[i].dx);
        p.dy = OPJ_UINT32(specs[i].dy);
        p.x0 = ceilDiv(g.x0, p.dx);
        p.y0 = ceilDiv(g.y0, p.dy);
        p.w = ceilDiv(g.x0 + g.width, p.dx) - p.x0;
        p.h = ceilDiv(g.y0 + g.height, p.dy) - p.y0;
        p.prec = OPJ_UINT32(specs[i].precision);
        p.sgnd = specs[i].sgnd;
    }
    opj_image_t *image =
        opj_image_create(OPJ_UINT32(specs.size()), parameters.data(), OPJ_CLRSPC_UNSPECIFIED);
    if (!image)
        throw std::runtime_error("opj_image_create failed");
    image->x0 = g.x0;
    image->y0 = g.y0;
    image->x1 = g.x0 + g.width;
    image->y1 = g.y0 + g.height;
    for (size_t i = 0; i < specs.size(); ++i) {
        opj_image_comp_t &c = image->comps[i];
        const double top = double((int64_t(1) << c.prec) - 1);
        const int64_t offset = c.sgnd ? int64_t(1) << (c.prec - 1) : 0;
        for (uint32_t y = 0; y < c.h; ++y) {
            for (uint32_t x = 0; x < c.w; ++x) {
                const double gx = (double(c.x0 + x) + 0.5) * c.dx - g.x0;
                const double gy = (double(c.y0 + y) + 0.5) * c.dy - g.y0;
                const double value =
                    std::clamp(specs[i].channel(std::clamp(gx / g.width, 0.0, 1.0),
                                                std::clamp(gy / g.height, 0.0, 1.0)),
                               0.0, 1.0);
                c.data[y * c.w + x] = OPJ_INT32(std::llround(value * top) - offset);
            }
        }
    }

    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.prog_order = coding.order;
    p.numresolution = coding.resolutions;
    p.irreversible = coding.irreversible;
    p.tcp_mct = coding.mct ? 1 : 0;
    if (coding.rates.empty()) {
        p.tcp_numlayers = 1;
        p.tcp_rates[0] = 0;
    } else {
        p.tcp_numlayers = int(coding.rates.size());
        for (size_t i = 0; i < coding.rates.size(); ++i)
            p.tcp_rates[i] = coding.rates[i];
    }
    p.cp_disto_alloc = 1;
    if (coding.tileWidth) {
        p.tile_size_on = OPJ_TRUE;
        p.cp_tdx = coding.tileWidth;
        p.cp_tdy = coding.tileHeight;
        p.cp_tx0 = coding.tileX0;
        p.cp_ty0 = coding.tileY0;
    }
    if (coding.precincts) {
        p.csty |= 0x01;
        p.res_spec = 2;
        p.prcw_init[0] = p.prch_init[0] = 64;
        p.prcw_init[1] = p.prch_init[1] = 32;
    }
    if (coding.sop)
        p.csty |= 0x02;
    if (coding.eph)
        p.csty |= 0x04;
    std::string comment = coding.comment;
    if (!comment.empty())
        p.cp_comment = comment.data();

    opj_codec_t *codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_set_error_handler(codec, loud, nullptr);
    MemoryStream memory;
    opj_stream_t *stream = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_user_data(stream, &memory, nullptr);
    opj_stream_set_write_function(stream, MemoryStream::write);
    opj_stream_set_skip_function(stream, MemoryStream::skip);
    opj_stream_set_seek_function(stream, MemoryStream::seek);
    const bool ok = opj_setup_encoder(codec, &p, image) &&
                    opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok)
        throw std::runtime_error("encoding failed");
    return memory.bytes;
}

// ---- JP2 boxes -------------------------------------------------------------------------------

Bytes box(const char *type, const Bytes &content) {
    Bytes out;
    put32(out, uint32_t(8 + content.size()));
    putText(out, type);
    append(out, content);
    return out;
}

Bytes signature() {
    return {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
}

Bytes fileType() {
    Bytes c;
    putText(c, "jp2 ");
    put32(c, 0);
    putText(c, "jp2 ");
    return box("ftyp", c);
}

// bpc 255 defers to a bits-per-component box.
Bytes imageHeader(uint32_t width, uint32_t height, unsigned components, unsigned bpc) {
    Bytes c;
    put32(c, height);
    put32(c, width);
    put16(c, components);
    put8(c, bpc);
    put8(c, 7); // compression type: JPEG 2000
    put8(c, 0); // colour space known
    put8(c, 0); // no intellectual property
    return box("ihdr", c);
}

unsigned depthByte(const ComponentSpec &spec) {
    return unsigned(spec.precision - 1) | (spec.sgnd ? 0x80 : 0);
}

// ihdr's one depth where all components share it, else a bpcc box.
Bytes depthBoxes(uint32_t width, uint32_t height, const std::vector<ComponentSpec> &specs) {
    bool same = true;
    for (const ComponentSpec &spec : specs)
        same = same && depthByte(spec) == depthByte(specs[0]);
    if (same)
        return imageHeader(width, height, unsigned(specs.size()), depthByte(specs[0]));
    Bytes out = imageHeader(width, height, unsigned(specs.size()), 255);
    Bytes c;
    for (const ComponentSpec &spec : specs)
        put8(c, depthByte(spec));
    append(out, box("bpcc", c));
    return out;
}

enum Enumerated : uint32_t { Srgb = 16, Greyscale = 17, Sycc = 18, Cmyk = 12, Esrgb = 20 };

Bytes enumeratedColour(uint32_t space, unsigned precedence = 0) {
    Bytes c;
    put8(c, 1);
    put8(c, precedence);
    put8(c, 0);
    put32(c, space);
    return box("colr", c);
}

Bytes iccColour(const Bytes &profile, unsigned precedence = 0) {
    Bytes c;
    put8(c, 2);
    put8(c, precedence);
    put8(c, 1);
    append(c, profile);
    return box("colr", c);
}

struct Definition {
    unsigned channel, type, association;
};
// Channel types: 0 colour, 1 opacity, 2 premultiplied opacity, 65535 unspecified.
Bytes channelDefinition(const std::vector<Definition> &definitions) {
    Bytes c;
    put16(c, unsigned(definitions.size()));
    for (const Definition &d : definitions) {
        put16(c, d.channel);
        put16(c, d.type);
        put16(c, d.association);
    }
    return box("cdef", c);
}

// Capture and display resolution, both at 300 per inch (11811 per metre).
Bytes resolution() {
    Bytes inner;
    for (const char *type : {"resc", "resd"}) {
        Bytes c;
        put16(c, 11811);
        put16(c, 1);
        put16(c, 11811);
        put16(c, 1);
        put8(c, 0);
        put8(c, 0);
        append(inner, box(type, c));
    }
    return box("res ", inner);
}

Bytes xml(const std::string &text) {
    Bytes c;
    putText(c, text);
    return box("xml ", c);
}

// A reader-requirements box: standard features 5 (full JP2 compatibility) and 45 (ICC).
Bytes readerRequirements() {
    Bytes c;
    put8(c, 1); // mask length
    put8(c, 0x80);
    put8(c, 0x40);
    put16(c, 2);
    put16(c, 5);
    put8(c, 0x80);
    put16(c, 45);
    put8(c, 0x40);
    put16(c, 0);
    return box("rreq", c);
}

Bytes jp2(const Bytes &before, const Bytes &header, const Bytes &codestream,
          const Bytes &after = {}) {
    Bytes out = signature();
    append(out, fileType());
    append(out, before);
    append(out, box("jp2h", header));
    append(out, box("jp2c", codestream));
    append(out, after);
    return out;
}

// ---- ICC profiles ----------------------------------------------------------------------------

void putS15Fixed16(Bytes &to, double value) {
    put32(to, uint32_t(int32_t(std::lround(value * 65536))));
}

Bytes xyzTag(double x, double y, double z) {
    Bytes t;
    putText(t, "XYZ ");
    put32(t, 0);
    putS15Fixed16(t, x);
    putS15Fixed16(t, y);
    putS15Fixed16(t, z);
    return t;
}

Bytes gammaCurve(double gamma) {
    Bytes t;
    putText(t, "curv");
    put32(t, 0);
    put32(t, 1);
    put16(t, unsigned(std::lround(gamma * 256)));
    return t;
}

// The sRGB transfer function as a 1024-entry table.
Bytes srgbCurve() {
    Bytes t;
    putText(t, "curv");
    put32(t, 0);
    const int entries = 1024;
    put32(t, entries);
    for (int i = 0; i < entries; ++i) {
        const double v = double(i) / (entries - 1);
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        put16(t, unsigned(std::lround(linear * 65535)));
    }
    return t;
}

Bytes textDescription(const std::string &text) {
    Bytes t;
    putText(t, "desc");
    put32(t, 0);
    put32(t, uint32_t(text.size() + 1));
    putText(t, text);
    put8(t, 0);
    put32(t, 0); // Unicode language
    put32(t, 0); // Unicode count
    put16(t, 0); // ScriptCode code
    put8(t, 0);  // ScriptCode count
    t.insert(t.end(), 67, 0);
    return t;
}

Bytes textTag(const std::string &text) {
    Bytes t;
    putText(t, "text");
    put32(t, 0);
    putText(t, text);
    put8(t, 0);
    return t;
}

struct Tag {
    const char *signature;
    Bytes data;
};

// An ICC version 2.1 profile of the kind JP2 allows: a three-component matrix profile or a
// monochrome one, with the D50 illuminant.
Bytes iccProfile(const char *profileClass, const char *colourSpace, const std::vector<Tag> &tags) {
    Bytes header;
    put32(header, 0); // size, set below
    put32(header, 0); // preferred CMM
    put32(header, 0x02100000);
    putText(header, profileClass);
    putText(header, colourSpace);
    putText(header, "XYZ ");
    for (unsigned part : {2026u, 1u, 1u, 0u, 0u, 0u})
        put16(header, part);
    putText(header, "acsp");
    header.resize(64, 0); // platform, flags, manufacturer, model, attributes
    put32(header, 0);     // perceptual intent
    putS15Fixed16(header, 0.9642);
    putS15Fixed16(header, 1.0);
    putS15Fixed16(header, 0.8249);
    header.resize(128, 0);

    Bytes table;
    put32(table, uint32_t(tags.size()));
    Bytes data;
    const size_t dataStart = 128 + 4 + 12 * tags.size();
    for (const Tag &tag : tags) {
        while (data.size() % 4)
            data.push_back(0);
        putText(table, tag.signature);
        put32(table, uint32_t(dataStart + data.size()));
        put32(table, uint32_t(tag.data.size()));
        append(data, tag.data);
    }
    Bytes profile = header;
    append(profile, table);
    append(profile, data);
    while (profile.size() % 4)
        profile.push_back(0);
    set32(profile, 0, uint32_t(profile.size()));
    return profile;
}

const char *copyright = "Made for the image viewer's tests; MIT licence";

// Adobe RGB (1998)-like primaries, adapted to D50, with gamma 2.2: far enough from sRGB that a
// reader that ignores the profile shows other colours.
Bytes wideRgbProfile(const char *profileClass) {
    return iccProfile(profileClass, "RGB ",
                      {{"desc", textDescription("Wide RGB, gamma 2.2")},
                       {"cprt", textTag(copyright)},
                       {"wtpt", xyzTag(0.9642, 1.0, 0.8249)},
                       {"rXYZ", xyzTag(0.6097, 0.3111, 0.0195)},
                       {"gXYZ", xyzTag(0.2053, 0.6257, 0.0609)},
                       {"bXYZ", xyzTag(0.1492, 0.0632, 0.7446)},
                       {"rTRC", gammaCurve(2.2)},
                       {"gTRC", gammaCurve(2.2)},
                       {"bTRC", gammaCurve(2.2)}});
}

Bytes greyProfile() {
    return iccProfile("scnr", "GRAY",
                      {{"desc", textDescription("Grey, sRGB tone curve")},
                       {"cprt", textTag(copyright)},
                       {"wtpt", xyzTag(0.9642, 1.0, 0.8249)},
                       {"kTRC", srgbCurve()}});
}

// ---- The files -------------------------------------------------------------------------------

std::vector<ComponentSpec> rgb(int precision = 8, bool sgnd = false) {
    return {{red(), precision, sgnd}, {green(), precision, sgnd}, {blue(), precision, sgnd}};
}

Bytes srgbHeader(const Geometry &g, const std::vector<ComponentSpec> &specs) {
    Bytes h = depthBoxes(g.width, g.height, specs);
    append(h, enumeratedColour(Srgb));
    return h;
}

Bytes greyHeader(const Geometry &g, const std::vector<ComponentSpec> &specs) {
    Bytes h = depthBoxes(g.width, g.height, specs);
    append(h, enumeratedColour(Greyscale));
    return h;
}

// A one-component index picture for a palette: the picture quantised to the palette below.
Channel paletteIndex(int entries) {
    return [entries](double u, double v) {
        const Colour c = scene(u, v);
        // 4 x 8 x 8 levels of red, green and blue for 256 entries, fewer for smaller palettes.
        if (entries == 256) {
            const int r = std::min(3, int(c.r * 4)), g = std::min(7, int(c.g * 8)),
                      b = std::min(7, int(c.b * 8));
            return double(r * 64 + g * 8 + b) / 255;
        }
        return double(std::min(entries - 1, int(luma(c) * entries))) / (entries - 1);
    };
}

Bytes palette256() {
    Bytes c;
    put16(c, 256);
    put8(c, 3);
    for (int i = 0; i < 3; ++i)
        put8(c, 7); // 8-bit unsigned entries
    for (int i = 0; i < 256; ++i) {
        const int r = i / 64, g = (i / 8) % 8, b = i % 8;
        put8(c, unsigned((r * 2 + 1) * 255 / 8));
        put8(c, unsigned((g * 2 + 1) * 255 / 16));
        put8(c, unsigned((b * 2 + 1) * 255 / 16));
    }
    return box("pclr", c);
}

// 16 entries of 12-bit colour and an 8-bit opacity column, clear to opaque over the darkest
// entries: palettes need not be 8 bits wide.
Bytes palette16WithOpacity() {
    Bytes c;
    put16(c, 16);
    put8(c, 4);
    for (unsigned depth : {11u, 11u, 11u, 7u})
        put8(c, depth);
    for (int i = 0; i < 16; ++i) {
        const double t = i / 15.0;
        put16(c, unsigned(std::lround(4095 * t)));
        put16(c, unsigned(std::lround(4095 * (1 - t))));
        put16(c, unsigned(std::lround(4095 * (0.5 + 0.5 * std::sin(6.28 * t)))));
        put8(c, unsigned(std::min(255, i * 64)));
    }
    return box("pclr", c);
}

Bytes componentMapping(unsigned columns) {
    Bytes c;
    for (unsigned i = 0; i < columns; ++i) {
        put16(c, 0); // component 0
        put8(c, 1);  // through the palette
        put8(c, i);  // this column
    }
    return box("cmap", c);
}

struct File {
    std::string name;
    Bytes bytes;
};

std::vector<File> validFiles() {
    std::vector<File> files;
    auto add = [&](const std::string &name, const Bytes &bytes) { files.push_back({name, bytes}); };

    {
        // 8-bit sRGB, lossless, with XML boxes before and after the codestream and a resolution
        // box in the header.
        const Geometry g{256, 192};
        const auto specs = rgb();
        Bytes header = srgbHeader(g, specs);
        append(header, resolution());
        add("rgb8-xml-resolution.jp2",
            jp2(xml("<?xml version=\"1.0\"?><picture>before the header</picture>"), header,
                encode(g, specs, {.mct = true}),
                xml("<?xml version=\"1.0\"?><picture>after the codestream</picture>")));
    }
    {
        // 8-bit greyscale, lossy in three quality layers, with precincts.
        const Geometry g{256, 192};
        const std::vector<ComponentSpec> specs{{grey()}};
        add("grey8-layers-precincts.jp2",
            jp2({}, greyHeader(g, specs),
                encode(g, specs, {.rates = {40, 10, 2}, .irreversible = true, .precincts = true})));
    }
    // The precisions: 1 bit, odd ones, 12 and 16 bits, grey and colour.
    for (int precision : {1, 4, 12, 16}) {
        const Geometry g{160, 120};
        const std::vector<ComponentSpec> specs{{grey(), precision}};
        add("grey" + std::to_string(precision) + ".jp2",
            jp2({}, greyHeader(g, specs), encode(g, specs, {})));
    }
    for (int precision : {5, 10, 16}) {
        const Geometry g{160, 120};
        const auto specs = rgb(precision);
        add("rgb" + std::to_string(precision) + ".jp2",
            jp2({}, srgbHeader(g, specs), encode(g, specs, {.mct = true})));
    }
    {
        // Components of different precisions: a bpcc box.
        const Geometry g{160, 120};
        const std::vector<ComponentSpec> specs{{red(), 5}, {green(), 6}, {blue(), 5}};
        add("rgb565-bpcc.jp2", jp2({}, srgbHeader(g, specs), encode(g, specs, {})));
    }
    // Signed samples.
    {
        const Geometry g{160, 120};
        const std::vector<ComponentSpec> specs{{grey(), 12, true}};
        add("grey12-signed.jp2", jp2({}, greyHeader(g, specs), encode(g, specs, {})));
    }
    {
        const Geometry g{160, 120};
        const auto specs = rgb(8, true);
        add("rgb8-signed.jp2", jp2({}, srgbHeader(g, specs), encode(g, specs, {})));
    }
    // Subsampled sYCC: 4:2:0 with a channel definition, 4:2:2 at an odd origin, and a bare
    // 4:2:0 codestream, whose colour space a reader has to infer.
    {
        const Geometry g{241, 181};
        const std::vector<ComponentSpec> specs{
            {grey()}, {cb(), 8, false, 2, 2}, {cr(), 8, false, 2, 2}};
        Bytes header = depthBoxes(g.width, g.height, specs);
        append(header, enumeratedColour(Sycc));
        append(header, channelDefinition({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}}));
        add("sycc420-cdef-layers.jp2",
            jp2({}, header, encode(g, specs, {.rates = {60, 20, 8, 3}, .irreversible = true})));
    }
    {
        // At an odd origin the first column has no chroma sample of its own: opj_decompress
        // gives it neutral chroma, a reader may take its neighbour's. The picture is wide
        // enough that either way the mean colour stays within a level.
        const Geometry g{401, 151, 3, 1};
        const std::vector<ComponentSpec> specs{
            {grey()}, {cb(), 8, false, 2, 1}, {cr(), 8, false, 2, 1}};
        Bytes header = depthBoxes(g.width, g.height, specs);
        append(header, enumeratedColour(Sycc));
        add("sycc422-odd-origin.jp2", jp2({}, header, encode(g, specs, {})));
    }
    {
        const Geometry g{200, 150};
        const std::vector<ComponentSpec> specs{
            {grey()}, {cb(), 8, false, 2, 2}, {cr(), 8, false, 2, 2}};
        add("sycc420-codestream.jp2", encode(g, specs, {.comment = "bare codestream"}));
    }
    {
        // Every component subsampled 2 x 2 at an odd origin: the picture is the image area of
        // the reference grid that the header declares, not the component grid.
        const Geometry g{161, 121, 1, 3};
        std::vector<ComponentSpec> specs = rgb();
        for (ComponentSpec &spec : specs)
            spec.dx = spec.dy = 2;
        add("rgb-all-subsampled.jp2", jp2({}, srgbHeader(g, specs), encode(g, specs, {})));
    }
    // Palettes.
    {
        const Geometry g{192, 144};
        const std::vector<ComponentSpec> specs{{paletteIndex(256)}};
        Bytes header = imageHeader(g.width, g.height, 1, 7);
        append(header, enumeratedColour(Srgb));
        append(header, palette256());
        append(header, componentMapping(3));
        add("palette256.jp2", jp2({}, header, encode(g, specs, {})));
    }
    {
        const Geometry g{192, 144};
        const std::vector<ComponentSpec> specs{{paletteIndex(16), 4}};
        Bytes header = imageHeader(g.width, g.height, 1, 3);
        append(header, enumeratedColour(Srgb));
        append(header, palette16WithOpacity());
        append(header, componentMapping(4));
        append(header, channelDefinition({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}}));
        add("palette16-12bit-opacity.jp2", jp2({}, header, encode(g, specs, {})));
    }
    // Tiles: partial tiles at every edge (the tile grid starts before the image area), and
    // many small tiles.
    {
        const Geometry g{300, 200, 37, 21};
        const auto specs = rgb();
        add("tiles-partial-edges.jp2", jp2({}, srgbHeader(g, specs),
                                           encode(g, specs,
                                                  {.resolutions = 4,
                                                   .mct = true,
                                                   .tileWidth = 128,
                                                   .tileHeight = 96,
                                                   .tileX0 = 5,
                                                   .tileY0 = 3})));
    }
    {
        const Geometry g{250, 170};
        const std::vector<ComponentSpec> specs{{grey()}};
        add("tiles-32x32-lossy.jp2", jp2({}, greyHeader(g, specs),
                                         encode(g, specs,
                                                {.resolutions = 3,
                                                 .rates = {20, 4},
                                                 .irreversible = true,
                                                 .tileWidth = 32,
                                                 .tileHeight = 32})));
    }
    // The five progression orders, each with layers, precincts, SOP and EPH markers.
    const std::vector<std::pair<const char *, OPJ_PROG_ORDER>> orders = {{"lrcp", OPJ_LRCP},
                                                                         {"rlcp", OPJ_RLCP},
                                                                         {"rpcl", OPJ_RPCL},
                                                                         {"pcrl", OPJ_PCRL},
                                                                         {"cprl", OPJ_CPRL}};
    for (const auto &[name, order] : orders) {
        const Geometry g{180, 140};
        const auto specs = rgb();
        add(std::string("progression-") + name + ".jp2", jp2({}, srgbHeader(g, specs),
                                                             encode(g, specs,
                                                                    {.order = order,
                                                                     .resolutions = 5,
                                                                     .rates = {30, 8, 1},
                                                                     .mct = true,
                                                                     .tileWidth = 96,
                                                                     .tileHeight = 96,
                                                                     .precincts = true,
                                                                     .sop = true,
                                                                     .eph = true})));
    }
    // ICC profiles: an input-class RGB profile beside an enumerated colour box of lower
    // precedence and a reader-requirements box; a display-class profile on 16-bit samples; a
    // monochrome profile with XML after the codestream.
    {
        const Geometry g{200, 150};
        const auto specs = rgb();
        Bytes header = depthBoxes(g.width, g.height, specs);
        append(header, iccColour(wideRgbProfile("scnr"), 1));
        append(header, enumeratedColour(Srgb, 0));
        add("rgb8-icc-input-two-colr.jp2",
            jp2(readerRequirements(), header, encode(g, specs, {.mct = true})));
    }
    {
        const Geometry g{200, 150};
        const auto specs = rgb(16);
        Bytes header = depthBoxes(g.width, g.height, specs);
        append(header, iccColour(wideRgbProfile("mntr")));
        add("rgb16-icc-display.jp2", jp2({}, header, encode(g, specs, {.mct = true})));
    }
    {
        const Geometry g{200, 150};
        const std::vector<ComponentSpec> specs{{grey()}};
        Bytes header = depthBoxes(g.width, g.height, specs);
        append(header, iccColour(greyProfile()));
        add("grey8-icc-xml-after.jp2",
            jp2({}, header, encode(g, specs, {}),
                xml("<?xml version=\"1.0\"?><note>after the codestream</note>")));
    }
    // Opacity: straight and premultiplied, grey and colour; colour components in another order
    // than their channels.
    {
        const Geometry g{128, 96};
        const std::vector<ComponentSpec> specs{{grey()}, {alpha()}};
        Bytes header = greyHeader(g, specs);
        append(header, channelDefinition({{0, 0, 1}, {1, 1, 0}}));
        add("grey-alpha.jp2", jp2({}, header, encode(g, specs, {})));
    }
    {
        const Geometry g{128, 96};
        // Premultiplied: the colour components hold colour times opacity.
        auto times = [](Channel c) {
            return [c](double u, double v) { return c(u, v) * opacity(u, v); };
        };
        const std::vector<ComponentSpec> specs{
            {times(red())}, {times(green())}, {times(blue())}, {alpha()}};
        Bytes header = srgbHeader(g, specs);
        append(header, channelDefinition({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 2, 0}}));
        add("rgba-premultiplied.jp2", jp2({}, header, encode(g, specs, {})));
    }
    {
        const Geometry g{128, 96};
        const std::vector<ComponentSpec> specs{{blue()}, {green()}, {red()}, {alpha()}};
        Bytes header = srgbHeader(g, specs);
        append(header, channelDefinition({{0, 0, 3}, {1, 0, 2}, {2, 0, 1}, {3, 1, 0}}));
        add("bgra-reordered.jp2", jp2({}, header, encode(g, specs, {})));
    }
    {
        // Five components: colour, opacity and one channel of no defined meaning.
        const Geometry g{128, 96};
        const std::vector<ComponentSpec> specs{{red()}, {green()}, {blue()}, {alpha()}, {bands()}};
        Bytes header = srgbHeader(g, specs);
        append(header,
               channelDefinition({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}, {4, 65535, 65535}}));
        add("five-components.jp2", jp2({}, header, encode(g, specs, {})));
    }
    {
        const Geometry g{128, 96};
        const std::vector<ComponentSpec> specs{{cmyk(0)}, {cmyk(1)}, {cmyk(2)}, {cmyk(3)}};
        Bytes header = depthBoxes(g.width, g.height, specs);
        append(header, enumeratedColour(Cmyk));
        add("cmyk.jp2", jp2({}, header, encode(g, specs, {})));
    }
    {
        // A larger lossy picture in six layers and 512 x 512 tiles, for the decode across
        // threads.
        const Geometry g{2400, 1600};
        const auto specs = rgb();
        add("large-lossy-tiled.jp2", jp2({}, srgbHeader(g, specs),
                                         encode(g, specs,
                                                {.rates = {400, 200, 100, 60, 40, 25},
                                                 .irreversible = true,
                                                 .mct = true,
                                                 .tileWidth = 512,
                                                 .tileHeight = 512})));
    }
    return files;
}

// The broken variants, made from valid pictures.
std::vector<File> brokenFiles() {
    std::vector<File> files;
    auto add = [&](const std::string &name, const Bytes &bytes) { files.push_back({name, bytes}); };
    const Geometry g{160, 120};
    const auto specs = rgb();
    const Bytes codestream = encode(g, specs, {.mct = true});
    const Bytes whole = jp2({}, srgbHeader(g, specs), codestream);

    add("truncated-in-header.jp2", Bytes(whole.begin(), whole.begin() + 60));
    add("truncated-in-main-header.jp2",
        Bytes(whole.begin(), whole.begin() + long(whole.size() - codestream.size() + 40)));
    add("truncated-half.jp2", Bytes(whole.begin(), whole.begin() + long(whole.size() / 2)));
    add("codestream-truncated-half.jp2",
        Bytes(codestream.begin(), codestream.begin() + long(codestream.size() / 2)));
    {
        // The header box says 60000 x 60000; the codestream holds 160 x 120.
        Bytes header = imageHeader(60000, 60000, 3, 7);
        append(header, enumeratedColour(Srgb));
        add("header-size-lies.jp2", jp2({}, header, codestream));
    }
    {
        // The header box counts five components; the codestream has three.
        Bytes header = imageHeader(g.width, g.height, 5, 7);
        append(header, enumeratedColour(Srgb));
        add("header-components-lie.jp2", jp2({}, header, codestream));
    }
    {
        // The codestream box claims far more bytes than the file holds.
        Bytes bytes = whole;
        set32(bytes, whole.size() - codestream.size() - 8, 0x7FFFFFF0);
        add("codestream-box-length-lies.jp2", bytes);
    }
    {
        // The header box's length runs past the end of the file.
        Bytes bytes = whole;
        set32(bytes, 12 + 20, 0x00FFFFFF);
        add("header-box-length-lies.jp2", bytes);
    }
    {
        // The SIZ marker's image size changed to 40000 x 40000 after encoding: the codestream
        // cannot fill it.
        Bytes bytes = codestream;
        set32(bytes, 8, 40000);
        set32(bytes, 12, 40000);
        set32(bytes, 24, 40000);
        set32(bytes, 28, 40000);
        add("codestream-size-lies.jp2", bytes);
    }
    {
        // A palette whose mapping names a component and a column that do not exist.
        const std::vector<ComponentSpec> index{{paletteIndex(256)}};
        Bytes header = imageHeader(g.width, g.height, 1, 7);
        append(header, enumeratedColour(Srgb));
        append(header, palette256());
        Bytes c;
        for (unsigned column : {0u, 1u, 9u}) {
            put16(c, column == 9 ? 4 : 0);
            put8(c, 1);
            put8(c, column);
        }
        append(header, box("cmap", c));
        add("palette-mapping-out-of-range.jp2", jp2({}, header, encode(g, index, {})));
    }
    {
        // An ICC profile box whose profile claims more bytes than the box holds.
        Bytes profile = wideRgbProfile("mntr");
        set32(profile, 0, 0x00100000);
        Bytes header = depthBoxes(g.width, g.height, specs);
        append(header, iccColour(profile));
        add("icc-length-lies.jp2", jp2({}, header, codestream));
    }
    {
        // A tile-part whose length runs past the end of the codestream.
        Bytes bytes = codestream;
        for (size_t i = 0; i + 10 < bytes.size(); ++i) {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0x90) { // SOT
                set32(bytes, i + 6, 0x00FFFFFF);
                break;
            }
        }
        add("tile-part-length-lies.jp2", jp2({}, srgbHeader(g, specs), bytes));
    }
    return files;
}

// ---- The BMP ---------------------------------------------------------------------------------

void putLittle16(Bytes &to, unsigned value) {
    put8(to, value);
    put8(to, value >> 8);
}
void putLittle32(Bytes &to, uint32_t value) {
    putLittle16(to, value & 0xFFFF);
    putLittle16(to, value >> 16);
}
uint32_t little32(const Bytes &bytes, size_t at) {
    return uint32_t(bytes.at(at)) | uint32_t(bytes.at(at + 1)) << 8 |
           uint32_t(bytes.at(at + 2)) << 16 | uint32_t(bytes.at(at + 3)) << 24;
}

// The 24-bit rows of a plain BMP again, behind a 124-byte version 5 header whose colour space
// is an embedded profile, stored after the pixels.
Bytes bmpWithEmbeddedProfile(const Bytes &plain, const Bytes &profile) {
    const uint32_t pixelsAt = little32(plain, 10);
    const uint32_t width = little32(plain, 18), height = little32(plain, 22);
    if (plain.size() < 54 || plain[0] != 'B' || plain[1] != 'M' || plain[28] != 24 ||
        little32(plain, 30) != 0)
        throw std::runtime_error("the source BMP is not an uncompressed 24-bit one");
    const Bytes pixels(plain.begin() + pixelsAt,
                       plain.begin() + pixelsAt + ((width * 3 + 3) & ~3u) * height);
    const uint32_t infoSize = 124;
    const uint32_t profileAt = infoSize + uint32_t(pixels.size()); // from the info header
    Bytes out;
    putText(out, "BM");
    putLittle32(out, uint32_t(14 + profileAt + profile.size()));
    putLittle32(out, 0);
    putLittle32(out, 14 + infoSize);
    putLittle32(out, infoSize);
    putLittle32(out, width);
    putLittle32(out, height);
    putLittle16(out, 1);
    putLittle16(out, 24);
    putLittle32(out, 0); // BI_RGB
    putLittle32(out, uint32_t(pixels.size()));
    putLittle32(out, 2835);
    putLittle32(out, 2835);
    putLittle32(out, 0);
    putLittle32(out, 0);
    for (int mask = 0; mask < 4; ++mask)
        putLittle32(out, 0);
    putLittle32(out, 0x4D424544);      // "MBED": PROFILE_EMBEDDED
    out.insert(out.end(), 36 + 12, 0); // end points and gammas, unused with a profile
    putLittle32(out, 4);               // LCS_GM_IMAGES
    putLittle32(out, profileAt);
    putLittle32(out, uint32_t(profile.size()));
    putLittle32(out, 0);
    append(out, pixels);
    append(out, profile);
    return out;
}

Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

void write(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string corpus = argv[1];
    try {
        // The valid JPEG 2000 files' paths go to standard output, for their reference rows.
        for (const File &file : validFiles()) {
            write(corpus + "/valid/jp2/" + file.name, file.bytes);
            std::printf("%s/valid/jp2/%s\n", corpus.c_str(), file.name.c_str());
        }
        for (const File &file : brokenFiles())
            write(corpus + "/broken/jp2/" + file.name, file.bytes);
        write(corpus + "/valid/bmp/rgb24-v5-embedded-profile.bmp",
              bmpWithEmbeddedProfile(readFile(corpus + "/valid/bmp/rgb24.bmp"),
                                     wideRgbProfile("mntr")));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
