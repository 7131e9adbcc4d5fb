// Tests of the locale conversions between WideString and NarrowString, their
// workers, CompareNoCase and OpenFileWide.
#include "core/TextConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/ScratchDirectory.h"
#include "tests/support/StringUnits.h"

namespace {

using testing_support::Bytes;
using testing_support::NarrowBytes;
using testing_support::ScratchDirectory;
using testing_support::Units;
using testing_support::WideUnits;
using testing_support::WriteFileBytes;


// Some tests switch to the C locale after SetUp; TearDown sets "C" in every case.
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

// Bytes that do not start a complete, valid character each become the unit 0xDC00 plus the byte:
// 0xFF gives 0xDCFF, the cut-off E2 82 gives 0xDCE2 0xDC82, and an encoded surrogate ED B2 80 is
// kept byte by byte. A character above U+FFFF gives two units.
TEST_F(TextConversionTest, NarrowToWideDecodesOneUnitPerCharacter) {
    const std::vector<NarrowCase> cases = {
        {"empty", "", u""},
        {"ascii", "abc=/x y", u"abc=/x y"},
        {"two-byte character", "\xC3\x84", u"\u00C4"},
        {"three-byte character", "\xE2\x82\xAC", u"\u20AC"},
        {"above U+FFFF becomes a surrogate pair", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
        {"embedded NUL ends the text", std::string("a\0b", 3), u"a"},
        {"cut-off character keeps its bytes", "ab\xE2\x82", std::u16string{u'a', u'b', 0xDCE2, 0xDC82}},
        {"invalid byte keeps its value", "ab\xFF" "cd", std::u16string{u'a', u'b', 0xDCFF, u'c', u'd'}},
        {"Latin-1 text", "J\xFCrgen", std::u16string{u'J', 0xDCFC, u'r', u'g', u'e', u'n'}},
        {"encoded surrogate is not a character", "\xED\xB2\x80", std::u16string{0xDCED, 0xDCB2, 0xDC80}},
        {"longer than the inline storage", std::string(40, 'q') + "\xC3\xA9", std::u16string(40, u'q') + u"\u00E9"},
    };
    for (const NarrowCase& c : cases) {
        EXPECT_EQ(Units(NarrowToWide(NarrowBytes(c.bytes))), c.units) << c.name;
    }
}

struct WideCase {
    const char* name;
    std::u16string units;
    std::string bytes;
};

// Units 0xDC80 to 0xDCFF turn back into their single bytes, which undoes the decoding. A surrogate
// pair is encoded as one four-byte character even when its low half falls in that range. Any other
// lone surrogate makes the whole result empty rather than partial.
TEST_F(TextConversionTest, WideToNarrowEncodesEachUnitAlone) {
    const std::vector<WideCase> cases = {
        {"empty", u"", ""},
        {"ascii", u"Path=/opt", "Path=/opt"},
        {"two-byte character", u"\u00C4", "\xC3\x84"},
        {"largest unit", std::u16string{char16_t(0xFFFF)}, "\xEF\xBF\xBF"},
        {"surrogate pair is one character", u"a\U0001F600", "a\xF0\x9F\x98\x80"},
        {"reserved unit is its byte", std::u16string{u'x', 0xDC80, 0xDCFF}, "x\x80\xFF"},
        {"pair whose low half lies in the reserved range", u"\U0001F480", "\xF0\x9F\x92\x80"},
        {"lone surrogate outside the reserved range gives empty", std::u16string{u'x', char16_t(0xDC00)}, ""},
        {"lone high surrogate gives empty", std::u16string{char16_t(0xD83D), u'x'}, ""},
        {"longer than the inline storage", std::u16string(30, u'\u00E9'), [] {
             std::string s;
             // Thirty two-byte sequences, 60 bytes in all.
             for (int i = 0; i < 30; ++i) s += "\xC3\xA9";
             return s;
         }()},
    };
    for (const WideCase& c : cases) {
        EXPECT_EQ(Bytes(WideToNarrow(WideUnits(c.units))), c.bytes) << c.name;
    }
}

// The part before a zero unit names another file than the whole text: a text
// holding one, wherever it stands, has no byte form for the system and gives
// empty. The writers of text files still keep the zero as a character.
TEST_F(TextConversionTest, ZeroUnitAnywhereGivesEmpty) {
    const struct {
        const char* name;
        std::u16string units;
    } cases[] = {
        {"at the start", std::u16string(u"\0/tmp/t1", 8)},
        {"in the middle", std::u16string(u"/tmp/t1\0junk", 12)},
        {"at the end", std::u16string(u"/tmp/t1\0", 8)},
        {"longer than the inline storage", std::u16string(30, u'q') + u'\0' + u"junk"},
    };
    for (const auto& c : cases) {
        // Marks each failure with the case it came from.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Bytes(WideToNarrow(WideUnits(c.units))), "");
        NarrowString whole;
        ASSERT_TRUE(EncodeWholeText(WideUnits(c.units), whole));
        // Every unit here is ASCII or zero, so widening each byte gives the expected text, zeros
        // included.
        EXPECT_EQ(Bytes(whole), std::string(c.units.begin(), c.units.end()));
    }
}

// A character that did not come from a byte and that the locale cannot encode
// has no byte form that would name the same file: the text gives empty.
TEST_F(TextConversionTest, CharacterWithoutEncodingInTheLocaleGivesEmpty) {
    // Switching after the fixture's SetUp makes the C locale apply only to this test, because
    // TearDown resets it.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    EXPECT_TRUE(WideToNarrow(WideUnits(u"ab\u4E2D")).IsEmpty());
    EXPECT_TRUE(WideToNarrow(WideUnits(u"Gro\u00DF")).IsEmpty());
    EXPECT_EQ(Bytes(WideToNarrow(WideUnits(u"plain"))), "plain");
}

// Under the C locale every byte above 0x7F is undecodable: a UTF-8 path is
// kept as reserved units and written back unchanged.
TEST_F(TextConversionTest, NonAsciiBytesSurviveTheCLocale) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const std::string path = "/home/u/\xD0\xA8\xD0\xB0\xD0\xB1\xD0\xBB\xD0\xBE\xD0\xBD\xD1\x8B";
    const WideString wide = NarrowToWide(NarrowBytes(path));
    // Under C each of the 14 bytes after "/home/u/" becomes one unit, so the length equals the
    // byte count of 22.
    EXPECT_EQ(wide.Length(), path.size());
    // The ninth unit comes from the first non-ASCII byte 0xD0.
    EXPECT_EQ(Units(wide).substr(0, 9), u"/home/u/\xDCD0");
    EXPECT_EQ(Bytes(WideToNarrow(wide)), path);
}

// Random byte strings, biased towards the bytes of multibyte sequences, come
// back byte for byte under the C and a UTF-8 locale.
TEST_F(TextConversionTest, RandomBytesRoundTripUnderEveryLocale) {
    // The table mixes ASCII bytes, continuation bytes, lead bytes and bytes that never occur in
    // UTF-8, such as C0, F5, FE and FF.
    const unsigned char interesting[] = {0x41, 0x2F, 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xC3, 0xDF, 0xE0,
                                         0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFE, 0xFF, 0x9F, 0xA0};
    for (const char* locale : {"C", "C.UTF-8"}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
        // The fixed seed makes every failure reproducible and gives each locale the same inputs.
        std::mt19937 random(20261215);
        for (int round = 0; round < 2000; ++round) {
            std::string bytes(random() % 40, '\0');
            for (char& b : bytes) {
                const uint32_t r = random();
                // The low bit chooses between the table and any byte from 1 to 255. Zero is left
                // out because a NUL byte ends the decoded text.
                b = static_cast<char>((r & 1) != 0 ? interesting[(r >> 1) % sizeof interesting] : 1 + (r >> 1) % 255);
            }
            const WideString wide = NarrowToWide(NarrowBytes(bytes));
            const NarrowString back = WideToNarrow(wide);
            ASSERT_EQ(Bytes(back), bytes) << locale << ", round " << round;
            NarrowString whole;
            ASSERT_TRUE(EncodeWholeText(wide, whole));
            // EncodeWholeText must give back the same bytes as WideToNarrow whenever the text
            // holds no zero unit.
            ASSERT_EQ(Bytes(whole), bytes) << locale << ", round " << round;
        }
    }
}

TEST_F(TextConversionTest, EncodeWholeTextKeepsZeroUnitsAndReportsFailure) {
    NarrowString out = NarrowBytes("unchanged");
    // The zero unit stays a byte inside the output, and the result is true.
    ASSERT_TRUE(EncodeWholeText(WideUnits(std::u16string(u"a\0\u00C4", 3)), out));
    EXPECT_EQ(Bytes(out), std::string("a\0\xC3\x84", 4));
    out = NarrowBytes("unchanged");
    // The lone 0xD800 fails the call, and out keeps its earlier contents, so the caller can tell
    // the failure apart from a result.
    EXPECT_FALSE(EncodeWholeText(WideUnits(std::u16string{u'a', 0, 0xD800}), out));
    EXPECT_EQ(Bytes(out), "unchanged");
}

// Pieces cut anywhere, even inside a character, decode as the whole stream;
// a NUL byte is a character, and a cut-off end keeps its bytes.
TEST_F(TextConversionTest, StreamDecoderJoinsCharactersAcrossPieces) {
    // The stream is 12 bytes: a, NUL, a two-byte and a four-byte character, the invalid 0xFF, z,
    // and a cut-off three-byte sequence.
    const std::string stream = std::string("a\0\xC3\x84\xF0\x9F\x98\x80\xFF", 9) + "z\xE2\x82";
    const std::u16string expected = std::u16string{u'a', 0, 0xC4, 0xD83D, 0xDE00, 0xDCFF, u'z', 0xDCE2, 0xDC82};
    // Piece sizes run from 1, which splits every multibyte character, up to the whole stream at
    // 12.
    for (size_t piece = 1; piece <= stream.size(); ++piece) {
        StreamDecoder decoder;
        std::u16string decoded;
        // MaxUnits(piece) sizes a buffer large enough for any one Decode call on that many bytes,
        // so the buffer can be reused.
        std::vector<char16_t> units(StreamDecoder::MaxUnits(piece));
        for (size_t at = 0; at < stream.size(); at += piece) {
            const size_t n = std::min(piece, stream.size() - at);
            // Decode returns the number of units written; bytes of a character split between
            // pieces stay in the decoder until the next call.
            decoded.append(units.data(), decoder.Decode(stream.data() + at, n, units.data()));
        }
        // Finish writes out the bytes still held, here E2 82 as 0xDCE2 and 0xDC82.
        decoded.append(units.data(), decoder.Finish(units.data()));
        EXPECT_EQ(decoded, expected) << "pieces of " << piece;
    }
}

TEST_F(TextConversionTest, MultiByteToWideCountsAndStoresUpToCapacity) {
    const std::string source = "a\xC3\x84\xE2\x82\xAC" "b";  // four characters
    char16_t out[8];
    std::fill(std::begin(out), std::end(out), u'#');

    // The return value counts all four characters whatever the capacity, so a capacity of 0 works
    // as a size query.
    EXPECT_EQ(MultiByteToWide(0, 1, source.data(), int32_t(source.size()), out, 0), 4);
    EXPECT_EQ(out[0], u'#') << "capacity 0 stores nothing";

    EXPECT_EQ(MultiByteToWide(0, 1, source.data(), int32_t(source.size()), out, 2), 4);
    // With capacity 2 only "a" and Ä are stored, and out[2] keeps its '#'.
    EXPECT_EQ(std::u16string(out, 3), u"a\u00C4#") << "exactly capacity units, no terminator";

    EXPECT_EQ(MultiByteToWide(0, 1, source.data(), int32_t(source.size()), out, 8), 4);
    EXPECT_EQ(std::u16string(out, 5), u"a\u00C4\u20ACb#");

    // A zero or negative source length gives 0.
    EXPECT_EQ(MultiByteToWide(0, 1, source.data(), 0, out, 8), 0);
    EXPECT_EQ(MultiByteToWide(0, 1, source.data(), -5, out, 8), 0);
}

TEST_F(TextConversionTest, MultiByteToWideKeepsCutOffSourceWithoutReadingPastIt) {
    // The source ends after the lead byte of a two-byte character; the heap
    // block is exactly that long, so a read beyond it is an ASan error, and the
    // byte behind it would complete the character.
    const std::string full = "x\xC3\x84";
    std::unique_ptr<char[]> source(new char[2]);
    std::memcpy(source.get(), full.data(), 2);
    char16_t out[4] = {u'#', u'#', u'#', u'#'};
    // The lone lead byte becomes 0xDCC3, and the count is 2.
    EXPECT_EQ(MultiByteToWide(0, 1, source.get(), 2, out, 4), 2);
    EXPECT_EQ(std::u16string(out, 3), (std::u16string{u'x', 0xDCC3, u'#'}));
    // Even with the completing byte in memory, the length of 2 stops the decoder before it.
    EXPECT_EQ(MultiByteToWide(0, 1, full.data(), 2, out, 4), 2) << "the length bounds the source";
}

TEST_F(TextConversionTest, WideToMultiByteZeroFillsAndStoresWholeCharactersOnly) {
    const std::u16string source = u"a\u00C4b";  // 1 + 2 + 1 bytes
    char out[6];
    std::memset(out, '#', sizeof out);

    // The return value is the 4 bytes the whole text needs, even when nothing fits.
    EXPECT_EQ(WideToMultiByte(0, 0, source.data(), int32_t(source.size()), out, 0), 4);
    EXPECT_EQ(out[0], '#');

    EXPECT_EQ(WideToMultiByte(0, 0, source.data(), int32_t(source.size()), out, 2), 4);
    // With 2 bytes of room, "a" fits, but the two-byte Ä would leave no room, so a zero follows
    // "a" and out[2] stays '#'.
    EXPECT_EQ(std::string(out, 3), std::string("a\0#", 3)) << "half a character is never written";

    EXPECT_EQ(WideToMultiByte(0, 0, source.data(), int32_t(source.size()), out, 5), 4);
    // Capacity 5 holds the 4 bytes plus the terminating zero at index 4.
    EXPECT_EQ(std::string(out, 6), std::string("a\xC3\x84" "b\0#", 6));

    const std::u16string surrogate = {u'a', char16_t(0xD83D)};
    std::memset(out, '#', sizeof out);
    // The trailing high surrogate gives -1, and not even the leading "a" is written.
    EXPECT_EQ(WideToMultiByte(0, 0, surrogate.data(), 2, out, 6), -1);
    EXPECT_EQ(out[0], '#') << "nothing is stored";
}

// Both texts are compared as locale bytes with only ASCII letters folded. Non-ASCII bytes are
// compared unsigned and unfolded. A text that cannot be converted counts as empty, and units after
// a zero still count.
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
        {std::u16string(u"a\0B", 3), std::u16string(u"A\0b", 3), 0},           // the whole text counts
        {std::u16string(u"a\0b", 3), std::u16string(u"a\0c", 3), -1},
        {std::u16string(u"a", 1), std::u16string(u"a\0", 2), -1},
    };
    for (const Case& c : cases) {
        const int32_t result = CompareNoCase(WideUnits(c.a), WideUnits(c.b));
        // Only the sign of the result is specified, so it is reduced to -1, 0 or 1.
        const int sign = (result > 0) - (result < 0);
        EXPECT_EQ(sign, c.sign) << std::string(WideToNarrow(WideUnits(c.a)).Data()) << " vs "
                                << std::string(WideToNarrow(WideUnits(c.b)).Data());
    }
}

TEST_F(TextConversionTest, OpenFileWideOpensTheNarrowPathForPlainBytes) {
    ScratchDirectory scratch;
    const std::string bytes = "k=\xC3\x84\r\n";
    WriteFileBytes(scratch / "\xC3\x84.cfg", bytes);
    // Under C.UTF-8 the wide name Ä encodes to C3 84, the same bytes the file was written under.
    const WideString path = ConcatWideChars(NarrowToWide(MakeNarrowString(scratch.Path().c_str())), u"/\u00C4.cfg");

    // Despite the text and "ccs" mode, the file reads back byte for byte, CRLF and UTF-8 included.
    FILE* stream = OpenFileWide(path.Data(), u"rt, ccs=UNICODE");
    ASSERT_NE(stream, nullptr);
    char read[16] = {};
    // Sixteen bytes are requested, but the file holds only the six in bytes.
    EXPECT_EQ(std::fread(read, 1, sizeof read, stream), bytes.size());
    EXPECT_EQ(std::string(read, bytes.size()), bytes);
    std::fclose(stream);

    // Clearing errno first makes ENOENT attributable to this call.
    errno = 0;
    const WideString missing = ConcatWideChars(path, u".missing");
    EXPECT_EQ(OpenFileWide(missing.Data(), u"r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
