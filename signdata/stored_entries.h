// What both drivers do with the stored lists around their own signing: copying a stored
// entry out, keeping the pending nonstandard-character list, and the walk over the
// queued texts of a batch signature.
#pragma once

#include <cstdint>

#include "signdata/string_list.h"

enum class StoredCopy { copied, missing, too_small };

// Copies entry `index` of `list` with its NUL into `output`, which holds `capacity` bytes.
StoredCopy stored_entry_copy(const StringList* list, int32_t index, char* output, int32_t capacity);
// The length of entry `index` of `list` without its NUL, or -1 when there is none.
int32_t stored_entry_length(const StringList* list, int32_t index);

// Moves a pending nonstandard-character list (the last text signed) into stored_nonstd.
void nonstd_store_pending();

// The room a batch walk gives each signature text.
inline constexpr int32_t stored_signature_text_size = 1024;

// Signs entry `index` (from 0) of a batch into `output`; *out_length carries the capacity
// in and the text length out. 1 when signed.
using StoredEntrySigner = int (*)(int32_t index, const char* entry, char* output,
                                  int32_t* out_length);

// The texts of a batch, copied from stored_texts when the batch starts, before the PIN is
// asked: a text queued while the PIN dialog is open cannot join the batch the user is
// confirming with that PIN.
class StoredBatch {
public:
    StoredBatch();
    ~StoredBatch();
    StoredBatch(const StoredBatch&) = delete;
    StoredBatch& operator=(const StoredBatch&) = delete;

    // False when there was no memory for the copy.
    bool taken() const { return taken_; }
    // Entry `index` (from 0), or null.
    const char* entry(int32_t index) const;

private:
    StringList texts_;
    bool taken_ = false;
};

// Signs the batch's texts from the first up to the first empty one, storing each signature
// and then the pending nonstandard-character list. Stops at the first failure, keeping
// what was stored; 1 when every entry was signed (also when nothing is queued).
int stored_batch_sign_each(const StoredBatch& batch, StoredEntrySigner sign_one);
