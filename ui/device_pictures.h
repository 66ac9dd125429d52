// The two device pictures of the PIN dialogs, a USB token and a chip card, drawn from a
// few shapes into plain pixels so that any toolkit can show them.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int device_picture_side = 128;
inline constexpr int device_picture_row_bytes = device_picture_side * 4;
inline constexpr size_t device_picture_bytes =
    static_cast<size_t>(device_picture_row_bytes) * device_picture_side;

enum class DevicePicture { token, card };

// Draws `picture` into `pixels` as rows of red, green, blue and alpha bytes (alpha not
// premultiplied), top row first. Returns 1, or 0 when `capacity` is below
// device_picture_bytes (nothing is written then).
int device_picture_render(DevicePicture picture, uint8_t* pixels, size_t capacity);
