/*
 * Tests the string-list module. It covers the growable NUL-separated lists filled by store_text,
 * store_signature and store_nonstd, and the scan that records a text's bytes above 0x80 as
 * upper-case hex in nonstd_chars. It also covers nonstd_insert, which puts that hex after the
 * first "nonstandard=" marker, and nonstd_take, which copies the hex out and consumes it. A
 * replacement nothrow array new lets a test fail exactly one allocation. The SigningData fixture
 * resets all of this global state after each test, so nothing carries over.
 */
#include "signdata/string_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

// Arms a failure of the next nothrow array allocation, which is how the lists ask for memory.
namespace {
// The operator below reads and resets this flag, so arming it fails only the very next nothrow
// new[] in the process.
bool fail_next_allocation = false;
}

// When not armed, it forwards to the throwing form and turns any exception into null, which keeps
// the nothrow contract.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (fail_next_allocation) {
        fail_next_allocation = false;
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// Includes the final NUL just past length, so a list whose length is 5 gives 6 bytes. An
// unallocated list gives an empty string.
std::string bytes_of(const StringList& list) {
    return list.data == nullptr ? std::string() : std::string(list.data, list.length + 1);
}

// Passes the exact size, so embedded NULs are scanned as well.
void scan_text(const std::string& text) {
    nonstd_scan(reinterpret_cast<const unsigned char*>(text.data()),
                static_cast<int32_t>(text.size()));
}

std::string current_list() { return nonstd_chars == nullptr ? "<none>" : nonstd_chars; }

class SigningData : public ::testing::Test {
protected:
    // Taking into a 1024-byte sink releases the current list. The flag is reset in case a test
    // armed it and no allocation followed.
    void TearDown() override {
        string_lists_clear();
        char sink[1024];
        nonstd_take(sink, sizeof sink);
        fail_next_allocation = false;
    }
};

TEST_F(SigningData, AppendLaysEntriesBackToBackWithFinalNul) {
    StringList list;
    string_list_append(&list, "ab");
    string_list_append(&list, "c");
    // Each entry is stored with its NUL, 3 bytes for "ab" and 2 for "c", giving 5. One more NUL
    // past length ends the list.
    EXPECT_EQ(list.length, 5);
    EXPECT_EQ(bytes_of(list), std::string("ab\0c\0\0", 6));
    // An empty entry adds a single NUL, which makes length 6 and 7 bytes in all.
    string_list_append(&list, "");
    EXPECT_EQ(bytes_of(list), std::string("ab\0c\0\0\0", 7));
    // The buffer comes from array new and belongs to the caller, so delete[] frees it.
    delete[] list.data;
}

TEST_F(SigningData, StoreFunctionsFillTheirOwnListAndClearEmptiesAll) {
    store_text("text");
    store_signature("signature");
    store_nonstd("E9");
    EXPECT_STREQ(string_list_get(0, &stored_texts), "text");
    EXPECT_STREQ(string_list_get(0, &stored_signatures), "signature");
    EXPECT_STREQ(string_list_get(0, &stored_nonstd), "E9");

    // Sets a current list first, so the last check can show that clearing leaves it alone.
    scan_text("\xE9");
    string_lists_clear();
    for (const StringList* list : {&stored_texts, &stored_signatures, &stored_nonstd}) {
        EXPECT_EQ(list->data, nullptr);
        EXPECT_EQ(list->length, 0);
    }
    EXPECT_EQ(current_list(), "E9") << "clearing the lists must not touch the current list";
}

TEST_F(SigningData, GetByIndex) {
    EXPECT_EQ(string_list_get(0, &stored_texts), nullptr) << "a never-filled list has no entry";
    store_text("first");
    store_text("second");
    // Negative indices read as entry 0. Index 2 lands on the list's closing NUL and reads as an
    // empty string. Anything past that has no entry.
    const struct {
        int32_t index;
        const char* entry;  // null: none
    } cases[] = {{-3, "first"}, {0, "first"}, {1, "second"},
                 {2, ""},       {3, nullptr}, {INT32_MAX, nullptr}};
    for (const auto& c : cases) {
        const char* entry = string_list_get(c.index, &stored_texts);
        if (c.entry == nullptr) {
            EXPECT_EQ(entry, nullptr) << "index " << c.index;
        } else {
            ASSERT_NE(entry, nullptr) << "index " << c.index;
            EXPECT_STREQ(entry, c.entry) << "index " << c.index;
        }
    }
    EXPECT_EQ(string_list_get(0, nullptr), nullptr);
}

TEST_F(SigningData, ScanListsBytesAbove80InUpperCaseHex) {
    // Only bytes above 0x80 are listed, each as two upper-case hex digits in text order. 0x80 and
    // 0x7F are skipped, and an embedded NUL does not stop the scan.
    const struct {
        std::string text;
        std::string list;
    } cases[] = {
        {"A\xE9\x80\xF5"
         "B",
         "E9F5"},
        {"plain ASCII", ""},
        {"\x80\x7F", ""},
        {"\x81\xFF\xAB", "81FFAB"},
        {std::string("\xE9\0\xBE", 3), "E9BE"},
        {"", ""},
    };
    for (const auto& c : cases) {
        scan_text(c.text);
        EXPECT_EQ(current_list(), c.list) << "scanning '" << c.text << "'";
        // nonstd_size counts the terminator, so an empty list still reports 1.
        EXPECT_EQ(nonstd_size(), static_cast<int32_t>(c.list.size()) + 1);
    }
    // A null text or a negative size yields an empty list rather than a missing one.
    nonstd_scan(nullptr, 5);
    EXPECT_EQ(current_list(), "");
    nonstd_scan(reinterpret_cast<const unsigned char*>("\xE9"), -1);
    EXPECT_EQ(current_list(), "");
}

TEST_F(SigningData, InsertWritesListAfterFirstMarker) {
    // Only the first lower-case "nonstandard=" is used, and the hex goes right after its '=',
    // ahead of what followed. A marker with different case, or one without '=', leaves the text
    // unchanged, as does text with no marker.
    const struct {
        std::string text;
        std::string signed_text;
    } cases[] = {
        {"amount=10&nonstandard=&id=7\xE9\xF5", "amount=10&nonstandard=E9F5&id=7\xE9\xF5"},
        {"nonstandard=X\xE9\xF5", "nonstandard=E9F5X\xE9\xF5"},
        {"a\xE9\xF5nonstandard=nonstandard=", "a\xE9\xF5nonstandard=E9F5nonstandard="},
        {"no marker \xE9\xF5", "no marker \xE9\xF5"},
        {"Nonstandard=\xE9\xF5", "Nonstandard=\xE9\xF5"},
        {"\xE9\xF5nonstandard", "\xE9\xF5nonstandard"},
        {"\xE9\xF5 ends nonstandard=", "\xE9\xF5 ends nonstandard=E9F5"},
    };
    for (const auto& c : cases) {
        scan_text(c.text);
        const auto result = nonstd_insert(c.text.c_str());
        ASSERT_NE(result, nullptr) << c.text;
        EXPECT_EQ(std::string(result.get()), c.signed_text);
        EXPECT_EQ(current_list(), "E9F5") << "the list stays for getNonstandardChars";
    }
}

TEST_F(SigningData, InsertWithoutListGivesNoText) {
    // With no current list, or with a null text, insert returns null instead of a copy.
    EXPECT_EQ(nonstd_insert("nonstandard=&id=7"), nullptr);
    scan_text("x");
    EXPECT_EQ(nonstd_insert(nullptr), nullptr);
}

TEST_F(SigningData, TakeCopiesAndConsumes) {
    scan_text("\xE9\xF5");
    char destination[8];
    std::memset(destination, 'x', sizeof destination);

    // The four hex digits need 6 bytes with the two closing NULs, so a capacity of 4 is refused
    // with -1.
    EXPECT_EQ(nonstd_take(destination, 4), -1);
    EXPECT_EQ(destination[0], 'x') << "a too small destination is not written";
    EXPECT_EQ(current_list(), "E9F5") << "a refused take keeps the list";

    // With room it writes the list and two NULs, nothing beyond the capacity, and then frees the
    // list.
    EXPECT_EQ(nonstd_take(destination, 6), 0);
    EXPECT_EQ(std::string(destination, 6), std::string("E9F5\0\0", 6));
    EXPECT_EQ(destination[6], 'x') << "written past the capacity";
    EXPECT_EQ(nonstd_chars, nullptr);
    EXPECT_EQ(nonstd_size(), 0);

    std::memset(destination, 'x', sizeof destination);
    // With no list, take writes an empty text and succeeds.
    EXPECT_EQ(nonstd_take(destination, 8), 0) << "no list reads as the empty text";
    EXPECT_EQ(destination[0], '\0');
    // Zero capacity and a null destination are both refused.
    EXPECT_EQ(nonstd_take(destination, 0), -1);
    EXPECT_EQ(nonstd_take(nullptr, 8), -1);
}

// The armed failure hits the append of "lost". The list keeps its old buffer and length 5, and
// later appends still work, so "next" becomes entry 1.
TEST_F(SigningData, FailedAllocationLeavesStateValid) {
    store_text("kept");
    fail_next_allocation = true;
    store_text("lost");
    EXPECT_EQ(stored_texts.length, 5);
    EXPECT_EQ(bytes_of(stored_texts), std::string("kept\0\0", 6));
    store_text("next");
    EXPECT_STREQ(string_list_get(1, &stored_texts), "next");

    scan_text("\xE9");
    fail_next_allocation = true;
    // A scan whose allocation fails drops the previous list instead of leaving the old hex in
    // place.
    scan_text("\xF5");
    EXPECT_EQ(nonstd_chars, nullptr) << "a failed scan must not leave the old text's list";
    EXPECT_EQ(nonstd_insert("nonstandard="), nullptr);

    scan_text("\xF5");
    // The failed allocation here is insert's copy. It returns null but keeps the current list.
    fail_next_allocation = true;
    EXPECT_EQ(nonstd_insert("nonstandard="), nullptr);
    EXPECT_EQ(current_list(), "F5");
}

}  // namespace
