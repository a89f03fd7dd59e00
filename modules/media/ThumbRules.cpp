#include "modules/media/ThumbRules.h"

#include <algorithm>

namespace HalvotraWindows {

float MapImageQuality(double quality) {
    return static_cast<float>(quality > 0.0 ? std::min(quality, 1.0) : 0.1);
}

PixelSize FitWithin(PixelSize source, double maxWidth, double maxHeight) {
    const double w = source.width, h = source.height;
    double s = 1.0;
    if (maxWidth > 0 && maxHeight > 0) {
        s = std::min(maxHeight / h, maxWidth / w);
    } else if (maxWidth > 0) {
        s = maxWidth / w;
    } else if (maxHeight > 0) {
        s = maxHeight / h;
    }
    s = std::min(s, 1.0);
    const auto side = [s](double length) {
        const auto rounded = static_cast<uint32_t>(length * s + 0.5);
        return rounded == 0 ? 1u : rounded;
    };
    return {side(w), side(h)};
}

double VideoThumbnailSeconds(double timeMs) {
    return timeMs > 0 ? timeMs / 1000.0 : 1.0;
}

}  // namespace HalvotraWindows
