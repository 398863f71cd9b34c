#include "libpngerrors.h"

#include <QLoggingCategory>

#include <atomic>
#include <dlfcn.h>
#include <png.h>

namespace {
// Qt's image I/O category, where Qt's PNG reader logs its own complaints.
Q_LOGGING_CATEGORY(lcQtImageIo, "qt.gui.imageio")

std::atomic<bool> routing{false};

// libpng's contract for an error function: report, then jump back to the reader's setjmp.
// Nothing with a destructor may be alive here when the jump happens.
[[noreturn]] void logLibpngError(png_structp png, png_const_charp message) {
    qCWarning(lcQtImageIo, "libpng error: %s", message ? message : "undefined");
    png_longjmp(png, 1);
}

using SetErrorFunction = void (*)(png_structrp, png_voidp, png_error_ptr, png_error_ptr);

SetErrorFunction libpngSetErrorFunction() {
    static const auto real =
        reinterpret_cast<SetErrorFunction>(dlsym(RTLD_NEXT, "png_set_error_fn"));
    return real;
}
} // namespace

void routeLibpngErrors() {
    routing = true;
}

// Takes the place of libpng's own png_set_error_fn for the whole program (the executable's
// definition comes first in the dynamic link), so Qt's reader gets the logging error function.
extern "C" __attribute__((visibility("default"))) void PNGAPI
png_set_error_fn(png_structrp png, png_voidp errorData, png_error_ptr errorFunction,
                 png_error_ptr warningFunction) {
    if (!errorFunction && routing)
        errorFunction = logLibpngError;
    if (const SetErrorFunction real = libpngSetErrorFunction())
        real(png, errorData, errorFunction, warningFunction);
}
