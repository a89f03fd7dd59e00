// Uses the real (Wine) clipboard; every clipboard test lives in this one program so that they
// never race each other.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/Handles.h"
#include "common/Text.h"
#include "common/MainWindow.h"
#include "modules/device/ClipboardModule.h"
#include "testkit/GlobalBlock.h"
#include "testkit/TestRuntime.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Testing;

namespace {

UniqueClipboard OpenWithRetry(HWND owner = nullptr) {
    for (int i = 0; i < 200; ++i) {
        if (UniqueClipboard clipboard = ScopedOpenClipboard(owner)) return clipboard;
        Sleep(10);
    }
    return UniqueClipboard();
}

// Puts the first size bytes of text on the clipboard directly, as its Unicode text.
void RawSetBlock(const std::wstring& text, size_t size) {
    const UniqueClipboard clipboard = OpenWithRetry();
    ASSERT_TRUE(clipboard);
    EmptyClipboard();
    EXPECT_TRUE(SetClipboardData(CF_UNICODETEXT, GlobalBlockOf(text.c_str(), size)));
}

// Puts text on the clipboard directly, every unit and a NUL.
void RawSetText(const std::wstring& text) {
    RawSetBlock(text, (text.size() + 1) * sizeof(wchar_t));
}

// The whole CF_UNICODETEXT block, or nothing when there is none.
std::optional<std::wstring> RawBlock() {
    const UniqueClipboard clipboard = OpenWithRetry();
    if (!clipboard) return std::nullopt;
    std::optional<std::wstring> result;
    if (HANDLE handle = GetClipboardData(CF_UNICODETEXT)) {
        if (const UniqueGlobalLock data = ScopedGlobalLock(handle)) {
            result = std::wstring(static_cast<const wchar_t*>(data.Get()),
                                  GlobalSize(handle) / sizeof(wchar_t));
        }
    }
    return result;
}

// The text part of the block: up to the first NUL.
std::optional<std::wstring> RawText() {
    auto block = RawBlock();
    if (block) block->resize(wcsnlen(block->c_str(), block->size()));
    return block;
}

HWND CreateMessageWindow() {
    return CreateWindowExW(0, L"STATIC", L"clipboard test", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           nullptr, nullptr);
}

// Another thread that keeps the clipboard open (through a window of its own) until released.
class ClipboardHolder {
public:
    ClipboardHolder() {
        m_thread = std::thread([this] {
            HWND window = CreateMessageWindow();
            {
                const UniqueClipboard clipboard =
                    window ? OpenWithRetry(window) : UniqueClipboard();
                m_opened = static_cast<bool>(clipboard);
                SetEvent(m_ready.Get());
                WaitForSingleObject(m_release.Get(), 30000);
            }
            if (window) DestroyWindow(window);
        });
        WaitForSingleObject(m_ready.Get(), 30000);
    }
    ~ClipboardHolder() { Release(); }
    bool Opened() const { return m_opened; }
    void Release() {
        SetEvent(m_release.Get());
        if (m_thread.joinable()) m_thread.join();
    }

private:
    UniqueKernelHandle m_ready{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueKernelHandle m_release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    bool m_opened = false;
    std::thread m_thread;
};

// True when a thread with a window of its own can open the clipboard, i.e. nobody holds it.
bool ClipboardIsFree() {
    ClipboardHolder probe;
    return probe.Opened();
}

class Clipboard : public testing::Test {
protected:
    std::string GetString() {
        PromiseResult result = rt.CallPromise("RNWinClipboard", "getString");
        EXPECT_TRUE(result.settled);
        EXPECT_TRUE(result.resolved) << result.message;
        return result.value.is_string() ? result.value.get<std::string>() : "<not a string>";
    }
    void SetString(json argument) {
        rt.Call("RNWinClipboard", "setString", json::array({std::move(argument)}));
    }

    TestRuntime rt;
};

}  // namespace

TEST_F(Clipboard, RoundTripsTextWithSurrogatePairs) {
    const std::string text =
        "caf\xC3\xA9 \xF0\x9F\x98\x80 \xF0\x9D\x84\x9E \xE4\xB8\xAD\xE6\x96\x87";
    SetString(text);
    EXPECT_EQ(RawBlock(), Utf8ToWide(text) + L'\0');
    EXPECT_EQ(GetString(), text);
}

TEST_F(Clipboard, EmbeddedNulIsWrittenWholeAndReadUpToIt) {
    SetString(std::string("before\0after", 12));
    EXPECT_EQ(RawBlock(), std::wstring(L"before\0after\0", 13));
    EXPECT_EQ(GetString(), "before");
}

// Other programs may leave Unicode text without its terminating NUL, in a block of exactly the
// text's size or with a stray odd byte: all of its whole units are the text. Wine's clipboard
// writes a NUL into the last unit of every block it is given, so a block of exactly the text's
// size is read here without it; one with an odd byte keeps its units through the clipboard.
TEST_F(Clipboard, TextWithoutATerminatingNulIsReadWhole) {
    const struct {
        std::wstring text;
        size_t extraBytes;
    } cases[] = {
        {L"no terminator", 0}, {L"x", 0},      {L"caf\u00e9 \U0001F600", 0},
        {L"odd", 1},           {L"\u00e9", 1}, {L"no terminator", 1},
    };
    for (const auto& c : cases) {
        const std::string expected = WideToUtf8(c.text);
        SCOPED_TRACE(testing::Message() << expected << " and " << c.extraBytes << " more bytes");
        // The odd byte is the first half of a NUL unit, which does not fit.
        const std::wstring withNul = c.text + L'\0';
        const size_t size = c.text.size() * sizeof(wchar_t) + c.extraBytes;
        if (c.extraBytes == 0) {
            const UniqueGlobalMemory block(GlobalBlockOf(withNul.c_str(), size));
            ASSERT_TRUE(block);
            ASSERT_EQ(GlobalSize(block.Get()), size);
            std::string text = "<unread>";
            EXPECT_TRUE(ReadTextBlock(block.Get(), text));
            EXPECT_EQ(text, expected);
        } else {
            RawSetBlock(withNul, size);
            ASSERT_EQ(RawBlock(), c.text);
            EXPECT_EQ(GetString(), expected);
        }
    }
}

TEST_F(Clipboard, ArgumentsThatAreNotTextWriteTheirStringReading) {
    struct Case {
        json argument;
        const wchar_t* written;
    } cases[] = {
        {"", L""}, {nullptr, L""}, {2.5, L"2.5"}, {true, L"true"}, {json::object({{"a", 1}}), L""},
    };
    for (const auto& c : cases) {
        RawSetText(L"previous");
        SetString(c.argument);
        EXPECT_EQ(RawBlock(), std::wstring(c.written) + L'\0') << c.argument.dump();
        EXPECT_EQ(GetString(), WideToUtf8(c.written)) << c.argument.dump();
    }
}

TEST_F(Clipboard, NonTextDataReadsAsEmpty) {
    UINT format = RegisterClipboardFormatW(L"HalvotraTestPrivateFormat");
    ASSERT_NE(format, 0u);
    {
        const UniqueClipboard clipboard = OpenWithRetry();
        ASSERT_TRUE(clipboard);
        EmptyClipboard();
        EXPECT_TRUE(SetClipboardData(format, GlobalBlockOf(std::string(16, 'A'))));
    }
    ASSERT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));

    EXPECT_EQ(GetString(), "");
    EXPECT_TRUE(ClipboardIsFree());
}

TEST_F(Clipboard, ClipboardHeldByAnotherThreadIsLeftAlone) {
    RawSetText(L"kept");
    {
        ClipboardHolder holder;
        ASSERT_TRUE(holder.Opened());
        SetString("replaced");
        EXPECT_EQ(GetString(), "");
        holder.Release();
    }
    EXPECT_EQ(RawText(), L"kept");
    EXPECT_EQ(GetString(), "kept");
}

// Another program holding the clipboard for a moment (as clipboard managers do) does not make a
// read fail: the read tries again until the clipboard is free.
TEST_F(Clipboard, AReadWaitsOutABriefHolder) {
    RawSetText(L"after the wait");
    ClipboardHolder holder;
    ASSERT_TRUE(holder.Opened());
    std::thread release([&holder] {
        Sleep(30);
        holder.Release();
    });
    EXPECT_EQ(GetString(), "after the wait");
    release.join();
}

TEST_F(Clipboard, MainWindowOwnsWhatIsWritten) {
    HWND window = CreateMessageWindow();
    ASSERT_NE(window, nullptr);
    MainWindowHandle = window;
    SetString("owned");
    HWND owner = GetClipboardOwner();
    MainWindowHandle = nullptr;
    EXPECT_EQ(owner, window);
    EXPECT_EQ(GetString(), "owned");
    DestroyWindow(window);
}

TEST(WithClipboard, ClosesTheClipboardWhateverTheAction) {
    struct Case {
        const char* label;
        std::function<bool()> action;
        bool expected;
    } cases[] = {
        {"true", [] { return true; }, true},
        {"false", [] { return false; }, false},
        {"throws", []() -> bool { throw std::runtime_error("boom"); }, false},
        {"empty", std::function<bool()>(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithClipboard(c.action), c.expected) << c.label;
        EXPECT_TRUE(ClipboardIsFree()) << c.label;
    }
}

TEST(WithClipboard, GivesUpWithoutRunningTheActionWhileHeld) {
    ClipboardHolder holder;
    ASSERT_TRUE(holder.Opened());
    bool ran = false;
    EXPECT_FALSE(WithClipboard([&ran] { return ran = true; }));
    EXPECT_FALSE(ran);
}
