// Writes the two device pictures of ui/device_pictures.cpp as Windows icon files, so that the
// Windows dialogs show the same drawing as the others: one 128 x 128 image of 32-bit BGRA
// pixels per file. Run by scripts/make-device-icons.
//     device_icons TOKEN.ico CARD.ico
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ui/device_pictures.h"

namespace {

constexpr int side = device_picture_side;
constexpr uint32_t bitmap_header_size = 40;                  // BITMAPINFOHEADER
constexpr uint32_t mask_row_bytes = (side / 8 + 3) / 4 * 4;  // 1 bit a pixel, rows of DWORDs
constexpr uint32_t image_bytes = bitmap_header_size + side * side * 4 + mask_row_bytes * side;
constexpr uint32_t directory_size = 6 + 16;  // ICONDIR and one ICONDIRENTRY

void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void put_directory(std::vector<uint8_t>& out) {
    put16(out, 0);                              // reserved
    put16(out, 1);                              // an icon
    put16(out, 1);                              // one image
    out.push_back(static_cast<uint8_t>(side));  // width and height (below 256: their value)
    out.push_back(static_cast<uint8_t>(side));
    out.push_back(0);  // no palette
    out.push_back(0);  // reserved
    put16(out, 1);     // colour planes
    put16(out, 32);    // bits a pixel
    put32(out, image_bytes);
    put32(out, directory_size);
}

// The height of an icon's bitmap counts the colour rows and the mask rows.
void put_bitmap_header(std::vector<uint8_t>& out) {
    put32(out, bitmap_header_size);
    put32(out, side);
    put32(out, side * 2);
    put16(out, 1);
    put16(out, 32);
    for (int field = 0; field < 6; ++field) put32(out, 0);  // BI_RGB, sizes, resolution, colours
}

// Bitmap rows run bottom to top, in blue, green, red, alpha order.
void put_pixels(std::vector<uint8_t>& out, const std::vector<uint8_t>& rgba) {
    for (int row = side - 1; row >= 0; --row) {
        const uint8_t* pixel = &rgba[static_cast<size_t>(row) * device_picture_row_bytes];
        for (int column = 0; column < side; ++column, pixel += 4) {
            out.insert(out.end(), {pixel[2], pixel[1], pixel[0], pixel[3]});
        }
    }
    // The AND mask stays clear: the alpha channel decides what shows.
    out.insert(out.end(), static_cast<size_t>(mask_row_bytes) * side, 0);
}

bool write_icon(DevicePicture picture, const char* path) {
    std::vector<uint8_t> rgba(device_picture_bytes);
    if (!device_picture_render(picture, rgba.data(), rgba.size())) return false;
    std::vector<uint8_t> icon;
    put_directory(icon);
    put_bitmap_header(icon);
    put_pixels(icon, rgba);
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    const bool written = std::fwrite(icon.data(), 1, icon.size(), file) == icon.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TOKEN.ico CARD.ico\n", argv[0]);
        return 2;
    }
    if (!write_icon(DevicePicture::token, argv[1]) || !write_icon(DevicePicture::card, argv[2])) {
        std::perror("device_icons");
        return 1;
    }
    return 0;
}
