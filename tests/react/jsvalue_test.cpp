#include <gtest/gtest.h>
#include "platform/react/JSValue.h"
using namespace Microsoft::ReactNative;
TEST(JSValue, Smoke) { EXPECT_EQ(JSValue(1.5).AsString(), "1.5"); }
