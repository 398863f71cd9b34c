/*
 * Builds the failures, each from a kind and a one-line text. Only damaged() can pass on a byte
 * position, and only overBudget() an excess.
 */
#include "decodefailure.h"

#include "decodeplan.h"

#include <limits>

namespace {
// Whole megabytes (MiB), rounded up: a refusal never reads as over by 0 MB.
QString megabytes(qint64 bytes) {
    constexpr qint64 Mb = 1024 * 1024;
    // The maximum marks a saturated sum, not a real size, and rounding it up below would overflow.
    if (bytes == std::numeric_limits<qint64>::max())
        return QStringLiteral("more than can be counted");
    return QString::number(bytes <= 0 ? 0 : (bytes + Mb - 1) / Mb);
}
} // namespace

DecodeFailure DecodeFailure::notThisFormat(const QString &format) {
    return {Kind::NotThisFormat, QStringLiteral("not a %1 file").arg(format)};
}

DecodeFailure DecodeFailure::overBudget(const DecodePlan &plan, qint64 limitBytes) {
    const qint64 peak = plan.peakBytes();
    // A peak of -1 leaves nothing to subtract the limit from, so the excess is the greatest value.
    if (peak < 0)
        return {Kind::OverBudget,
                QStringLiteral("over the budget: a picture of %1 x %2 cannot exist")
                    .arg(plan.size.width())
                    .arg(plan.size.height()),
                -1, std::numeric_limits<qint64>::max()};
    // A saturated peak stays saturated, since subtracting the limit would make it look like a real
    // count. Otherwise a peak of 300 MiB against 256 MiB gives 44 MiB, and never less than one
    // byte.
    const qint64 excess =
        peak == std::numeric_limits<qint64>::max() ? peak : qMax<qint64>(1, peak - limitBytes);
    // The parts need not add up to the peak, which counts only the larger of buffers with file and
    // display copy.
    return {Kind::OverBudget,
            QStringLiteral("over the budget by %1 MB: %2 MB at once (picture %3, working buffers "
                           "%4, file %5, display copy %6 MB) against a limit of %7 MB")
                .arg(megabytes(excess), megabytes(peak), megabytes(plan.pictureBytes()),
                     megabytes(plan.workingBytes), megabytes(plan.fileBytes),
                     megabytes(plan.displayCopyBytes()), megabytes(limitBytes)),
            -1, excess};
}

DecodeFailure DecodeFailure::damaged(qint64 byte, const QString &what) {
    if (byte < 0)
        return {Kind::Damaged, QStringLiteral("damaged: %1").arg(what)};
    // The free text goes in last, so a place marker inside it is not replaced.
    return {Kind::Damaged, QStringLiteral("damaged at byte %1: %2").arg(byte).arg(what), byte};
}

DecodeFailure DecodeFailure::unsupported(const QString &variant) {
    return {Kind::Unsupported, QStringLiteral("unsupported variant: %1").arg(variant)};
}

DecodeFailure DecodeFailure::library(const QString &name, const QString &message) {
    return {Kind::Library, QStringLiteral("%1: %2").arg(name, message)};
}

DecodeFailure DecodeFailure::noMemory(const QString &what) {
    return {Kind::NoMemory, QStringLiteral("out of memory: %1").arg(what)};
}
