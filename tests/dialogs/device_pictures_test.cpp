/*
 * Checks device_picture_render by sampling a few landmark pixels of the token and card drawings,
 * and checks that it refuses a buffer that is too small or null. Each buffer is prefilled with
 * 0xEE so that bytes the renderer never wrote stand out. pixel_at reads four bytes per pixel, red
 * first, with rows device_picture_row_bytes apart.
 */
#include "ui/device_pictures.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Pixel {
    int red, green, blue, alpha;
};

// The offset is y rows of device_picture_row_bytes plus x pixels of four bytes each. For example,
// (2,2) starts at 2 * device_picture_row_bytes + 8.
Pixel pixel_at(const std::vector<uint8_t>& pixels, int x, int y) {
    const uint8_t* p = &pixels[static_cast<size_t>(y * device_picture_row_bytes + x * 4)];
    return {p[0], p[1], p[2], p[3]};
}

std::vector<uint8_t> render(DevicePicture picture) {
    // The 0xEE fill means a clear corner only passes if the renderer wrote an alpha of 0; a byte
    // it left alone would still read 0xEE.
    std::vector<uint8_t> pixels(device_picture_bytes, 0xEE);
    EXPECT_EQ(device_picture_render(picture, pixels.data(), pixels.size()), 1);
    return pixels;
}

// A few landmarks of each drawing: its free corners clear, its main parts where they belong.
TEST(DevicePictures, DrawTheirDevices) {
    auto token = render(DevicePicture::token);
    Pixel corner = pixel_at(token, 2, 2);
    EXPECT_EQ(corner.alpha, 0);
    Pixel lamp = pixel_at(token, 38, 89);
    EXPECT_EQ(lamp.alpha, 255);
    EXPECT_GT(lamp.green, lamp.red + 60) << "the token's green lamp";
    Pixel body = pixel_at(token, 53, 90);
    EXPECT_GT(body.blue, body.red + 60) << "the token's blue body";

    auto card = render(DevicePicture::card);
    EXPECT_EQ(pixel_at(card, 64, 4).alpha, 0);
    Pixel chip = pixel_at(card, 20, 58);
    EXPECT_EQ(chip.alpha, 255);
    EXPECT_TRUE(chip.red > chip.green && chip.green > chip.blue + 40) << "the card's gold chip";
    Pixel white = pixel_at(card, 100, 90);
    EXPECT_GT(white.red + white.green + white.blue, 3 * 200) << "the card's face";
}

TEST(DevicePictures, RefuseASmallBuffer) {
    // The buffer is one byte short, so the call must answer 0. The first byte keeping its 0xEE
    // shows that nothing was written before the size was refused.
    std::vector<uint8_t> pixels(device_picture_bytes - 1, 0xEE);
    EXPECT_EQ(device_picture_render(DevicePicture::card, pixels.data(), pixels.size()), 0);
    EXPECT_EQ(pixels.front(), 0xEE);
    EXPECT_EQ(device_picture_render(DevicePicture::card, nullptr, device_picture_bytes), 0);
}

}  // namespace
