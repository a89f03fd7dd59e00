// Where the browsers go, for hostile client rectangles, scales and bands (NaN, infinities, values
// past 32 bits): nothing overflows (the sanitizer watches), a band is its scaled size truncated
// toward zero or 0 when that does not fit, the engine's bounds stay inside the client area and
// keep at least a pixel of height when a band applies, and the meeting window is never smaller than
// a pixel and starts at the scaled top band.
#include <cmath>
#include <cstdint>
#include <limits>

#include "fuzz/FuzzText.h"
#include "fuzz/FuzzValue.h"
#include "modules/webengines/WebViewLayout.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Fuzzing;

namespace {

// Bands as JavaScript sends them, mostly, and now and then anything a double can be.
double ConsumeBand(FuzzedDataProvider& input) {
    return input.ConsumeBool() ? input.ConsumeIntegralInRange<int>(-200, 2000) / 2.0
                               : ConsumeAnyDouble(input);
}

double ConsumeScale(FuzzedDataProvider& input) {
    static constexpr double kScales[] = {1.0, 1.25, 1.5, 1.75, 2.0, 3.0, 0.5};
    return input.ConsumeBool() ? input.PickValueInArray(kScales) : ConsumeAnyDouble(input);
}

int32_t ConsumeEdge(FuzzedDataProvider& input) {
    return input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-100, 4000)
                               : input.ConsumeIntegral<int32_t>();
}

// The band against the product worked out in long double: truncated toward zero when it fits in
// 32 bits, 0 when it is no number or far outside. Near the limits, where rounding the product to
// a double decides, either answer passes.
void CheckBand(double dips, double scale) {
    const int32_t band = ScaleBand(dips, scale);
    const long double exact = static_cast<long double>(dips) * scale;
    if (std::isnan(exact) || std::fabs(exact) > 2147483700.0L) {
        HALVOTRA_FUZZ_CHECK(band == 0);
    } else if (std::fabs(exact) < 2147483000.0L) {
        const long double slack = std::fabs(exact) * 1e-15L;
        HALVOTRA_FUZZ_CHECK(std::fabs(exact - band) < 1 + slack);
        HALVOTRA_FUZZ_CHECK(std::fabs(static_cast<long double>(band)) <= std::fabs(exact) + slack);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    PixelRect client;
    client.left = ConsumeEdge(input);
    client.top = ConsumeEdge(input);
    client.right = ConsumeEdge(input);
    client.bottom = ConsumeEdge(input);
    const double scale = ConsumeScale(input);
    const double top = ConsumeBand(input);
    const double bottom = ConsumeBand(input);
    CheckBand(top, scale);
    CheckBand(bottom, scale);

    const PixelRect bounds = EngineVideoBounds(client, scale, top, bottom);
    HALVOTRA_FUZZ_CHECK(bounds.left == client.left && bounds.right == client.right);
    if (bounds != client) {
        HALVOTRA_FUZZ_CHECK(bounds.top >= client.top && bounds.bottom <= client.bottom);
        HALVOTRA_FUZZ_CHECK(bounds.top < bounds.bottom);
    }
    if (client.bottom <= client.top) HALVOTRA_FUZZ_CHECK(bounds == client);
    const int32_t topBand = ScaleBand(top, scale), bottomBand = ScaleBand(bottom, scale);
    if (topBand <= 0 && bottomBand <= 0) HALVOTRA_FUZZ_CHECK(bounds == client);

    const MeetPlacement placement = MeetFullPlacement(client, scale, top, bottom);
    HALVOTRA_FUZZ_CHECK(placement.x == 0 && placement.y == topBand);
    HALVOTRA_FUZZ_CHECK(placement.width >= 1 && placement.height >= 1);
    const int64_t width = int64_t{client.right} - client.left;
    HALVOTRA_FUZZ_CHECK(placement.width == (width < 1           ? 1
                                            : width > INT32_MAX ? INT32_MAX
                                                                : int32_t(width)));
    const int64_t height = int64_t{client.bottom} - client.top - topBand - bottomBand;
    if (height >= 1 && height <= INT32_MAX) HALVOTRA_FUZZ_CHECK(placement.height == height);
    return 0;
}
