/*
 * Repaints the nonclient caption by drawing straight into the window DC. PaintCaption gets the
 * caption paint from CaptionColors and works out the caption and button rectangles from the window
 * and client origins. It fills the caption and draws the icon and title, then PaintButtons fills
 * each of the three buttons with the colour for its normal, hover or pressed state and draws its
 * glyph. Brushes, fonts and selections are held in the scoped wrappers from common/Handles.h for
 * the block that uses them.
 */
#include "platform/appsdk/CaptionPainter.h"

#include <array>

#include "common/Handles.h"

namespace Microsoft::UI::Windowing {

namespace {

// Alpha is dropped here; the colours passed to this have been made opaque by BlendOver or by
// CaptionColors.
COLORREF ToColorRef(const Windows::UI::Color& c) {
    return RGB(c.R, c.G, c.B);
}

// The caption between the frame borders, and its minimise, maximise and close buttons from left
// to right, in window coordinates.
struct CaptionLayout {
    RECT caption;
    std::array<RECT, 3> buttons;
};

CaptionLayout Layout(HWND hwnd) {
    RECT window{};
    GetWindowRect(hwnd, &window);
    POINT client{0, 0};
    ClientToScreen(hwnd, &client);
    // The client origin's offset from the window's left edge is taken as the border width and
    // reused as the caption's top inset; the caption ends one pixel above the client area.
    const int border = client.x - window.left;
    const int captionBottom = client.y - window.top - 1;
    const int width = GetSystemMetrics(SM_CXSIZE);
    CaptionLayout layout{{border, border, window.right - window.left - border, captionBottom}, {}};
    for (int i = 0; i < 3; ++i) {
        // Buttons are packed against the caption's right end. With width 46 and caption.right
        // 1000, i=0 gives 862..908 and i=2, the close button, gives 954..1000.
        const int right = layout.caption.right - (2 - i) * width;
        layout.buttons[i] = RECT{right - width, layout.caption.top, right, layout.caption.bottom};
    }
    return layout;
}

void Fill(HDC dc, const RECT& rect, Windows::UI::Color color) {
    const HalvotraWindows::UniqueBrush brush(CreateSolidBrush(ToColorRef(color)));
    FillRect(dc, &rect, brush.Get());
}

// Glyphs come from the Marlett font, as the system's own caption buttons draw them.
void PaintButtons(HWND hwnd, HDC dc, const CaptionLayout& layout, const CaptionPaintState& state,
                  const CaptionPaint& caption) {
    // Index i lines up with layout.buttons[i] and glyphs[i].
    constexpr LRESULT kHits[3] = {HTMINBUTTON, HTMAXBUTTON, HTCLOSE};
    // The middle glyph differs while the window is zoomed.
    const wchar_t glyphs[3] = {L'0', IsZoomed(hwnd) ? L'2' : L'1', L'r'};
    const int height = layout.caption.bottom - layout.caption.top;
    // The glyph height is three fifths of the caption height, so a 30-pixel caption gives 18. If
    // the font can't be created, the glyphs use the DC's current font.
    const HalvotraWindows::UniqueFont marlett(CreateFontW(
        height * 3 / 5, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SYMBOL_CHARSET, OUT_DEFAULT_PRECIS,
        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Marlett"));
    const HalvotraWindows::UniqueSelection selected =
        marlett ? HalvotraWindows::ScopedSelectObject(dc, marlett.Get())
                : HalvotraWindows::UniqueSelection();
    SetBkMode(dc, TRANSPARENT);
    for (int i = 0; i < 3; ++i) {
        // Pressed is tested before hover, so a button that is both pressed and hovered paints as
        // pressed.
        const CaptionButtonState buttonState =
            state.pressedHit == kHits[i] ? CaptionButtonState::Pressed
            : state.hoverHit == kHits[i] ? CaptionButtonState::Hover
                                         : CaptionButtonState::Normal;
        const CaptionPaint paint =
            CaptionButtonColors(state.slots, state.active, buttonState, caption);
        RECT rect = layout.buttons[i];
        Fill(dc, rect, paint.background);
        SetTextColor(dc, ToColorRef(paint.foreground));
        // Count 1 because the glyph array holds bare characters with no terminator.
        DrawTextW(dc, &glyphs[i], 1, &rect, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
    }
}

}  // namespace

void PaintCaption(HWND hwnd, const CaptionPaintState& state) {
    // The system caption-text colour, made opaque, is only the fallback for an unset foreground.
    const COLORREF text = GetSysColor(COLOR_CAPTIONTEXT);
    const auto colors =
        CaptionColors(state.slots, state.active,
                      Windows::UI::Color{255, GetRValue(text), GetGValue(text), GetBValue(text)});
    if (!colors || !IsWindowVisible(hwnd) || IsIconic(hwnd)) return;
    const CaptionLayout layout = Layout(hwnd);
    if (layout.caption.right <= layout.caption.left || layout.caption.bottom <= layout.caption.top)
        return;

    const HalvotraWindows::UniqueWindowDC windowDc = HalvotraWindows::ScopedGetWindowDC(hwnd);
    if (!windowDc) return;
    const HDC dc = windowDc.Get();
    Fill(dc, layout.caption, colors->background);
    RECT caption = layout.caption;
    // The title area stops at the first button, so the text never runs under the buttons.
    caption.right = layout.buttons[0].left;
    int textLeft = caption.left + 4;
    const int height = caption.bottom - caption.top;
    if (state.showIcon) {
        // An icon set on the window wins over the class's small icon. With neither, nothing is
        // drawn, but the icon's width plus 6 pixels is still reserved before the title.
        HICON icon = state.smallIcon
                         ? state.smallIcon
                         : reinterpret_cast<HICON>(GetClassLongPtrW(hwnd, GCLP_HICONSM));
        const int size = GetSystemMetrics(SM_CXSMICON);
        if (icon)
            DrawIconEx(dc, textLeft, caption.top + (height - size) / 2, icon, size, size, 0,
                       nullptr, DI_NORMAL);
        textLeft += size + 6;
    }
    NONCLIENTMETRICSW metrics{sizeof(metrics)};
    HalvotraWindows::UniqueFont font;
    // When the nonclient metrics can't be read, the title is drawn in the DC's current font.
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        font.Reset(CreateFontIndirectW(&metrics.lfCaptionFont));
    }
    {
        // The selection is confined to this block, so the caption font is deselected before
        // PaintButtons selects its own.
        const HalvotraWindows::UniqueSelection selected =
            font ? HalvotraWindows::ScopedSelectObject(dc, font.Get())
                 : HalvotraWindows::UniqueSelection();
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, ToColorRef(colors->foreground));
        // GetWindowTextW cuts titles at 255 characters, and DT_END_ELLIPSIS shortens whatever
        // still doesn't fit.
        wchar_t title[256] = {};
        GetWindowTextW(hwnd, title, 256);
        RECT textRect{textLeft, caption.top, caption.right, caption.bottom};
        DrawTextW(dc, title, -1, &textRect,
                  DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
    // Buttons are painted last, so they cover the caption fill inside their rectangles.
    PaintButtons(hwnd, dc, layout, state, *colors);
}

}  // namespace Microsoft::UI::Windowing
