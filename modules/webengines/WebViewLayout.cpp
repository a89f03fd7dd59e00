#include "modules/webengines/WebViewLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace HalvotraWindows {

namespace {

int32_t ClampToInt32(int64_t value) noexcept {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

int32_t ScaleBand(double dips, double scale) noexcept {
    const double pixels = std::trunc(dips * scale);
    // The range check also refuses NaN, for which every comparison is false.
    if (!(pixels >= std::numeric_limits<int32_t>::min() &&
          pixels <= std::numeric_limits<int32_t>::max()))
        return 0;
    return static_cast<int32_t>(pixels);
}

PixelRect EngineVideoBounds(PixelRect client, double scale, double reservedTop,
                            double reservedBottom) noexcept {
    const int64_t bottomBand = ScaleBand(reservedBottom, scale);
    const int64_t topBand = ScaleBand(reservedTop, scale);
    PixelRect bounds = client;
    if (bottomBand > 0 && bottomBand < int64_t{bounds.bottom} - bounds.top)
        bounds.bottom = ClampToInt32(bounds.bottom - bottomBand);
    if (topBand > 0 && topBand < int64_t{bounds.bottom} - bounds.top)
        bounds.top = ClampToInt32(bounds.top + topBand);
    return bounds;
}

MeetPlacement MeetFullPlacement(PixelRect client, double scale, double reservedTop,
                                double reservedBottom) noexcept {
    const int32_t topBand = ScaleBand(reservedTop, scale);
    const int32_t bottomBand = ScaleBand(reservedBottom, scale);
    MeetPlacement placement;
    placement.x = 0;
    placement.y = topBand;
    const int64_t width = int64_t{client.right} - client.left;
    const int64_t height = int64_t{client.bottom} - client.top - topBand - bottomBand;
    placement.width = ClampToInt32(std::max<int64_t>(width, 1));
    placement.height = ClampToInt32(std::max<int64_t>(height, 1));
    return placement;
}

}  // namespace HalvotraWindows
