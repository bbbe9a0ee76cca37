/*
 * Checks that IsPrivateProperty recognises the prefix "vovizi:" in any letter case, at the start
 * or after "@" or ":", while a missing colon, a letter in front, an empty name or null makes the
 * answer false.
 */
#include "didl/PrivateProperty.h"

#include <gtest/gtest.h>

namespace {

TEST(PrivateProperty, NamesOfTheStacksOwnPropertiesInAnySpelling) {
    const struct {
        const char* name;
        bool isPrivate;
    } cases[] = {
        {"vovizi:filepath", true},  {"vovizi:date", true},         {"VOVIZI:FilePath", true},
        {"res@vovizi:path", true},  {"upnp:x::vovizi:y", true},    {"vovizi:", true},
        {"dc:title", false},        {"res@protocolInfo", false},   {"xvovizi:filepath", false},
        {"vovizi", false},          {"", false},                   {nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPrivateProperty(c.name), c.isPrivate) << (c.name ? c.name : "NULL");
}

}  // namespace
