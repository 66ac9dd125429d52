// The standard PKCS#11 header, as p11-kit ships it. Windows modules are built with their
// structures packed to one byte (the standard's rule for that platform), so the driver
// declares them the same way there.
#pragma once

#ifdef _WIN32
#pragma pack(push, cryptoki, 1)
#endif
#include <p11-kit/pkcs11.h>
#ifdef _WIN32
#pragma pack(pop, cryptoki)
#endif
