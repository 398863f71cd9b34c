#pragma once

#include <QImageReader>

// Sets the image readers' allocation limit for one scope and restores it afterwards.
class AllocationLimitScope {
public:
    explicit AllocationLimitScope(int megabytes) : saved_(QImageReader::allocationLimit()) {
        QImageReader::setAllocationLimit(megabytes);
    }
    ~AllocationLimitScope() { QImageReader::setAllocationLimit(saved_); }
    AllocationLimitScope(const AllocationLimitScope &) = delete;
    AllocationLimitScope &operator=(const AllocationLimitScope &) = delete;

private:
    int saved_;
};
