/*
 * Loads libraries with dlopen, resolving every symbol at once and keeping them local, so an
 * unresolved symbol makes the open fail.
 */
#include <dlfcn.h>

#include "device/dynamic_library.h"

const char* const token_library_names[token_library_count] = {"RSCsp11_3003.so", "KeltaCSP.so"};

void* library_open(const char* name) {
    if (!name) return nullptr;
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* library_symbol(void* library, const char* name) {
    if (!library || !name) return nullptr;
    return dlsym(library, name);
}

void library_close(void* library) {
    if (library) dlclose(library);
}
