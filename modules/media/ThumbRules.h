#pragma once
// The image module's arithmetic: the JPEG quality stored in a file's options, the size an image
// is shrunk to, and the time a video frame is taken at. Pure functions; no Windows header.
#include "codecs/ImagePixels.h"

namespace HalvotraWindows {

// Above 0: the smaller of quality and 1; otherwise (0, negative, not a number) 0.1. In single
// precision.
float MapImageQuality(double quality);

// The size that fits within the bounds without enlarging: the scale is the smaller ratio of the
// bounds that count (a bound counts when it is above 0), capped at 1; each side is rounded half
// up on its own and never drops below 1. source must not be 0 in either dimension.
PixelSize FitWithin(PixelSize source, double maxWidth, double maxHeight);

// Seconds into the video: timeMs / 1000 when timeMs is above 0, else 1.
double VideoThumbnailSeconds(double timeMs);

}  // namespace HalvotraWindows
