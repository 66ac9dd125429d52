// Wiping of secrets (PINs) with a store the compiler may not remove.
#pragma once

#include <cstddef>

void secure_wipe(void* bytes, size_t count);

// Bytes that may hold a secret (a PIN, or a command that carries one): zero at the start
// and wiped with secure_wipe however the scope that holds them is left.
template <typename Byte, size_t Size>
struct SecretBuffer {
    Byte bytes[Size] = {};

    SecretBuffer() = default;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer() { wipe(); }

    void wipe() { secure_wipe(bytes, sizeof bytes); }
};
