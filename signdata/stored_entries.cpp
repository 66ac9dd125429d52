/*
 * Moves texts between the stored string lists and the signing drivers. Single entries are copied
 * out or measured, and a pending nonstandard-character list is moved into stored_nonstd. A
 * StoredBatch snapshot of stored_texts is walked by stored_batch_sign_each, which calls the
 * driver's signer for each entry.
 */
#include "signdata/stored_entries.h"

#include <cstring>
#include <memory>
#include <new>

StoredCopy stored_entry_copy(const StringList* list, int32_t index, char* output,
                             int32_t capacity) {
    const char* entry = string_list_get(index, list);
    if (!entry) return StoredCopy::missing;
    const size_t size = std::strlen(entry) + 1;
    // The size counts the NUL, so entry "abc" needs a capacity of 4.
    if (!output || capacity < 0 || size > static_cast<size_t>(capacity)) {
        return StoredCopy::too_small;
    }
    std::memcpy(output, entry, size);
    return StoredCopy::copied;
}

int32_t stored_entry_length(const StringList* list, int32_t index) {
    const char* entry = string_list_get(index, list);
    return entry ? static_cast<int32_t>(std::strlen(entry)) : -1;
}

void nonstd_store_pending() {
    const int32_t size = nonstd_size();
    if (size <= 0) return;
    std::unique_ptr<char[]> list(new (std::nothrow) char[static_cast<size_t>(size)]);
    // nonstd_take releases the global list after copying it, so on success the list moves rather
    // than being duplicated; without memory it stays pending.
    if (list && nonstd_take(list.get(), size) == 0) store_nonstd(list.get());
}

StoredBatch::StoredBatch() {
    // Nothing queued counts as taken with no copy, so the walk ends at once and reports success.
    if (!stored_texts.data) {
        taken_ = true;
        return;
    }
    // The extra byte copies the NUL that ends the buffer at `length`, which string_list_get relies
    // on.
    const size_t size = static_cast<size_t>(stored_texts.length) + 1;
    texts_.data = new (std::nothrow) char[size];
    if (!texts_.data) return;
    std::memcpy(texts_.data, stored_texts.data, size);
    texts_.length = stored_texts.length;
    taken_ = true;
}

StoredBatch::~StoredBatch() { delete[] texts_.data; }

// string_list_get reads a negative index as the first entry; a batch walk never asks one.
const char* StoredBatch::entry(int32_t index) const {
    return index < 0 ? nullptr : string_list_get(index, &texts_);
}

int stored_batch_sign_each(const StoredBatch& batch, StoredEntrySigner sign_one) {
    if (!batch.taken()) return 0;
    char output[stored_signature_text_size];
    for (int32_t index = 0;; ++index) {
        const char* entry = batch.entry(index);
        if (!entry || !*entry) return 1;
        // Zeroing keeps the text NUL-terminated for store_signature whenever the signer writes
        // fewer than 1024 bytes.
        std::memset(output, 0, sizeof output);
        int32_t length = sizeof output;
        if (!sign_one(index, entry, output, &length)) return 0;
        store_signature(output);
        nonstd_store_pending();
    }
}
