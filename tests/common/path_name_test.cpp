// The name under which a picked or dropped file is reported.
#include <gtest/gtest.h>

#include "common/PathName.h"
#include "common/Text.h"

namespace HalvotraWindows {
namespace {

// Both backslash and forward slash count as separators and whichever comes last wins; a trailing
// separator gives an empty name, and a path with none is its own name.
TEST(NameAfterLastSeparator, IsTheTextAfterTheLastSeparator) {
    const struct {
        const wchar_t* path;
        const wchar_t* name;
    } cases[] = {
        {L"C:\\Users\\me\\report.pdf", L"report.pdf"},
        {L"C:/Users/me/photo.jpg", L"photo.jpg"},
        {L"C:\\mixed/sep\\last", L"last"},
        {L"C:\\mixed\\sep/last", L"last"},
        {L"C:\\folder\\", L""},
        {L"C:\\folder/", L""},
        {L"C:", L"C:"},
        {L"\\\\server\\share", L"share"},
        {L"noSeparator.txt", L"noSeparator.txt"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        // The path goes through WideToUtf8 so that a failing case prints readably.
        EXPECT_EQ(NameAfterLastSeparator(c.path), c.name) << WideToUtf8(c.path);
    }
}

}  // namespace
}  // namespace HalvotraWindows
