// Tests of the key order of the language tables and of building a table.
#include "localization/LanguageTable.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/StringUnits.h"

namespace {

using testing_support::NarrowBytes;

TEST(NarrowBytesLessTest, OrdersByUnsignedBytesThenByLength) {
    struct Case {
        std::string left;
        std::string right;
        bool less;
    };
    const Case cases[] = {
        {"", "", false},
        {"", "A", true},
        {"IDS_BROWSE_OK", "IDS_BROWSE_CANCEL", false},
        {"IDS_BROWSE_CANCEL", "IDS_BROWSE_OK", true},
        {"IDR_MAINFRAME", "IDS_ACCEPT_CANCEL", true},
        // A key that starts another orders first.
        {"IDS_WIZARD", "IDS_WIZARD_BACK", true},
        {"IDS_WIZARD_BACK", "IDS_WIZARD", false},
        // Bytes compare as unsigned: 0xC3 orders after every ASCII byte.
        {"\xC3", "z", false},
        {"z", "\xC3", true},
        // Upper case orders before lower case; nothing is folded.
        {"IDS_X", "ids_x", true},
        // An embedded NUL is an ordinary byte.
        {std::string("a\0b", 3), "a", false},
        {"a", std::string("a\0b", 3), true},
    };
    const NarrowBytesLess less;
    for (const Case& c : cases) {
        EXPECT_EQ(less(NarrowBytes(c.left), NarrowBytes(c.right)), c.less)
            << '"' << c.left << "\" < \"" << c.right << '"';
    }
}

TEST(BuildLanguageTableTest, InsertsEveryPairAndKeepsTheFirstTextOfARepeatedKey) {
    LanguageTextList texts = {};
    for (std::size_t i = 0; i < kLanguageTextCount; ++i) {
        texts[i] = {"IDS_SAME", "later"};
    }
    texts[0] = {"IDS_SAME", "first"};
    texts[1] = {"IDS_OTHER", "\xC3\x84"};

    LanguageTable table;
    BuildLanguageTable(table, texts);

    ASSERT_EQ(table.size(), 2u);
    EXPECT_TRUE(table.at(MakeNarrowString("IDS_SAME")) == MakeNarrowString("first"));
    EXPECT_TRUE(table.at(MakeNarrowString("IDS_OTHER")) == MakeNarrowString("\xC3\x84"));
    EXPECT_EQ(table.count(MakeNarrowString("ids_same")), 0u);
}

}  // namespace
