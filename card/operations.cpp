#include "device/device.h"

// No card driver yet: the selection finds no card.
int card_init_ops(DeviceOps* ops) {
    *ops = DeviceOps{};
    return 0;
}
