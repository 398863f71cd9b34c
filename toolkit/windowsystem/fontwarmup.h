#pragma once

#include <thread>

// Reads the font configuration on a second thread for its lifetime: started before the
// application connects to the window system, which does not need it, so that the first text
// the window draws does not wait for both in turn. The thread has ended when this is gone;
// where none can start, the configuration is read on the calling thread.
class FontConfigurationWarmUp {
public:
    FontConfigurationWarmUp();
    ~FontConfigurationWarmUp();
    FontConfigurationWarmUp(const FontConfigurationWarmUp &) = delete;
    FontConfigurationWarmUp &operator=(const FontConfigurationWarmUp &) = delete;

private:
    std::thread thread_;
};
