#pragma once

#include <csetjmp>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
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
