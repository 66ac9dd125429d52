#include "ui/device_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>

namespace {

enum class ShapeKind { rounded_box, ellipse };

// One flat shape of a drawing, in pixels of the 128 x 128 picture before its turn. The
// colour runs from top to bottom edge; colours are 0xAARRGGBB.
struct Shape {
    ShapeKind kind;
    float left, top, right, bottom;
    float radius;  // corners of a rounded box
    uint32_t top_color;
    uint32_t bottom_color;
};

struct Drawing {
    float turn_degrees;  // clockwise, about the picture's centre
    const Shape* shapes;
    size_t count;
};

constexpr ShapeKind box = ShapeKind::rounded_box;
constexpr ShapeKind oval = ShapeKind::ellipse;

// A USB token standing upright, turned so that its plug points to the upper right.
constexpr Shape token_shapes[] = {
    {box, 45, 39, 89, 120, 10, 0x40000000, 0x40000000},              // shadow
    {box, 49, 7, 79, 41, 3, 0xFF5E656D, 0xFF5E656D},                 // plug rim
    {box, 50, 8, 78, 40, 2, 0xFFE4E8EC, 0xFF9CA3AB},                 // plug
    {box, 55, 14, 61, 21, 1, 0xFF3F454C, 0xFF3F454C},                // plug windows
    {box, 67, 14, 73, 21, 1, 0xFF3F454C, 0xFF3F454C},                //
    {box, 41, 35, 87, 117, 11, 0xFF0E275A, 0xFF0E275A},              // body rim
    {box, 42, 36, 86, 116, 10, 0xFF3C7FE0, 0xFF163C86},              // body
    {box, 46, 40, 54, 110, 4, 0x2EFFFFFF, 0x10FFFFFF},               // sheen
    {box, 52, 50, 78, 86, 3, 0xFFF2F6FC, 0xFFD5DEEC},                // label
    {oval, 57, 55, 69, 67, 0, 0xFFD9A93C, 0xFFB9862A},               // key bow
    {oval, 60.5f, 58.5f, 65.5f, 63.5f, 0, 0xFFEDF2F9, 0xFFEDF2F9},   // key hole
    {box, 61.5f, 66, 64.5f, 81, 1, 0xFFC9962F, 0xFFB9862A},          // key shaft
    {box, 64, 73, 69, 75.5f, 1, 0xFFC9962F, 0xFFC9962F},             // key bits
    {box, 64, 77.5f, 68, 80, 1, 0xFFC9962F, 0xFFC9962F},             //
    {oval, 58.5f, 95.5f, 69.5f, 106.5f, 0, 0xFF0D2B12, 0xFF0D2B12},  // lamp rim
    {oval, 60, 97, 68, 105, 0, 0xFFA4F7B0, 0xFF2DB84B},              // lamp
};

// An ID-1 chip card lying flat: contact chip on the left, a stripe and printed lines.
constexpr Shape card_shapes[] = {
    {box, 6, 29, 126, 105, 8, 0x38000000, 0x38000000},             // shadow
    {box, 3, 25, 123, 101, 8, 0xFF7D8EA3, 0xFF7D8EA3},             // rim
    {box, 4, 26, 122, 100, 7, 0xFFF7F9FC, 0xFFCCD8E7},             // card
    {box, 4, 35, 122, 46, 0, 0xFF2A6BD0, 0xFF1A4C9E},              // stripe
    {box, 15, 55, 45, 79, 4.5f, 0xFF8A6A1E, 0xFF8A6A1E},           // chip rim
    {box, 16, 56, 44, 78, 3.5f, 0xFFF6DA86, 0xFFC7952E},           // chip
    {box, 16, 62.6f, 44, 63.8f, 0, 0xFF9C7A2A, 0xFF9C7A2A},        // contact gaps
    {box, 16, 70.2f, 44, 71.4f, 0, 0xFF9C7A2A, 0xFF9C7A2A},        //
    {box, 29.4f, 56, 30.6f, 62.6f, 0, 0xFF9C7A2A, 0xFF9C7A2A},     //
    {box, 29.4f, 71.4f, 30.6f, 78, 0, 0xFF9C7A2A, 0xFF9C7A2A},     //
    {box, 23.4f, 62.6f, 24.6f, 71.4f, 0, 0xFF9C7A2A, 0xFF9C7A2A},  //
    {box, 35.4f, 62.6f, 36.6f, 71.4f, 0, 0xFF9C7A2A, 0xFF9C7A2A},  //
    {box, 54, 58, 112, 62.5f, 2, 0xFF8797AB, 0xFF8797AB},          // printed lines
    {box, 54, 67, 96, 71.5f, 2, 0xFF8797AB, 0xFF8797AB},           //
    {box, 16, 86, 92, 90.5f, 2, 0xFF6E7F95, 0xFF6E7F95},           //
};

constexpr Drawing drawings[] = {
    {45, token_shapes, std::size(token_shapes)},
    {0, card_shapes, std::size(card_shapes)},
};

// Samples per pixel along each axis: edges are smoothed by averaging 4 x 4 samples.
constexpr int samples_per_axis = 4;
constexpr float picture_centre = device_picture_side / 2.0f;

struct Colour {
    float red = 0, green = 0, blue = 0, alpha = 0;  // premultiplied
};

float channel(uint32_t colour, int shift) {
    return static_cast<float>((colour >> shift) & 0xFF) / 255.0f;
}

Colour shape_colour(const Shape& shape, float y) {
    float t = std::clamp((y - shape.top) / (shape.bottom - shape.top), 0.0f, 1.0f);
    auto mix = [&](int shift) {
        return channel(shape.top_color, shift) * (1 - t) + channel(shape.bottom_color, shift) * t;
    };
    float alpha = mix(24);
    return {mix(16) * alpha, mix(8) * alpha, mix(0) * alpha, alpha};
}

bool inside_rounded_box(const Shape& shape, float x, float y) {
    float r = shape.radius;
    float dx = x - std::clamp(x, shape.left + r, shape.right - r);
    float dy = y - std::clamp(y, shape.top + r, shape.bottom - r);
    return x >= shape.left && x <= shape.right && y >= shape.top && y <= shape.bottom &&
           dx * dx + dy * dy <= r * r;
}

bool inside_ellipse(const Shape& shape, float x, float y) {
    float half_width = (shape.right - shape.left) / 2, half_height = (shape.bottom - shape.top) / 2;
    float dx = (x - shape.left - half_width) / half_width;
    float dy = (y - shape.top - half_height) / half_height;
    return dx * dx + dy * dy <= 1;
}

bool inside(const Shape& shape, float x, float y) {
    return shape.kind == ShapeKind::ellipse ? inside_ellipse(shape, x, y)
                                            : inside_rounded_box(shape, x, y);
}

// The colour of the drawing at one point of the unturned drawing, shapes laid in order.
Colour colour_at(const Drawing& drawing, float x, float y) {
    Colour result;
    for (size_t i = 0; i < drawing.count; ++i) {
        const Shape& shape = drawing.shapes[i];
        if (!inside(shape, x, y)) continue;
        Colour top = shape_colour(shape, y);
        float keep = 1 - top.alpha;
        result = {top.red + result.red * keep, top.green + result.green * keep,
                  top.blue + result.blue * keep, top.alpha + result.alpha * keep};
    }
    return result;
}

uint8_t to_byte(float value) {
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

void store_pixel(const Colour& sum, uint8_t* pixel) {
    constexpr float samples = samples_per_axis * samples_per_axis;
    float alpha = sum.alpha / samples;
    float unpremultiply = sum.alpha > 0 ? 1 / sum.alpha : 0;
    pixel[0] = to_byte(sum.red * unpremultiply);
    pixel[1] = to_byte(sum.green * unpremultiply);
    pixel[2] = to_byte(sum.blue * unpremultiply);
    pixel[3] = to_byte(alpha);
}

void render_pixel(const Drawing& drawing, int column, int row, float cosine, float sine,
                  uint8_t* pixel) {
    Colour sum;
    for (int sy = 0; sy < samples_per_axis; ++sy) {
        for (int sx = 0; sx < samples_per_axis; ++sx) {
            // Turning the sample point back by the drawing's turn turns the drawing forward.
            float x = column + (sx + 0.5f) / samples_per_axis - picture_centre;
            float y = row + (sy + 0.5f) / samples_per_axis - picture_centre;
            Colour c = colour_at(drawing, picture_centre + x * cosine + y * sine,
                                 picture_centre - x * sine + y * cosine);
            sum = {sum.red + c.red, sum.green + c.green, sum.blue + c.blue, sum.alpha + c.alpha};
        }
    }
    store_pixel(sum, pixel);
}

}  // namespace

int device_picture_render(DevicePicture picture, uint8_t* pixels, size_t capacity) {
    if (!pixels || capacity < device_picture_bytes) return 0;
    const Drawing& drawing = drawings[picture == DevicePicture::token ? 0 : 1];
    float turn = drawing.turn_degrees * std::numbers::pi_v<float> / 180.0f;
    float cosine = std::cos(turn), sine = std::sin(turn);
    for (int row = 0; row < device_picture_side; ++row) {
        for (int column = 0; column < device_picture_side; ++column) {
            uint8_t* pixel = pixels + row * device_picture_row_bytes + column * 4;
            render_pixel(drawing, column, row, cosine, sine, pixel);
        }
    }
    return 1;
}
