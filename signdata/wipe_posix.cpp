#include <string.h>

#include "signdata/wipe.h"

// explicit_bzero is never optimised away, unlike memset on memory about to die.
void secure_wipe(void* bytes, size_t count) { explicit_bzero(bytes, count); }
