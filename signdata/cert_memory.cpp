#include "signdata/cert_memory.h"

#include <cstdlib>
#include <cstring>

#include "signdata/wipe.h"

namespace {

CertAllocator current_allocator = std::malloc;

}  // namespace

void cert_set_allocator(CertAllocator allocator) {
    current_allocator = allocator != nullptr ? allocator : std::malloc;
}

void* cert_allocate(size_t size) {
    // A zero-byte block would make malloc's null answer ambiguous; one byte keeps it plain.
    const size_t bytes = size > 0 ? size : 1;
    void* block = current_allocator(bytes);
    if (block != nullptr) std::memset(block, 0, bytes);
    return block;
}

void cert_free_wiped(void* block, size_t size) {
    if (block == nullptr) return;
    secure_wipe(block, size);
    std::free(block);
}
