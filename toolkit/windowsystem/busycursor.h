#pragma once

// Shows the busy cursor for its lifetime, on the GUI thread only, also when what it covers
// raises; one that was set before is shown again afterwards.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;

private:
    bool set_ = false;
};
