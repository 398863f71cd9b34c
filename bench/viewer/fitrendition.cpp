/*
 * Splits the cost of showing a fitted picture into three jobs: averaging it down, handing it to
 * the image control with a window repaint, and repainting the control alone. The JPEG is loaded
 * once and its decoded image kept, so no job includes decoding. The jobs run with and without a
 * two-core limit, taking turns, and the medians come back in the order in which the jobs were
 * listed.
 */
#include "benchsections.h"

#include "benchreport.h"

#include "Unit1.h"
#include "areaaverage.h"
#include "corelimit.h"
#include "measure.h"
#include "usablecores.h"

#include <QCoreApplication>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

void BenchFitRendition(TForm1 *form, const QString &jpeg, int runs) {
    const QString title = QStringLiteral("Fit rendition per picture");
    QWidget *window = form->Widget();
    const QSize before = window->size();
    // The size is settled before the load and before the view is measured below, since the target
    // size of the rendition follows from it.
    form->SetClientWidth(1280);
    form->SetClientHeight(800);
    QCoreApplication::processEvents();
    form->CheckBox1->SetIsChecked(true);
    if (!form->LoadImageFile(jpeg)) {
        std::printf("#### %s\n\nFAILED: the JPEG did not load\n\n", qPrintable(title));
        return;
    }
    window->repaint();
    const QImage picture = form->ImageControl1->Bitmap().Image();
    QWidget *view = form->ImageControl1->Widget();
    // The size in device pixels: a view of 600x400 at a pixel ratio of 1.5 needs a rendition of
    // 900x600.
    const QSize device = view->size() * view->devicePixelRatioF();

    const int cores = usableCores();
    // Wraps a job so that a CoreLimit lives just as long as one run of it; a limit of 0 means
    // none. The limit is gone when the job returns, so it cannot reach the next one.
    const auto on = [](int limit, const std::function<void()> &work) {
        return [limit, work] {
            std::optional<CoreLimit> fewer;
            if (limit > 0)
                fewer.emplace(limit);
            work();
            return true;
        };
    };
    // usableCores() is called inside the job, under its limit, so the two-core run asks for two
    // threads at most.
    const auto average = [&picture, device] { areaAveraged(picture, device, usableCores()); };
    const auto handOver = [form, window, &picture] {
        form->ImageControl1->Bitmap().Assign(picture);
        window->repaint();
    };
    const auto repaint = [view] { view->repaint(); };
    // Pairs of all cores and two cores: the table below reads entries 0 and 1, 2 and 3, 4 and 5 as
    // its rows.
    const std::vector<double> ms = InterleavedMediansMs(runs, {{on(0, average)},
                                                               {on(2, average)},
                                                               {on(0, handOver)},
                                                               {on(2, handOver)},
                                                               {on(0, repaint)},
                                                               {on(2, repaint)}});

    MarkdownTable table({QStringLiteral("step"), QStringLiteral("%1 usable cores").arg(cores),
                         QStringLiteral("2 usable cores")});
    table.AddRow({QStringLiteral("the rendition alone: %1x%2 averaged to %3x%4")
                      .arg(picture.width())
                      .arg(picture.height())
                      .arg(device.width())
                      .arg(device.height()),
                  FormatMs(ms[0]), FormatMs(ms[1])});
    table.AddRow({QStringLiteral("the decoded picture handed to the image control, fitted, its "
                                 "rendition made and the window painted"),
                  FormatMs(ms[2]), FormatMs(ms[3])});
    table.AddRow({QStringLiteral("a repaint of the image control, the rendition already made"),
                  FormatMs(ms[4]), FormatMs(ms[5])});
    table.Print(title, QStringLiteral("The 24-MP JPEG shown fitted in a window of 1280 x 800 "
                                      "(its client area), the rendition on as many threads as "
                                      "the usable cores allow (four at most); the six in turns, "
                                      "median of %1 each.")
                           .arg(runs));

    form->CheckBox1->SetIsChecked(false);
    window->resize(before);
    QCoreApplication::processEvents();
}
