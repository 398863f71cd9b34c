#pragma once

#include "decodefailure.h"
#include "decodeplan.h"

#include <QImage>
#include <QImageIOHandler>

#include <functional>

// A reader that states what its decode will hold before it allocates anything of the picture's
// size: plan() reads what it needs of the file (its header), decode() then decodes as planned.
// Whichever of them fails leaves its reason in failure().
class PlannedReader {
public:
    virtual ~PlannedReader() = default;

    // False, with the reason, when the reader does not decode the file.
    virtual bool plan(DecodePlan &plan) = 0;
    // Decodes as planned. A target of the plan's size and format is filled in place; any other
    // is replaced.
    virtual bool decode(QImage &target) = 0;

    const DecodeFailure &failure() const { return failure_; }
    void setFailure(DecodeFailure failure) { failure_ = std::move(failure); }

protected:
    bool fail(DecodeFailure failure) {
        setFailure(std::move(failure));
        return false;
    }

private:
    DecodeFailure failure_;
};

// The picture a decode is to fill for its plan, or a null image for the reader to allocate its
// own.
using PictureTarget = std::function<QImage(const DecodePlan &)>;

// The one place where a decode's plan meets the budget: the reader's plan, the check of the plan
// against the limit, then the decode into the target's picture. False, with the reason in the
// reader's failure(), when the reader refuses the file, the plan exceeds the budget or the
// decode fails (an allocation that fails all the same included).
bool readPlanned(PlannedReader &reader, QImage &image, const PictureTarget &target = {});

// A reader of ours as Qt's readers are used, through a QImageReader or the registry: read() goes
// through readPlanned(), filling the caller's picture where it has the plan's size and format,
// as Qt's readers fill it.
class PlannedHandler : public QImageIOHandler, public PlannedReader {
public:
    bool read(QImage *image) final;
};
