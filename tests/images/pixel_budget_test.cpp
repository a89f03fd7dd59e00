// One pixel budget for every decode of the process: calls at once wait for room in the order they
// came, a call larger than the whole budget is refused at once, and video frames take from the
// same budget. What the product holds is read through the budget itself (Held, MostHeld,
// Waiting), never through timing.
#include <windows.h>

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/ImageHeader.h"
#include "platform/winrt/Async.h"
#include "platform/winrt/imaging/PixelBudget.h"
#include "testkit/TestRuntime.h"
#include "tests/images/ImageFiles.h"
#include "tests/images/ImageTestSupport.h"
#include "tests/images/ModuleTestSupport.h"

namespace HalvotraWindows {
namespace {

using namespace ImageTests;
using Testing::PromiseResult;
using Testing::PumpUntil;
using Testing::TestRuntime;
using winrt::Windows::Graphics::Imaging::PixelBudget;
using winrt::Windows::Graphics::Imaging::PixelReservation;
using namespace std::chrono_literals;

// A reservation taken by a coroutine, as a decode takes one.
struct Taken {
    std::atomic<bool> granted{false};
    PixelReservation reservation;
};

winrt::fire_and_forget Take(PixelBudget& budget, uint64_t pixels, std::shared_ptr<Taken> taken) {
    taken->reservation = co_await budget.Reserve(pixels);
    taken->granted = true;
}

std::shared_ptr<Taken> Reserve(PixelBudget& budget, uint64_t pixels) {
    auto taken = std::make_shared<Taken>();
    Take(budget, pixels, taken);
    return taken;
}

bool Granted(const std::shared_ptr<Taken>& taken) {
    return PumpUntil([&] { return taken->granted.load(); }, 20s);
}

TEST(PixelBudget, WaitersGoOnInTheOrderTheyCameOnceThereIsRoom) {
    PixelBudget budget(100);
    const auto first = Reserve(budget, 60);
    ASSERT_TRUE(first->granted);
    const auto second = Reserve(budget, 50);
    // 10 would fit, but goes behind the 50 that came first.
    const auto third = Reserve(budget, 10);
    EXPECT_FALSE(second->granted);
    EXPECT_FALSE(third->granted);
    EXPECT_EQ(budget.Waiting(), 2u);
    EXPECT_EQ(budget.Held(), 60u);

    first->reservation = PixelReservation();
    ASSERT_TRUE(Granted(second));
    ASSERT_TRUE(Granted(third));
    EXPECT_EQ(budget.Held(), 60u);
    EXPECT_EQ(budget.Waiting(), 0u);
    EXPECT_EQ(budget.MostHeld(), 60u);
    second->reservation = PixelReservation();
    third->reservation = PixelReservation();
    EXPECT_EQ(budget.Held(), 0u);

    // More than the whole budget never fits: refused at once, with the size error.
    try {
        budget.Reserve(101);
        ADD_FAILURE() << "101 pixels of 100 reserved";
    } catch (const winrt::hresult_error& error) {
        EXPECT_EQ(static_cast<uint32_t>(error.code()), 0x88982F51u);
    }
    EXPECT_EQ(budget.Waiting(), 0u);
}

// The process's budget at another capacity for one test.
class ProcessCapacity {
public:
    explicit ProcessCapacity(uint64_t pixels) { PixelBudget::Process().SetCapacity(pixels); }
    ~ProcessCapacity() { PixelBudget::Process().SetCapacity(kMaxSourcePixels); }
};

std::string WritePng(const wchar_t* name, PixelSize size) {
    const std::wstring path = g_temp->Folder() + L"\\" + name;
    WriteBytes(path, ImageFiles::Png(size.width, size.height));
    return WideToUtf8(path);
}

std::string Fixture(const char* name) {
    const char* folder = std::getenv("HALVOTRA_IMAGE_FIXTURES");
    return folder ? WideToUtf8(WinePath(folder)) + "\\" + name : std::string();
}

TEST(ProcessPixelBudget, CallsAtOnceHoldNoMoreThanTheBudgetTogether) {
    TestRuntime runtime;
    const std::string png = WritePng(L"together.png", {400, 300});
    // Two images and a half.
    const ProcessCapacity capacity(300000);
    std::vector<TestRuntime::PendingPromise> calls;
    for (int i = 0; i < 8; ++i) {
        calls.push_back(runtime.StartPromise("RNWinImageThumb", "compress",
                                             Testing::json::array({png, 100, 0, 0.8})));
    }
    for (auto& call : calls) {
        const PromiseResult result = call.Wait(120s);
        EXPECT_TRUE(result.resolved) << result.message;
    }
    EXPECT_GE(PixelBudget::Process().MostHeld(), 400u * 300);
    EXPECT_LE(PixelBudget::Process().MostHeld(), 300000u);
    EXPECT_TRUE(PumpUntil([] { return PixelBudget::Process().Held() == 0; }, 20s));
}

struct Call {
    const char* what;
    const char* method;
    std::string source;
    uint64_t pixels;  // what the call's largest decode holds
};

std::vector<Call> Calls() {
    return {
        {"compress of 400x300", "compress", WritePng(L"waits.png", {400, 300}), 400 * 300},
        // The frame as decoded, before it is shrunk to 320 wide.
        {"video frame of 322x180", "createVideoThumbnail", Fixture("h264-322x180.mp4"), 322 * 180},
    };
}

Testing::json ArgumentsOf(const Call& call) {
    return call.method == std::string("compress") ? Testing::json::array({call.source, 100, 0, 0.8})
                                                  : Testing::json::array({call.source, 500});
}

TEST(ProcessPixelBudget, ACallWaitsUntilItsPixelsFitBesideTheOthers) {
    TestRuntime runtime;
    for (const Call& call : Calls()) {
        const ProcessCapacity capacity(call.pixels);
        // One pixel held elsewhere: the call's pixels no longer fit until it is given back.
        const auto other = Reserve(PixelBudget::Process(), 1);
        ASSERT_TRUE(Granted(other));
        auto pending = runtime.StartPromise("RNWinImageThumb", call.method, ArgumentsOf(call));
        EXPECT_TRUE(PumpUntil([] { return PixelBudget::Process().Waiting() == 1; }, 30s))
            << call.what;
        EXPECT_EQ(pending.Settlements(), 0) << call.what;
        other->reservation = PixelReservation();
        const PromiseResult result = pending.Wait(60s);
        EXPECT_TRUE(result.resolved) << call.what << ": " << result.message;
        EXPECT_LE(PixelBudget::Process().MostHeld(), call.pixels) << call.what;
        EXPECT_TRUE(PumpUntil([] { return PixelBudget::Process().Held() == 0; }, 20s));
    }
}

TEST(ProcessPixelBudget, ACallLargerThanTheWholeBudgetIsRefusedAtOnce) {
    TestRuntime runtime;
    for (const Call& call : Calls()) {
        const ProcessCapacity capacity(call.pixels - 1);
        // The whole budget is held: a call that waited for room would never settle.
        const auto other = Reserve(PixelBudget::Process(), call.pixels - 1);
        ASSERT_TRUE(Granted(other));
        const PromiseResult result =
            runtime.CallPromise("RNWinImageThumb", call.method, ArgumentsOf(call), 60s);
        EXPECT_FALSE(result.resolved) << call.what;
        EXPECT_EQ(result.message, "0x88982F51") << call.what;
        EXPECT_EQ(PixelBudget::Process().Waiting(), 0u) << call.what;
    }
}

}  // namespace
}  // namespace HalvotraWindows
