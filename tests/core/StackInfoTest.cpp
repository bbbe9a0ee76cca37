/*
 * Fetches the information function by number from the stack's entry point and checks what it
 * writes into the caller's buffer. Success returns 0 and refusal 1.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "UpnpStackApi.h"

namespace {
UpnpStackInfoFunc Info() {
    return reinterpret_cast<UpnpStackInfoFunc>(UpnpStackGetAPIExt(UPNP_STACK_INFO_FUNCTION));
}
}  // namespace

TEST(StackInfo, OnlyWhichOneGivesTheInformationFunction) {
    EXPECT_NE(Info(), nullptr);
    for (int which : {0, 2, 3, 4, 5, -1}) EXPECT_EQ(UpnpStackGetAPIExt(which), nullptr) << which;
}

TEST(StackInfo, TextsAreWrittenWithoutTerminator) {
    struct Case {
        int32_t item;
        const char* text;
    } cases[] = {{4, "9.8.11.2814"}, {5, "QVPLATFORM_IA32"}};
    for (const Case& c : cases) {
        char buffer[32];
        // The filler exposes a stray terminator: "9.8.11.2814" has 11 characters, so buffer[11]
        // must still be '#'.
        std::memset(buffer, '#', sizeof buffer);
        ASSERT_EQ(Info()(c.item, buffer), 0);
        const size_t n = std::strlen(c.text);
        EXPECT_EQ(std::string(buffer, n), c.text);
        EXPECT_EQ(buffer[n], '#') << "byte after the text was touched for item " << c.item;
    }
}

TEST(StackInfo, IntegerItemAndRefusals) {
    unsigned char buffer[8];
    std::memset(buffer, 0xAB, sizeof buffer);
    ASSERT_EQ(Info()(3, buffer), 0);
    int32_t value;
    std::memcpy(&value, buffer, sizeof value);
    EXPECT_EQ(value, 1);
    // The integer takes bytes 0 to 3, so byte 4 must keep its filler.
    EXPECT_EQ(buffer[4], 0xAB);

    for (int32_t item : {0, 1, 2, 6, 100}) {
        std::memset(buffer, 0xAB, sizeof buffer);
        EXPECT_EQ(Info()(item, buffer), 1) << item;
        EXPECT_EQ(buffer[0], 0xAB);
    }
    // The items that succeed above are refused when there is no buffer.
    for (int32_t item : {3, 4, 5}) EXPECT_EQ(Info()(item, nullptr), 1);
}
