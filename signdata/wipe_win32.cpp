#include <windows.h>

#include "signdata/wipe.h"

// SecureZeroMemory writes through a volatile pointer, so the store survives optimisation
// even on memory that is about to be freed.
void secure_wipe(void* bytes, size_t count) { SecureZeroMemory(bytes, count); }
