#include "device/device.h"

// No token driver yet: the selection finds no token.
int token_init_ops(DeviceOps* ops) {
    *ops = DeviceOps{};
    return 0;
}
