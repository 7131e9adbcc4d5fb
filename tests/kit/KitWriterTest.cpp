// Tests of the kit writer's text conversion: a kit holds UTF-16 names, and a
// text that is not UTF-8 has none that gives its bytes back.
#include "kit/KitWriter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(KitWriterTest, TextsThatAreNotUtf8HaveNoKitForm) {
    const struct {
        std::string utf8;
        std::optional<std::u16string> units;
    } cases[] = {
        {"", u""},
        {"forms\\invoice.tpl", u"forms\\invoice.tpl"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x93\x84", u"\U0001F4C4"},  // a surrogate pair
        {"\xEF\xBF\xBD", u"\uFFFD"},          // the replacement character itself
        // Not UTF-8:
        {"a\xC0\xAF" "b", std::nullopt},         // an overlong "/"
        {"\xE0\x80\xAF", std::nullopt},          // an overlong "/" in three bytes
        {"caf\xE9", std::nullopt},               // a Latin-1 byte
        {"\x80x", std::nullopt},                 // a stray continuation byte
        {"cut\xE2\x82", std::nullopt},           // cut off by the end of the text
        {"\xED\xA0\x80", std::nullopt},          // an encoded surrogate
        {"\xF4\x90\x80\x80", std::nullopt},      // above U+10FFFF
        {std::string("a\0b", 3), std::nullopt},  // a NUL byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KitTextFromUtf8(c.utf8), c.units) << testing::PrintToString(c.utf8);
    }
}

}  // namespace
