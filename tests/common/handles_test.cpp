// The scoped guards: each undoes its step exactly once, when the last owner goes and not before,
// and an empty guard undoes nothing.
#include <windows.h>
#include <ole2.h>
#include <propvarutil.h>

#include <utility>

#include <gtest/gtest.h>

#include "common/ComObject.h"
#include "common/Handles.h"
#include "tests/support/TestWindow.h"

namespace HalvotraWindows {
namespace {

// Counts its releases; never deleted (it lives on the test's stack).
class CountedUnknown final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override {
        ++releases;
        return static_cast<ULONG>(--references);
    }

    int references = 1;
    int releases = 0;
};

HWND VisibleWindow() {
    return Testing::CreateTestWindow(L"HalvotraHandlesTest", DefWindowProcW, 0,
                                     WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 150);
}

UINT LockCount(HGLOBAL block) {
    return GlobalFlags(block) & GMEM_LOCKCOUNT;
}

// A device context handed back with ReleaseDC is no longer the window's: a second release of it
// fails. That tells whether a guard released it.
TEST(Handles, APaintEndsWhenItsGuardGoes) {
    const HWND window = VisibleWindow();
    ASSERT_NE(window, nullptr);
    InvalidateRect(window, nullptr, TRUE);
    HDC dc = nullptr;
    {
        const UniquePaint paint = ScopedBeginPaint(window);
        ASSERT_TRUE(paint);
        dc = paint.Get();
        RECT update{};
        EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));  // the paint took the update region
    }
    EXPECT_EQ(ReleaseDC(window, dc), 0);
    DestroyWindow(window);
}

TEST(Handles, AWindowDeviceContextIsReleasedOnceWhenItsLastOwnerGoes) {
    const HWND window = VisibleWindow();
    ASSERT_NE(window, nullptr);
    for (const bool wholeWindow : {true, false}) {
        HDC dc = nullptr;
        {
            UniqueWindowDC moved;
            {
                UniqueWindowDC first =
                    wholeWindow ? ScopedGetWindowDC(window) : ScopedGetDC(window);
                ASSERT_TRUE(first);
                dc = first.Get();
                moved = std::move(first);
                EXPECT_FALSE(first);
            }
            EXPECT_EQ(moved.Get(), dc);
            // Still the window's: the moved-from owner released nothing.
            EXPECT_NE(GetObjectType(dc), 0u);
        }
        EXPECT_EQ(ReleaseDC(window, dc), 0) << wholeWindow;
    }
    DestroyWindow(window);
}

TEST(Handles, ASelectedObjectMakesWayForTheOneBeforeWhenItsGuardGoes) {
    const HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    const HGDIOBJ original = GetCurrentObject(dc, OBJ_FONT);
    const UniqueFont font(CreateFontW(20, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                      DEFAULT_PITCH, L"Arial"));
    ASSERT_TRUE(font);
    {
        const UniqueSelection selected = ScopedSelectObject(dc, font.Get());
        ASSERT_TRUE(selected);
        EXPECT_EQ(selected.Get(), original);
        EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), font.Get());
    }
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), original);
    {
        // A failed selection (no such object) holds nothing and puts nothing back.
        const UniqueSelection failed = ScopedSelectObject(dc, nullptr);
        EXPECT_FALSE(failed);
    }
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), original);
    DeleteDC(dc);
}

TEST(Handles, AGlobalBlockStaysLockedUntilItsLastGuardGoes) {
    const UniqueGlobalMemory block(GlobalAlloc(GMEM_MOVEABLE, 64));
    ASSERT_TRUE(block);
    {
        UniqueGlobalLock locked = ScopedGlobalLock(block.Get());
        ASSERT_TRUE(locked);
        EXPECT_EQ(LockCount(block.Get()), 1u);
        {
            const UniqueGlobalLock moved(std::move(locked));
            EXPECT_FALSE(locked);
            static_cast<char*>(moved.Get())[0] = 'x';
            EXPECT_EQ(LockCount(block.Get()), 1u);
            locked = ScopedGlobalLock(block.Get());  // a second lock of its own
            EXPECT_EQ(LockCount(block.Get()), 2u);
        }
        EXPECT_EQ(LockCount(block.Get()), 1u);
    }
    EXPECT_EQ(LockCount(block.Get()), 0u);
    // A block that cannot be locked gives an empty guard.
    EXPECT_FALSE(ScopedGlobalLock(nullptr));
}

TEST(Handles, TheClipboardClosesWhenItsGuardGoes) {
    const HWND owner =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    // Other test processes share the clipboard: wait out their short holds.
    bool opened = false;
    for (int attempt = 0; attempt < 100 && !opened; ++attempt) {
        const UniqueClipboard clipboard = ScopedOpenClipboard(owner);
        opened = static_cast<bool>(clipboard);
        if (opened) {
            EXPECT_EQ(GetOpenClipboardWindow(), owner);
        } else {
            Sleep(20);
        }
    }
    ASSERT_TRUE(opened);
    EXPECT_NE(GetOpenClipboardWindow(), owner);
    DestroyWindow(owner);
}

// A medium whose release goes to an object of its own: ReleaseStgMedium releases that object
// instead of freeing the memory, so the count tells how often the medium was released.
TEST(Handles, AStorageMediumIsReleasedOnceWhenItsLastOwnerGoes) {
    CountedUnknown releaser;
    const UniqueGlobalMemory block(GlobalAlloc(GMEM_MOVEABLE, 16));
    ASSERT_TRUE(block);
    STGMEDIUM filled{};
    filled.tymed = TYMED_HGLOBAL;
    filled.hGlobal = block.Get();
    filled.pUnkForRelease = &releaser;
    {
        UniqueStgMedium moved;
        {
            UniqueStgMedium medium(filled);
            ASSERT_TRUE(medium);
            EXPECT_EQ(medium.Get()->hGlobal, block.Get());
            moved = std::move(medium);
        }
        EXPECT_EQ(releaser.releases, 0);
        EXPECT_EQ(moved.Get()->hGlobal, block.Get());
    }
    EXPECT_EQ(releaser.releases, 1);
    { const UniqueStgMedium empty; }
    EXPECT_EQ(releaser.releases, 1);
}

TEST(Handles, APropVariantIsClearedWhenItsOwnerGoesOrIsFilledAgain) {
    CountedUnknown held;
    {
        UniquePropVariant value;
        PROPVARIANT* slot = value.Put();
        slot->vt = VT_UNKNOWN;
        slot->punkVal = &held;
        ASSERT_TRUE(value);
        EXPECT_EQ(held.releases, 0);
        // Put clears what is held before it hands out the slot.
        ASSERT_EQ(InitPropVariantFromInt64(42, value.Put()), S_OK);
        EXPECT_EQ(held.releases, 1);
        EXPECT_EQ(value.Get()->hVal.QuadPart, 42);
    }
    EXPECT_EQ(held.releases, 1);
}

TEST(Handles, AScopeExitRunsItsActionOnceUnlessDismissed) {
    int runs = 0;
    {
        ScopeExit count([&runs] { ++runs; });
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);
    {
        ScopeExit count([&runs] { ++runs; });
        count.Dismiss();
    }
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace HalvotraWindows
