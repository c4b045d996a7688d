/*
 * Checks that keys are trimmed of whitespace and lowercased before lookup, so differently written
 * keys reach one entry, and that looking up an absent key throws std::logic_error.
 */
#include "core/base/name_dictionary.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(NameDictionaryTest, KeysAreTrimmedAndLowered)
{
    EXPECT_EQ(NormalizeKey(L" \tZKT4100 v2\r\n"), L"zkt4100 v2");
    // Only ASCII letters are lowered; the non-ASCII capital stays as it is.
    EXPECT_EQ(NormalizeKey(L"\u00C4BC"), L"\u00C4bc");

    DictionarySet(L"Plenar-12", L"Plenar 12 Canonical");
    const std::wstring& ref = DictionaryGet(L" PLENAR-12");
    EXPECT_EQ(ref, L"Plenar 12 Canonical");
    // After normalizing, this key equals the first one, so the stored value is replaced rather
    // than a second entry added.
    DictionarySet(L"plenar-12 ", L"Second");
    EXPECT_EQ(DictionaryGet(L"Plenar-12"), L"Second");
    EXPECT_EQ(ref, L"Second");  // the reference shows later values
}

TEST(NameDictionaryTest, UnknownKeyThrows)
{
    try {
        DictionaryGet(L"");
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Item not found in dictionary");
    }
}

}  // namespace
