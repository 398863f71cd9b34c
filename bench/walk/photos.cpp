/*
 * Draws synthetic landscape photos, writes them to disk and later recognises them in window grabs
 * by colour. Each photo depends on nothing but its index and the centre mark, so a remade one has
 * the same pixels. MarkerColour() links the two halves: photo() paints with it, while
 * EnsureFirstLoadPictures(), PictureShown() and FittingOf() compare pixels against it.
 * EnsurePhotos() keeps whatever file exists, so after a change to the colours or the drawing the
 * old files must be deleted. The grab readers take pixels as QRgb, so a grab needs 32 bits a pixel
 * in that layout.
 */
#include "photos.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <thread>

namespace {
// Largest difference allowed in each of red, green and blue. Neighbouring markers are 12 degrees
// of hue apart, which at value 230 moves one channel by 46, as from (230, 0, 0) to (230, 46, 0).
// Two ranges of 20 reach only 40 of that, so a pixel matches at most one marker; more markers or a
// wider tolerance could break this.
constexpr int MarkerTolerance = 20;

// Mixes the bits so that neighbouring inputs give unrelated outputs. Unsigned overflow wraps by
// definition, so results do not vary between machines.
uint32_t hashOf(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Smooth value noise on a lattice of the given cell size, in 0..1.
double valueNoise(double x, double y, double cell, uint32_t seed) {
    const double gx = x / cell, gy = y / cell;
    const int ix = int(std::floor(gx)), iy = int(std::floor(gy));
    const double fx = gx - ix, fy = gy - iy;
    auto at = [seed](int cx, int cy) {
        return double(hashOf(uint32_t(cx) * 73856093U ^ uint32_t(cy) * 19349663U ^ seed) & 0xffff) /
               65535.0;
    };
    // Eases the fractions so that the slope is zero at lattice points and cells join without
    // creases: 0.25 becomes 0.0625 * 2.5 = 0.156, while 0.5 stays 0.5.
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * sx;
    const double bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * sx;
    return top + (bottom - top) * sy;
}

// qRgb() keeps only the low eight bits, so a bright cloud's red of 284 would turn into 28 without
// the clamp.
int clampByte(double v) {
    return std::clamp(int(std::lround(v)), 0, 255);
}

QImage photo(int index, bool centreMark = false) {
    QImage image(PhotoWidth, PhotoHeight, QImage::Format_RGB32);
    const uint32_t seed = 0x9e3779b9U * uint32_t(index + 1);
    const double phase = index * 0.7;
    const int band = PhotoHeight * 3 / 20;
    const QRgb marker = MarkerColour(index);
    for (int y = 0; y < PhotoHeight; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        if (y < band) {
            std::fill(line, line + PhotoWidth, marker);
            continue;
        }
        // A block of the band's colour about the centre too, which a viewer that centres the
        // picture at natural size shows.
        const bool centreRow = centreMark && std::abs(y - PhotoHeight / 2) < PhotoHeight * 3 / 10;
        for (int x = 0; x < PhotoWidth; ++x) {
            // The two waves move the horizon by at most 0.11 of the height, so it stays between
            // rows 1760 and 2640 and neither division by a distance to it can reach zero.
            const double horizon = PhotoHeight * (0.55 + 0.08 * std::sin(x / 900.0 + phase) +
                                                  0.03 * std::sin(x / 210.0 + 2 * phase));
            const double broad = valueNoise(x, y, 700, seed);
            const double fine = valueNoise(x, y, 23, seed + 1);
            // One value per pixel from -0.5 to 0.5. It is added to all three channels alike, so it
            // changes brightness by up to 6 levels and hardly the hue.
            const double grain =
                double(hashOf(uint32_t(x) * 2654435761U ^ uint32_t(y) ^ seed) & 0xff) / 255.0 - 0.5;
            double r, g, b;
            if (y < horizon) { // sky with clouds
                const double t = double(y) / horizon;
                const double cloud = std::max(0.0, broad - 0.55) * 2.2;
                r = 95 + 70 * t + 120 * cloud;
                g = 140 + 55 * t + 90 * cloud;
                b = 205 + 30 * t + 20 * cloud;
            } else { // hills: grass and earth with texture
                const double t = (y - horizon) / (PhotoHeight - horizon);
                r = 60 + 70 * broad + 40 * t + 35 * fine;
                g = 95 + 50 * broad - 20 * t + 30 * fine;
                b = 40 + 25 * broad + 15 * fine;
            }
            line[x] = centreRow && std::abs(x - PhotoWidth / 2) < PhotoWidth * 3 / 10
                          ? marker
                          : qRgb(clampByte(r + 12 * grain), clampByte(g + 12 * grain),
                                 clampByte(b + 12 * grain));
        }
    }
    return image;
}

QString nameOf(int index) {
    return QStringLiteral("walk-%1.jpg").arg(index + 1, 2, 10, QLatin1Char('0'));
}
} // namespace

// Full saturation at value 230 makes the highest channel 230 and the lowest 0, which the quick
// test in PictureShown() relies on.
QRgb MarkerColour(int index) {
    return QColor::fromHsv(index * 360 / PhotoCount, 255, 230).rgb();
}

QStringList EnsurePhotos(const QString &folder) {
    QDir().mkpath(folder);
    QStringList names;
    QList<int> missing;
    for (int i = 0; i < PhotoCount; ++i) {
        names.append(nameOf(i));
        if (!QFileInfo::exists(folder + u'/' + nameOf(i)))
            missing.append(i);
    }
    // hardware_concurrency() may return 0, hence the lower bound. The upper one also limits
    // memory, as each worker holds a whole photo of 96 MB.
    const int workers = std::max(1, std::min(8, int(std::thread::hardware_concurrency())));
    std::vector<std::thread> threads;
    std::atomic<int> next{0};
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            // The shared counter hands each position to one worker, and the list is only read
            // until the joins, so no lock is needed.
            for (int k; (k = next++) < int(missing.size());) {
                const int i = missing.at(k);
                const QString path = folder + u'/' + nameOf(i);
                // Renamed only when complete, so an interrupted run leaves no partial photo that
                // the existence test would accept next time. The format is given because the .part
                // ending does not tell it.
                QImageWriter writer(path + QStringLiteral(".part"), "jpeg");
                writer.setQuality(90);
                if (writer.write(photo(i)))
                    QFile::rename(path + QStringLiteral(".part"), path);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    return names;
}

// Keeps readdir()'s order, which is not sorted. A folder that cannot be opened gives an empty
// list.
QStringList folderOrder(const QString &folder, const QString &extension) {
    QStringList names;
    if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (name.endsWith(extension))
                names.append(name);
        }
        ::closedir(dir);
    }
    return names;
}

FirstLoadPictures EnsureFirstLoadPictures(const QString &folder, const char *format) {
    QDir().mkpath(folder);
    const bool png = std::strcmp(format, "png") == 0;
    const QString extension = png ? QStringLiteral(".png") : QStringLiteral(".jpg");
    const QStringList names{QStringLiteral("first-a") + extension,
                            QStringLiteral("first-b") + extension,
                            QStringLiteral("first-c") + extension};
    // All three names must exist before the listing, since their order in it decides which file
    // gets which picture. The pictures are then written into these files in place; replacing them
    // by renaming could change the order.
    for (const QString &name : names) {
        QFile file(folder + u'/' + name);
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.close();
    }
    // The small one goes where the folder lists it first, the photos in the order listed.
    FirstLoadPictures pictures;
    const QStringList listed = folderOrder(folder, extension);
    // Another file with the same extension in the folder also ends here, with empty paths.
    if (listed.size() != 3)
        return pictures;
    const QString small = folder + u'/' + listed.at(0);
    const qint64 largeEnough = 1 << 20;
    // Zero bytes means just created; 1 MiB or more means a photo from a run in which the folder
    // listed this name elsewhere.
    if (QFileInfo(small).size() >= largeEnough || QFileInfo(small).size() == 0) {
        QImage grey(64, 48, QImage::Format_RGB32);
        grey.fill(qRgb(128, 128, 128));
        QImageWriter writer(small, format);
        if (!writer.write(grey))
            return pictures;
    }
    for (int index = 0; index < 2; ++index) {
        const QString path = folder + u'/' + listed.at(index + 1);
        // A photo kept from an earlier run may now be listed in the other's place.
        QImageReader reader(path, format);
        // At 60 x 40 the band still fills the top 6 rows, so the corner pixel names the photo
        // without a look at the full size.
        reader.setScaledSize(QSize(PhotoWidth / 100, PhotoHeight / 100));
        const QImage look = QFileInfo(path).size() < largeEnough ? QImage() : reader.read();
        const QRgb want = MarkerColour(index);
        const QRgb corner = look.isNull() ? 0 : look.pixel(0, 0);
        if (look.isNull() || std::abs(qRed(corner) - qRed(want)) > MarkerTolerance ||
            std::abs(qGreen(corner) - qGreen(want)) > MarkerTolerance ||
            std::abs(qBlue(corner) - qBlue(want)) > MarkerTolerance) {
            QImageWriter writer(path, format);
            // For PNG, Qt reads the quality as a compression level, so its default is left alone.
            if (!png)
                writer.setQuality(90);
            if (!writer.write(photo(index, true)))
                return pictures;
        }
    }
    pictures.small = small;
    pictures.large = folder + u'/' + listed.at(1);
    pictures.next = folder + u'/' + listed.at(2);
    return pictures;
}

int PictureShown(const QImage &grab) {
    static const std::array<QRgb, PhotoCount> colours = [] {
        std::array<QRgb, PhotoCount> table{};
        for (int i = 0; i < PhotoCount; ++i)
            table[size_t(i)] = MarkerColour(i);
        return table;
    }();
    std::array<int, PhotoCount> counts{};
    int samples = 0;
    for (int y = 0; y < grab.height(); y += 4) {
        const auto *line = reinterpret_cast<const QRgb *>(grab.constScanLine(y));
        for (int x = 0; x < grab.width(); x += 4) {
            ++samples;
            const QRgb p = line[x];
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            // Only saturated, bright pixels can be a band.
            if (std::max({r, g, b}) < 230 - MarkerTolerance ||
                std::min({r, g, b}) > MarkerTolerance)
                continue;
            for (int i = 0; i < PhotoCount; ++i) {
                const QRgb c = colours[size_t(i)];
                if (std::abs(r - qRed(c)) <= MarkerTolerance &&
                    std::abs(g - qGreen(c)) <= MarkerTolerance &&
                    std::abs(b - qBlue(c)) <= MarkerTolerance) {
                    ++counts[size_t(i)];
                    break;
                }
            }
        }
    }
    // A fortieth of the samples is enough: a 1920 x 1080 grab has 129600, so 3240 must match. On a
    // tie the lower index wins.
    const auto best = std::max_element(counts.begin(), counts.end());
    // The band covers about a tenth of a fitted picture.
    return samples > 0 && *best * 40 >= samples ? int(best - counts.begin()) : -1;
}

Fitting FittingOf(const QImage &grab, int index) {
    if (grab.isNull() || index < 0 || index >= PhotoCount)
        return Fitting::Unclear;
    const QRgb c = MarkerColour(index);
    int run = 0, longest = 0;
    // Rows are not skipped, unlike columns, because the run is compared with the grab's height.
    for (int y = 0; y < grab.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(grab.constScanLine(y));
        int samples = 0, hits = 0;
        for (int x = 0; x < grab.width(); x += 4) {
            ++samples;
            const QRgb p = line[x];
            hits += std::abs(qRed(p) - qRed(c)) <= MarkerTolerance &&
                    std::abs(qGreen(p) - qGreen(c)) <= MarkerTolerance &&
                    std::abs(qBlue(p) - qBlue(c)) <= MarkerTolerance;
        }
        // The band crosses the picture; the centre block, 6/10 of it, does not count.
        run = hits * 4 >= samples * 3 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // In a window 1080 rows high a fitted band is 162 rows, and 648 < 1080. At natural size from
    // the top edge it is 600 rows, and 1200 > 1080. A run between a quarter and a half, or none,
    // stays unclear.
    if (longest > 0 && longest * 4 < grab.height())
        return Fitting::Fitted;
    return longest * 2 > grab.height() ? Fitting::NaturalSize : Fitting::Unclear;
}

// The grey is 128 in each channel; the margin of 4 leaves room for rounding in decoding and
// scaling.
double SmallPictureShare(const QImage &grab) {
    int samples = 0, grey = 0;
    for (int y = 0; y < grab.height(); y += 4) {
        const auto *line = reinterpret_cast<const QRgb *>(grab.constScanLine(y));
        for (int x = 0; x < grab.width(); x += 4) {
            ++samples;
            const QRgb p = line[x];
            grey += std::abs(qRed(p) - 128) <= 4 && std::abs(qGreen(p) - 128) <= 4 &&
                    std::abs(qBlue(p) - 128) <= 4;
        }
    }
    return samples > 0 ? double(grey) / samples : 0;
}
