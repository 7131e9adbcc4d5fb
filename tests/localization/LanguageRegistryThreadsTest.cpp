// Tests that text lookups from several threads at once see the same texts.
#include "localization/LanguageRegistry.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "localization/tables/LanguageTexts.h"
#include "tests/support/StringUnits.h"

namespace {

using testing_support::Units;

// The user-interface thread and the installation worker look texts up at the
// same time; the shared tables must only ever be read.
TEST(LanguageRegistryThreadsTest, ConcurrentLookupsGiveTheSameTexts) {
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
        GTEST_SKIP() << "the C.UTF-8 locale is not available";
    }
    SetCurrentLanguage(FindLanguageId(MakeNarrowString("ru")));
    std::vector<std::u16string> expected;
    for (const LanguageTextPair& pair : kRussianTexts) {
        expected.push_back(Units(LoadResourceString(pair.key)));
    }

    constexpr int kThreads = 4;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                for (std::size_t i = 0; i < kLanguageTextCount; ++i) {
                    const WideString text = LoadResourceString(kRussianTexts[i].key);
                    mismatches[t] += Units(text) != expected[i];
                    mismatches[t] += FindLanguageId(MakeNarrowString("ru")) != 17;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
    SetCurrentLanguage(kEnglishLanguageId);
    std::setlocale(LC_ALL, "C");
}

}  // namespace
