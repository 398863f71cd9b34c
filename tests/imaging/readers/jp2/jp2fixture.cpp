/*
 * Turns a description of an image into an encoded JPEG 2000 byte array for the tests.
 * encodeFixture() derives each component's sample grid from the image area, fills the OpenJPEG
 * planes by calling the component's function for every sample, and runs the encoder with lossless
 * settings. The encoder hands its output to three stream callbacks, which share one MemorySink as
 * a growing file in memory. Image, codec and stream are held by owning pointers, so an early
 * return with an empty array releases them too.
 */
#include "jp2fixture.h"

#include <algorithm>
#include <memory>

namespace {

// The callbacks leave pos within data or at its end. It can lie before the end, since the encoder
// may seek back to fill in a length it learns later.
struct MemorySink {
    QByteArray data;
    qsizetype pos = 0;
};

// Overwrites from pos and grows the array only when the write passes its end: four bytes written
// at 10 in a 100-byte array leave it 100 bytes long.
OPJ_SIZE_T writeBytes(void *buffer, OPJ_SIZE_T count, void *userData) {
    auto *sink = static_cast<MemorySink *>(userData);
    const qsizetype end = sink->pos + qsizetype(count);
    if (end > sink->data.size())
        sink->data.resize(end);
    std::copy_n(static_cast<const char *>(buffer), count, sink->data.data() + sink->pos);
    sink->pos = end;
    return count;
}

OPJ_OFF_T skipBytes(OPJ_OFF_T count, void *userData) {
    auto *sink = static_cast<MemorySink *>(userData);
    sink->pos += qsizetype(count);
    if (sink->pos > sink->data.size())
        sink->data.resize(sink->pos, '\0');
    return count;
}

OPJ_BOOL seekTo(OPJ_OFF_T offset, void *userData) {
    auto *sink = static_cast<MemorySink *>(userData);
    sink->pos = qsizetype(offset);
    if (sink->pos > sink->data.size())
        sink->data.resize(sink->pos, '\0');
    return OPJ_TRUE;
}

void ignoreMessage(const char *, void *) {}

// Rounds up, for a not negative and b positive.
int ceilDiv(int a, int b) {
    return (a + b - 1) / b;
}

} // namespace

QByteArray encodeFixture(const FixtureImage &fixture) {
    const int count = int(fixture.components.size());
    std::vector<opj_image_cmptparm_t> parameters(count);
    int smallestSide = std::min(fixture.width, fixture.height);
    for (int i = 0; i < count; ++i) {
        const FixtureComponent &component = fixture.components[i];
        opj_image_cmptparm_t &p = parameters[i];
        p = {};
        p.dx = OPJ_UINT32(component.dx);
        p.dy = OPJ_UINT32(component.dy);
        // A component has samples only at multiples of its step, so both edges round up. With x0
        // 3, width 29 and dx 2 they are 2 and 16, giving 14 samples.
        p.x0 = OPJ_UINT32(ceilDiv(fixture.x0, component.dx));
        p.y0 = OPJ_UINT32(ceilDiv(fixture.y0, component.dy));
        p.w = OPJ_UINT32(ceilDiv(fixture.x0 + fixture.width, component.dx)) - p.x0;
        p.h = OPJ_UINT32(ceilDiv(fixture.y0 + fixture.height, component.dy)) - p.y0;
        p.prec = OPJ_UINT32(component.precision);
        p.sgnd = component.isSigned ? 1 : 0;
        smallestSide = std::min<int>(smallestSide, int(std::min(p.w, p.h)));
    }

    std::unique_ptr<opj_image_t, decltype(&opj_image_destroy)> image(
        opj_image_create(OPJ_UINT32(count), parameters.data(), fixture.colourSpace),
        opj_image_destroy);
    if (!image)
        return {};
    image->x0 = OPJ_UINT32(fixture.x0);
    image->y0 = OPJ_UINT32(fixture.y0);
    image->x1 = OPJ_UINT32(fixture.x0 + fixture.width);
    image->y1 = OPJ_UINT32(fixture.y0 + fixture.height);
    for (int i = 0; i < count; ++i) {
        opj_image_comp_t &component = image->comps[i];
        component.alpha = fixture.components[i].alpha ? 1 : 0;
        for (OPJ_UINT32 y = 0; y < component.h; ++y) {
            for (OPJ_UINT32 x = 0; x < component.w; ++x)
                component.data[y * component.w + x] = fixture.components[i].sample(int(x), int(y));
        }
    }
    if (!fixture.iccProfile.isEmpty()) {
        image->icc_profile_len = OPJ_UINT32(fixture.iccProfile.size());
        // Allocated with malloc because opj_image_destroy frees this buffer along with the image.
        image->icc_profile_buf = static_cast<OPJ_BYTE *>(malloc(fixture.iccProfile.size()));
        std::copy_n(fixture.iccProfile.constData(), fixture.iccProfile.size(),
                    image->icc_profile_buf);
    }

    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    // One layer at rate 0, the reversible wavelet and no colour transform keep every sample exact
    // and in its own component.
    settings.tcp_numlayers = 1;
    settings.cp_disto_alloc = 1;
    settings.tcp_rates[0] = 0;
    settings.irreversible = 0;
    settings.tcp_mct = 0;
    settings.image_offset_x0 = fixture.x0;
    settings.image_offset_y0 = fixture.y0;
    // Each resolution halves the smallest component; OpenJPEG refuses more than it can halve.
    int resolutions = 1;
    // A smallest side of 17 halves to 8, 4, 2 and 1, which gives 5 resolutions; a side of 1 gives
    // 1.
    while (resolutions < 6 && (smallestSide >> resolutions) > 0)
        ++resolutions;
    settings.numresolution = resolutions;

    std::unique_ptr<opj_codec_t, decltype(&opj_destroy_codec)> codec(
        opj_create_compress(fixture.boxFile ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K), opj_destroy_codec);
    opj_set_info_handler(codec.get(), ignoreMessage, nullptr);
    opj_set_warning_handler(codec.get(), ignoreMessage, nullptr);
    opj_set_error_handler(codec.get(), ignoreMessage, nullptr);
    if (!opj_setup_encoder(codec.get(), &settings, image.get()))
        return {};

    MemorySink sink;
    std::unique_ptr<opj_stream_t, decltype(&opj_stream_destroy)> stream(
        opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE), opj_stream_destroy);
    // The null argument is the free function: sink lives on the stack and outlives the stream.
    opj_stream_set_user_data(stream.get(), &sink, nullptr);
    opj_stream_set_write_function(stream.get(), writeBytes);
    opj_stream_set_skip_function(stream.get(), skipBytes);
    opj_stream_set_seek_function(stream.get(), seekTo);
    // The three calls must run in this order; if one fails, the bytes collected so far are
    // dropped.
    if (!opj_start_compress(codec.get(), image.get(), stream.get()) ||
        !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get()))
        return {};
    stream.reset();
    return sink.data;
}
