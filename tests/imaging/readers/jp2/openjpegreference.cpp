/*
 * Decodes a file with OpenJPEG alone, as a reference for the tests. The first two bytes choose the
 * codec, then the steps follow in the order the library needs: set up the decoder, read the
 * header, decode, finish. Codec and stream are freed by their owners on an early return.
 */
#include "openjpegreference.h"

#include <QFile>

OpenJpegImage decodeWithOpenJpeg(const QString &path) {
    OpenJpegImage none(nullptr, opj_image_destroy);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return none;
    // A bare codestream begins with SOC and SIZ, a JP2 file with its signature box.
    const bool codestream = file.peek(2) == QByteArray("\xFF\x4F", 2);
    file.close();
    const std::unique_ptr<opj_codec_t, void (*)(opj_codec_t *)> codec(
        opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2), opj_destroy_codec);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!codec || !opj_setup_decoder(codec.get(), &parameters))
        return none;
    const std::unique_ptr<opj_stream_t, void (*)(opj_stream_t *)> stream(
        opj_stream_create_default_file_stream(QFile::encodeName(path).constData(), OPJ_TRUE),
        opj_stream_destroy);
    opj_image_t *decoded = nullptr;
    if (!stream || !opj_read_header(stream.get(), codec.get(), &decoded))
        return none;
    // Owned before decoding starts, so a failed decode frees the image too.
    OpenJpegImage image(decoded, opj_image_destroy);
    if (!opj_decode(codec.get(), stream.get(), image.get()) ||
        !opj_end_decompress(codec.get(), stream.get()))
        return none;
    return image;
}
