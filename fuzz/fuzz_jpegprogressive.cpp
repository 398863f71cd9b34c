// libFuzzer entry: every input through the progressive JPEG scan planner and, where it plans,
// the scans decoded on three threads; whatever coefficients come out must be libjpeg's own for
// the same file, and a file libjpeg refuses, or whose data it mends, must not decode at all.
#include "jpegerrorexit.h"
#include "jpegprogressive.h"
#include "jpegscanplan.h"

#include <cstring>

namespace {

struct CountingExit {
    JpegErrorExit exit;
    int warnings = 0;
};

void countWarning(j_common_ptr info, int level) {
    if (level < 0 && jpegWarningMendsData(info->err->msg_code))
        ++reinterpret_cast<CountingExit *>(info->err)->warnings;
}

// Whether libjpeg reads the file cleanly to the same coefficients over each component's real
// blocks.
bool sameAsLibjpeg(const uint8_t *data, size_t size, const JpegCoefficientPicture &ours) {
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    CountingExit errors;
    info.err = jpeg_std_error(&errors.exit.manager);
    errors.exit.manager.error_exit = jpegLeave;
    errors.exit.manager.emit_message = countWarning;
    if (setjmp(errors.exit.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(&info);
    bool same = info.num_components == int(ours.components.size());
    for (int c = 0; same && c < info.num_components; ++c) {
        const jpeg_component_info &component = info.comp_info[c];
        for (JDIMENSION row = 0; same && row < component.height_in_blocks; ++row) {
            JBLOCKARRAY line = (*info.mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(&info), arrays[c], row, 1, FALSE);
            same = std::memcmp(line[0], ours.components[size_t(c)].block(0, int(row)),
                               component.width_in_blocks * sizeof(JBLOCK)) == 0;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return same && errors.warnings == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::optional<JpegScanPlan> plan = planJpegScans(data, size);
    if (!plan)
        return 0;
    for (const JpegPlannedScan &scan : plan->scans)
        if (scan.dataStart > scan.dataEnd || scan.dataEnd > size)
            __builtin_trap();
    // Keep each run quick: the largest pictures a small input can declare take long to decode.
    if (jpegCoefficientBytes(*plan) > (size_t(64) << 20))
        return 0;
    const std::optional<JpegCoefficientPicture> ours = decodeJpegCoefficients(data, *plan, 3);
    if (ours && !sameAsLibjpeg(data, size, *ours))
        __builtin_trap();
    return 0;
}
