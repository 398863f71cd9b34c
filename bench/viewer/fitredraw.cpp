/*
 * Times how long the viewer takes to resize and repaint a fitted JPEG, against a plain window that
 * only draws an image prepared for the same size. After an untimed pass over the sizes, the timed
 * passes alternate between shrinking and growing, and between all usable cores and two. Both
 * windows go through resizeAndRepaintMs, so their times cover the same steps. The medians fill the
 * table, and the all-cores ratio goes into the target figures.
 */
#include "benchsections.h"

#include "benchreport.h"

#include "Unit1.h"
#include "corelimit.h"
#include "measure.h"
#include "sessions.h"
#include "usablecores.h"

#include <QCoreApplication>

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {
constexpr int steps = 40;

// Integer steps between the two ends: step 0 gives 800x600, step 20 gives 1107x805 and step 39
// gives 1400x1000.
QSize stepSize(int step) {
    return QSize(800 + 600 * step / (steps - 1), 600 + 400 * step / (steps - 1));
}

// The window sizes of a timed pass: it shrinks or grows again from where the last one ended
// (the untimed one grows through all of them), never repeating a size in a row.
std::vector<int> passOrder(int pass) {
    std::vector<int> order;
    // Starting at 1 skips the size the window already has. Pass 0 runs from step 38 down to 0,
    // pass 1 from 1 up to 39, so a pass has 39 timed steps.
    for (int i = 1; i < steps; ++i)
        order.push_back(pass % 2 ? i : steps - 1 - i);
    return order;
}

// Passes on every usable core and on two take turns two by two (every core, two, two, every
// core, ...), so that each shrinks and grows as often as the other.
bool onTwoCores(int pass) {
    // Passes 0 to 3 give false, true, true, false. Even passes shrink and odd ones grow, so in
    // these four both settings get one of each.
    return (pass + 1) / 2 % 2 == 1;
}

double resizeAndRepaintMs(QWidget *window, const QSize &size,
                          const std::function<void()> &beforeRepaint) {
    // The events are processed first so that the resize has reached the window before the hook
    // runs. The hook's own time counts, and repaint() paints at once where update() would only
    // queue it.
    const qint64 start = MonotonicNs();
    window->resize(size);
    QCoreApplication::processEvents();
    beforeRepaint();
    window->repaint();
    return double(MonotonicNs() - start) / 1e6;
}

QStringList stats(const char *what, const std::vector<double> &times) {
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    return {QString::fromUtf8(what), FormatMs(Median(times)),
            FormatMs(sorted[sorted.size() * 9 / 10]), FormatMs(sorted.back())};
}
} // namespace

void BenchFitRedraw(TForm1 *form, const QString &jpeg, int passes, TargetFigures &figures) {
    const QString title = QStringLiteral("Fit redraw while resizing");
    QWidget *window = form->Widget();
    const QSize before = window->size();
    form->CheckBox1->SetIsChecked(true);
    if (!form->LoadImageFile(jpeg)) {
        std::printf("#### %s\n\nFAILED: the JPEG did not load\n\n", qPrintable(title));
        return;
    }
    int rescaled = 0;
    float lastScale = 0;
    // Runs after the resize and before the repaint, and counts a step only when the scale differs
    // from that of the step before.
    const auto countScale = [form, &rescaled, &lastScale] {
        const float scale = form->ImageControl1->Scale().X;
        rescaled += scale != lastScale;
        lastScale = scale;
    };

    // The same window sizes, each drawing an image already reduced to its size.
    PlainImageWindow plain;
    plain.resize(stepSize(0));
    plain.show();
    WaitUntilExposed(&plain);
    // Reduced once to the largest size, so that the 40 prepared images are made from this smaller
    // picture and not from the full one.
    const QImage picture = form->ImageControl1->Bitmap().Image().scaled(
        stepSize(steps - 1), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::vector<QImage> prepared;
    for (int step = 0; step < steps; ++step)
        prepared.push_back(
            picture.scaled(stepSize(step), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

    // Both windows take each size in turn, so that a change in the machine's load touches both.
    const int cores = usableCores();
    // The untimed pass ends at the largest size, which is where pass 0 starts to shrink.
    for (int step = 0; step < steps; ++step) {
        resizeAndRepaintMs(window, stepSize(step), countScale);
        resizeAndRepaintMs(&plain, stepSize(step),
                           [&plain, &prepared, step] { plain.setImage(prepared[size_t(step)]); });
    }
    // Only the count is cleared; lastScale stays, so the first timed step is compared with the
    // last untimed one.
    rescaled = 0;
    std::vector<double> viewer[2], reference;
    for (int pass = 0; pass < 2 * passes; ++pass) {
        const bool two = onTwoCores(pass);
        for (const int step : passOrder(pass)) {
            // The limit covers the viewer's step alone. It is lifted before the plain window's
            // turn, so the reference is measured on all usable cores in both kinds of pass.
            std::optional<CoreLimit> limit;
            if (two)
                limit.emplace(2);
            // The bool serves as index: 0 for all usable cores, 1 for two.
            viewer[two].push_back(resizeAndRepaintMs(window, stepSize(step), countScale));
            limit.reset();
            reference.push_back(
                resizeAndRepaintMs(&plain, stepSize(step), [&plain, &prepared, step] {
                    plain.setImage(prepared[size_t(step)]);
                }));
        }
    }
    plain.hide();

    const QString many = QStringLiteral("%1 usable cores").arg(cores);
    const QString few = QStringLiteral("2 usable cores");
    MarkdownTable table({QStringLiteral("window"), QStringLiteral("median"),
                         QStringLiteral("90th percentile"), QStringLiteral("slowest")});
    table.AddRow(
        stats(qPrintable(QStringLiteral("viewer, 24-MP JPEG, Fit ticked, ") + many), viewer[0]));
    table.AddRow(
        stats(qPrintable(QStringLiteral("viewer, 24-MP JPEG, Fit ticked, ") + few), viewer[1]));
    table.AddRow(stats("plain window drawing a prepared image", reference));
    table.AddRow({QStringLiteral("ratio of the medians, ") + many,
                  FormatRatio(Median(viewer[0]), Median(reference))});
    table.AddRow({QStringLiteral("ratio of the medians, ") + few,
                  FormatRatio(Median(viewer[1]), Median(reference))});
    table.Print(title,
                QStringLiteral("%1 window sizes from 800x600 to 1400x1000, shrunk and grown %2 "
                               "times on each number of cores after an untimed pass, the passes "
                               "on %3 and on 2 usable cores in turns; resize and repaint per "
                               "step, the plain window after each; %4 of %5 steps changed the "
                               "scale.")
                    .arg(steps)
                    .arg(passes)
                    .arg(cores)
                    .arg(rescaled)
                    .arg(viewer[0].size() + viewer[1].size()));
    figures.fitRedrawOverPlain = Median(viewer[0]) / Median(reference);

    // Puts back the unticked box and the earlier window size for whatever uses the form next.
    form->CheckBox1->SetIsChecked(false);
    window->resize(before);
    QCoreApplication::processEvents();
}
