#pragma once
// Paints an AppWindow's title-bar colours over the caption that the system drew, its minimise,
// maximise and close buttons included.
#include <windows.h>

#include "platform/appsdk/CaptionColors.h"

namespace Microsoft::UI::Windowing {

// What one painting of the caption needs beyond the window itself, read by the window's thread.
struct CaptionPaintState {
    ColorSlots slots;
    bool showIcon = true;
    // The window's own small icon; the window class's when null.
    HICON smallIcon = nullptr;
    bool active = false;
    // The caption button that the pointer is over, and the one it holds down (hit-test codes,
    // 0 for none).
    LRESULT hoverHit = 0;
    LRESULT pressedHit = 0;
};

// Paints nothing when no caption background is set, or the window is hidden or minimised. Best
// effort: a window manager that draws its own frames never lets us see the caption. Runs on the
// window's thread.
void PaintCaption(HWND hwnd, const CaptionPaintState& state);

}  // namespace Microsoft::UI::Windowing
