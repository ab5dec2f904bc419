#pragma once

#include <QImage>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdlib>

namespace pavlune::test {

// The largest difference of any channel, alpha included, between two images of one size.
inline int largestDifference(const QImage& a, const QImage& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return most;
}

// Premultiplied pixels of every kind a sprite has: clear runs, opaque runs and everything between.
inline QImage premultipliedNoise(int width, int height, quint32 seed) {
    QRandomGenerator random(seed);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int pick = random.bounded(4);
            const int alpha = pick == 0 ? 0 : pick == 1 ? 255 : random.bounded(256);
            auto channel = [&] { return alpha == 0 ? 0 : random.bounded(alpha + 1); };
            image.setPixel(x, y, qRgba(channel(), channel(), channel(), alpha));
        }
    return image;
}

}  // namespace pavlune::test
