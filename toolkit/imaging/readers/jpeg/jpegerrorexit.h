#pragma once

#include <csetjmp>
#include <cstdio>

extern "C" {
#include <jpeglib.h>

#include <jerror.h>
}

// libjpeg's error exit as a longjmp back to where the session set its jump buffer, so that an
// error in a damaged file returns to the caller instead of ending the process.
struct JpegErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] inline void jpegLeave(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorExit *>(info->err)->jump, 1);
}

// Whether a libjpeg warning says it mended damaged data (skipped, padded or reinterpreted
// it), rather than noting a header oddity or bytes it did not need.
inline bool jpegWarningMendsData(int code) {
    switch (code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
        return true;
    default:
        return false;
    }
}
