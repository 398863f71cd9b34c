/*
 * Takes a reader from plan to finished picture, turning a refused plan, a null result or a
 * bad_alloc into false. The caller's image is assigned only on success, though
 * PlannedHandler::read may already have emptied it to lend its buffer.
 */
#include "plannedreader.h"

#include <utility>

#include "decodebudget.h"

#include <new>

bool readPlanned(PlannedReader &reader, QImage &image, const PictureTarget &target) {
    try {
        DecodePlan plan;
        if (!reader.plan(plan))
            return false;
        if (plan.knowsSize()) {
            const qint64 limit = DecodeBudget::LimitBytes();
            const qint64 peak = plan.peakBytes();
            // A limit of 0 means no limit, yet an impossible plan, with its peak of -1, is still
            // refused.
            if (peak < 0 || (limit > 0 && peak > limit)) {
                reader.setFailure(DecodeFailure::overBudget(plan, limit));
                return false;
            }
        }
        QImage picture =
            target && plan.knowsSize() && !plan.allocatesPicture ? target(plan) : QImage();
        if (!reader.decode(picture))
            return false;
        if (picture.isNull()) {
            reader.setFailure(DecodeFailure::noMemory(QStringLiteral("the decoded picture")));
            return false;
        }
        image = std::move(picture);
        return true;
    } catch (const std::bad_alloc &) {
        reader.setFailure(DecodeFailure::noMemory(QStringLiteral("a buffer of the decode")));
        return false;
    }
}

bool PlannedHandler::read(QImage *image) {
    if (!image || !device())
        return false;
    return readPlanned(*this, *image, [image](const DecodePlan &plan) {
        if (image->size() != plan.size || image->format() != plan.format)
            return QImage();
        // Moved out rather than copied: a second reference would make QImage detach on the first
        // write and allocate the pixels again.
        return std::exchange(*image, QImage());
    });
}
