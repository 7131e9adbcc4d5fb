// Tests of the locale-independent conversions between WideString and UTF-8.
#include "core/Utf8Conversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "tests/support/StringUnits.h"

namespace {

using testing_support::Bytes;
using testing_support::NarrowBytes;
using testing_support::Units;
using testing_support::WideUnits;

// The locale must not matter: every case runs under "C", whose encoding is
// ASCII, and under C.UTF-8.
class Utf8ConversionTest : public ::testing::TestWithParam<const char*> {
protected:
    // If the locale cannot be set, the case is skipped rather than failed, so a system without
    // C.UTF-8 still runs the "C" instance.
    void SetUp() override {
        if (std::setlocale(LC_ALL, GetParam()) == nullptr) {
            GTEST_SKIP() << "locale " << GetParam() << " is not available";
        }
    }
    // Going back to "C" after every case keeps a UTF-8 locale from leaking into later tests of the
    // same program.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// Valid text converts both ways without loss.
TEST_P(Utf8ConversionTest, ValidTextRoundTrips) {
    const struct {
        const char* name;
        std::string utf8;
        std::u16string units;
    } cases[] = {
        {"empty", "", u""},
        {"ascii", "Next >", u"Next >"},
        {"two-byte", "\xC3\x84nderung", u"\u00C4nderung"},
        {"cyrillic", "\xD0\x9E\xD1\x82\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB0", u"\u041E\u0442\u043C\u0435\u043D\u0430"},
        {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
        {"last of the 16-bit range", "\xEF\xBF\xBF", u"\uFFFF"},
        {"beyond 16 bits: a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"highest character", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row is checked in both directions, so its two columns must map exactly onto each
        // other; NarrowBytes, WideUnits, Units and Bytes only move text between the std strings
        // and the string classes.
        EXPECT_EQ(Units(Utf8ToWide(NarrowBytes(c.utf8))), c.units);
        EXPECT_EQ(Bytes(WideToUtf8(WideUnits(c.units))), c.utf8);
    }
}

// Bytes that are no UTF-8 give U+FFFD each, and the valid text around them
// stays.
TEST_P(Utf8ConversionTest, InvalidBytesBecomeReplacementCharacters) {
    const struct {
        const char* name;
        std::string utf8;
        std::u16string units;
    } cases[] = {
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"latin-1 byte", "caf\xE9", u"caf\uFFFD"},
        {"cut off at the end", "a\xD0", u"a\uFFFD"},
        {"cut off inside", "\xE2\x82z", u"\uFFFD\uFFFDz"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead", "\xFF", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expectations give one U+FFFD per rejected byte, not one per malformed sequence: the
        // overlong pair yields two, the encoded surrogate three and the sequence above U+10FFFF
        // four. Only the decoding direction is checked, since a replaced byte cannot come back.
        EXPECT_EQ(Units(Utf8ToWide(NarrowBytes(c.utf8))), c.units);
    }
}

// The toolkit rejects invalid UTF-8, so a lone surrogate never reaches it.
TEST_P(Utf8ConversionTest, LoneSurrogatesBecomeReplacementCharacters) {
    const struct {
        const char* name;
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {"lone high", u"a\xD83Dz", "a\xEF\xBF\xBDz"},
        {"lone low", u"\xDE00", "\xEF\xBF\xBD"},
        {"high at the end", u"x\xD83D", "x\xEF\xBF\xBD"},
        {"pair in the wrong order", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each unpaired unit becomes the three-byte UTF-8 form of U+FFFD on its own; a low unit
        // followed by a high one is two lone surrogates, so it gives two replacements.
        EXPECT_EQ(Bytes(WideToUtf8(WideUnits(c.units))), c.utf8);
    }
}

TEST_P(Utf8ConversionTest, ZeroEndsTheText) {
    // Both conversions stop at the first zero unit even though the explicit length is 5, so
    // whatever follows an embedded zero is dropped.
    EXPECT_EQ(Units(Utf8ToWide(NarrowBytes(std::string("ab\0cd", 5)))), u"ab");
    EXPECT_EQ(Bytes(WideToUtf8(WideUnits(std::u16string(u"ab\0cd", 5)))), "ab");
}

// The name generator maps index 1 to "CUtf8" because a test name may hold only letters, digits and
// underscores, and "C.UTF-8" has a dot and a dash.
INSTANTIATE_TEST_SUITE_P(Locales, Utf8ConversionTest, ::testing::Values("C", "C.UTF-8"),
                         [](const auto& info) { return std::string(info.index == 0 ? "C" : "CUtf8"); });

}  // namespace
