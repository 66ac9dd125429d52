// The one source of memory of the certificate reader (DER copies, name nodes, subject key
// identifiers, chain records), replaceable so that tests can exhaust it at any request.
#pragma once

#include <cstddef>
#include <new>

using CertAllocator = void* (*)(size_t size);

// Blocks from `allocator` are released with free(); nullptr restores malloc.
void cert_set_allocator(CertAllocator allocator);
// A zero-filled block of max(size, 1) bytes, or nullptr when memory is exhausted.
void* cert_allocate(size_t size);
// Wipes `size` bytes of `block` and frees it; a null block is ignored.
void cert_free_wiped(void* block, size_t size);

template <typename T>
T* cert_new() {
    void* block = cert_allocate(sizeof(T));
    return block != nullptr ? new (block) T{} : nullptr;
}
