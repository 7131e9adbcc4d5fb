// Tests of the locale conversions between WideString and NarrowString, their
// workers, CompareNoCase and OpenFileWide.
#include "core/TextConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ScratchDirectory.h"

namespace {

using testing_support::ScratchDirectory;
using testing_support::WriteFileBytes;

WideString Wide(const std::u16string& units) {
    WideString s;
    s.Assign(units.data(), units.size());
    return s;
}

NarrowString Narrow(const std::string& bytes) {
    NarrowString s;
    s.Assign(bytes.data(), bytes.size());
    return s;
}

std::u16string Units(const WideString& s) { return std::u16string(s.Data(), s.Length()); }
std::string Bytes(const NarrowString& s) { return std::string(s.Data(), s.Length()); }

class TextConversionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

struct NarrowCase {
    const char* name;
    std::string bytes;
    std::u16string units;
};

TEST_F(TextConversionTest, NarrowToWideDecodesOneUnitPerCharacter) {
    const std::vector<NarrowCase> cases = {
        {"empty", "", u""},
        {"ascii", "abc=/x y", u"abc=/x y"},
        {"two-byte character", "\xC3\x84", u"\u00C4"},
        {"three-byte character", "\xE2\x82\xAC", u"\u20AC"},
        {"above U+FFFF keeps its low 16 bits", "a\xF0\x9F\x98\x80z", std::u16string{u'a', char16_t(0xF600), u'z'}},
        {"embedded NUL ends the text", std::string("a\0b", 3), u"a"},
        {"cut-off character gives empty", "ab\xC3", u""},
        {"invalid byte gives empty", "ab\xFF" "cd", u""},
        {"longer than the inline storage", std::string(40, 'q') + "\xC3\xA9", std::u16string(40, u'q') + u"\u00E9"},
    };
    for (const NarrowCase& c : cases) {
        EXPECT_EQ(Units(NarrowToWide(Narrow(c.bytes))), c.units) << c.name;
    }
}

struct WideCase {
    const char* name;
    std::u16string units;
    std::string bytes;
};

TEST_F(TextConversionTest, WideToNarrowEncodesEachUnitAlone) {
    const std::vector<WideCase> cases = {
        {"empty", u"", ""},
        {"ascii", u"Path=/opt", "Path=/opt"},
        {"two-byte character", u"\u00C4", "\xC3\x84"},
        {"largest unit", std::u16string{char16_t(0xFFFF)}, "\xEF\xBF\xBF"},
        {"surrogate pair gives empty", u"a\U0001F600", ""},
        {"lone surrogate gives empty", std::u16string{u'x', char16_t(0xDC00)}, ""},
        {"zero unit ends the text", std::u16string{u'a', 0, u'b'}, "a"},
        {"longer than the inline storage", std::u16string(30, u'\u00E9'), [] {
             std::string s;
             for (int i = 0; i < 30; ++i) s += "\xC3\xA9";
             return s;
         }()},
    };
    for (const WideCase& c : cases) {
        EXPECT_EQ(Bytes(WideToNarrow(Wide(c.units))), c.bytes) << c.name;
    }
}

TEST_F(TextConversionTest, CharacterWithoutEncodingInTheLocaleGivesEmpty) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    EXPECT_TRUE(WideToNarrow(Wide(u"ab\u4E2D")).IsEmpty());
    EXPECT_EQ(Bytes(WideToNarrow(Wide(u"plain"))), "plain");
}

TEST_F(TextConversionTest, MultiByteToWideCountsAndStoresUpToCapacity) {
    const std::string source = "a\xC3\x84\xE2\x82\xAC" "b";  // four characters
    char16_t out[8];
    std::fill(std::begin(out), std::end(out), u'#');

    EXPECT_EQ(MultiByteToWide(0, 1, source.data(), int32_t(source.size()), out, 0), 4);
    EXPECT_EQ(out[0], u'#') << "capacity 0 stores nothing";

    EXPECT_EQ(MultiByteToWide(0, 1, source.data(), int32_t(source.size()), out, 2), 4);
    EXPECT_EQ(std::u16string(out, 3), u"a\u00C4#") << "exactly capacity units, no terminator";

    EXPECT_EQ(MultiByteToWide(0, 1, source.data(), int32_t(source.size()), out, 8), 4);
    EXPECT_EQ(std::u16string(out, 5), u"a\u00C4\u20ACb#");

    EXPECT_EQ(MultiByteToWide(0, 1, source.data(), 0, out, 8), 0);
    EXPECT_EQ(MultiByteToWide(0, 1, source.data(), -5, out, 8), 0);
}

TEST_F(TextConversionTest, MultiByteToWideRejectsCutOffSourceWithoutReadingPastIt) {
    // The source ends after the lead byte of a two-byte character; the heap
    // block is exactly that long, so a read beyond it is an ASan error, and the
    // byte behind it would complete the character.
    const std::string full = "x\xC3\x84";
    std::unique_ptr<char[]> source(new char[2]);
    std::memcpy(source.get(), full.data(), 2);
    char16_t out[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_EQ(MultiByteToWide(0, 1, source.get(), 2, out, 4), -1);
    EXPECT_EQ(out[0], u'#') << "nothing is stored";
    EXPECT_EQ(MultiByteToWide(0, 1, full.data(), 2, out, 4), -1) << "the length bounds the source";
}

TEST_F(TextConversionTest, WideToMultiByteZeroFillsAndStoresWholeCharactersOnly) {
    const std::u16string source = u"a\u00C4b";  // 1 + 2 + 1 bytes
    char out[6];
    std::memset(out, '#', sizeof out);

    EXPECT_EQ(WideToMultiByte(0, 0, source.data(), int32_t(source.size()), out, 0), 4);
    EXPECT_EQ(out[0], '#');

    EXPECT_EQ(WideToMultiByte(0, 0, source.data(), int32_t(source.size()), out, 2), 4);
    EXPECT_EQ(std::string(out, 3), std::string("a\0#", 3)) << "half a character is never written";

    EXPECT_EQ(WideToMultiByte(0, 0, source.data(), int32_t(source.size()), out, 5), 4);
    EXPECT_EQ(std::string(out, 6), std::string("a\xC3\x84" "b\0#", 6));

    const std::u16string surrogate = {u'a', char16_t(0xD83D)};
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(WideToMultiByte(0, 0, surrogate.data(), 2, out, 6), -1);
    EXPECT_EQ(out[0], '#') << "nothing is stored";
}

TEST_F(TextConversionTest, CompareNoCaseFoldsOnlyAsciiLetters) {
    struct Case {
        std::u16string a, b;
        int sign;
    };
    const std::vector<Case> cases = {
        {u"Template", u"TEMPLATE", 0},
        {u"abc", u"ABCD", -1},
        {u"b", u"A", 1},
        {u"", u"", 0},
        {u"", u"a", -1},
        {u"/opt/A", u"/OPT/a", 0},
        {u"\u00C4", u"\u00E4", -1},   // C3 84 against C3 A4: no folding
        {u"\u00E9", u"z", 1},         // bytes compare unsigned
        {std::u16string{char16_t(0xD800)}, std::u16string{char16_t(0xDFFF)}, 0},  // both fail: both empty
    };
    for (const Case& c : cases) {
        const int32_t result = CompareNoCase(Wide(c.a), Wide(c.b));
        const int sign = (result > 0) - (result < 0);
        EXPECT_EQ(sign, c.sign) << std::string(WideToNarrow(Wide(c.a)).Data()) << " vs "
                                << std::string(WideToNarrow(Wide(c.b)).Data());
    }
}

TEST_F(TextConversionTest, OpenFileWideOpensTheNarrowPathForPlainBytes) {
    ScratchDirectory scratch;
    const std::string bytes = "k=\xC3\x84\r\n";
    WriteFileBytes(scratch / "\xC3\x84.cfg", bytes);
    const WideString path = ConcatWideChars(NarrowToWide(MakeNarrowString(scratch.Path().c_str())), u"/\u00C4.cfg");

    FILE* stream = OpenFileWide(path.Data(), u"rt, ccs=UNICODE");
    ASSERT_NE(stream, nullptr);
    char read[16] = {};
    EXPECT_EQ(std::fread(read, 1, sizeof read, stream), bytes.size());
    EXPECT_EQ(std::string(read, bytes.size()), bytes);
    std::fclose(stream);

    errno = 0;
    const WideString missing = ConcatWideChars(path, u".missing");
    EXPECT_EQ(OpenFileWide(missing.Data(), u"r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
