#include "benchsections.h"

#include "benchreport.h"

#include "Unit1.h"
#include "measure.h"
#include "sessions.h"

#include <QCoreApplication>

#include <cstdio>
#include <functional>
#include <vector>

namespace {
constexpr int steps = 40;

QSize stepSize(int step) {
    return QSize(800 + 600 * step / (steps - 1), 600 + 400 * step / (steps - 1));
}

// The window sizes in order: the warm-up grows through all of them, then each timed pass
// shrinks or grows again from where the last one ended, never repeating a size in a row.
std::vector<int> stepOrder(int passes) {
    std::vector<int> order;
    for (int step = 0; step < steps; ++step)
        order.push_back(step);
    for (int pass = 0; pass < passes; ++pass)
        for (int i = 1; i < steps; ++i)
            order.push_back(pass % 2 ? i : steps - 1 - i);
    return order;
}

double resizeAndRepaintMs(QWidget *window, const QSize &size,
                          const std::function<void()> &beforeRepaint) {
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
    const QImage picture = form->ImageControl1->Bitmap().Image().scaled(
        stepSize(steps - 1), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::vector<QImage> prepared;
    for (int step = 0; step < steps; ++step)
        prepared.push_back(
            picture.scaled(stepSize(step), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

    // Both windows take each size in turn, so a change in the machine's load touches both.
    std::vector<double> viewer, reference;
    const std::vector<int> order = stepOrder(passes);
    for (size_t i = 0; i < order.size(); ++i) {
        const int step = order[i];
        if (i == size_t(steps))
            rescaled = 0;
        const double viewerMs = resizeAndRepaintMs(window, stepSize(step), countScale);
        const double plainMs = resizeAndRepaintMs(
            &plain, stepSize(step), [&plain, &prepared, step] { plain.setImage(prepared[step]); });
        if (i >= size_t(steps)) {
            viewer.push_back(viewerMs);
            reference.push_back(plainMs);
        }
    }
    plain.hide();

    const double ratio = Median(viewer) / Median(reference);
    MarkdownTable table({QStringLiteral("window"), QStringLiteral("median"),
                         QStringLiteral("90th percentile"), QStringLiteral("slowest")});
    table.AddRow(stats("viewer, 24-MP JPEG, Fit ticked", viewer));
    table.AddRow(stats("plain window drawing a prepared image", reference));
    table.AddRow(
        {QStringLiteral("ratio of the medians"), FormatRatio(Median(viewer), Median(reference))});
    table.Print(title,
                QStringLiteral("%1 window sizes from 800x600 to 1400x1000, shrunk and grown %2 "
                               "times after an untimed pass; resize and repaint per step, the two "
                               "windows in turns; %3 of %4 steps changed the scale.")
                    .arg(steps)
                    .arg(passes)
                    .arg(rescaled)
                    .arg(viewer.size()));
    figures.fitRedrawOverPlain = ratio;

    form->CheckBox1->SetIsChecked(false);
    window->resize(before);
    QCoreApplication::processEvents();
}
