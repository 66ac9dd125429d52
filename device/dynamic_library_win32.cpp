#include <windows.h>

#include "device/dynamic_library.h"

const char* const token_library_names[token_library_count] = {"RSCsp11_3003.dll", "KeltaCSP.dll"};

// LoadLibraryA searches the program's folder, the system folders and PATH. A failed load
// yields null; the invalid-handle value is refused as well, as some loaders hand it back.
void* library_open(const char* name) {
    if (!name) return nullptr;
    HMODULE module = LoadLibraryA(name);
    if (!module || module == reinterpret_cast<HMODULE>(INVALID_HANDLE_VALUE)) return nullptr;
    return reinterpret_cast<void*>(module);
}

void* library_symbol(void* library, const char* name) {
    if (!library || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void library_close(void* library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}
