// Wiping of secrets (PINs) with a store the compiler may not remove.
#pragma once

#include <cstddef>

void secure_wipe(void* bytes, size_t count);
