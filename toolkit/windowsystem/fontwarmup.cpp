#include "fontwarmup.h"

#ifdef IMAGEVIEWER_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

FontConfigurationWarmUp::FontConfigurationWarmUp() {
#ifdef IMAGEVIEWER_FONTCONFIG
    // Fontconfig's initialisation is safe from any thread, and Qt's own later call finds the
    // configuration loaded.
    try {
        thread_ = std::thread([] { FcInit(); });
    } catch (...) {
        // No thread to be had (std::system_error, or no memory for one): read here instead.
        FcInit();
    }
#endif
}

FontConfigurationWarmUp::~FontConfigurationWarmUp() {
    if (thread_.joinable())
        thread_.join();
}
