// Without an X display no dialog can be shown: every dialog function answers 0, at once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/dialogs.h"

namespace {

bool all_zero(const char* buffer, int size) {
    for (int i = 0; i < size; ++i)
        if (buffer[i]) return false;
    return true;
}

TEST(DialogsWithoutDisplay, AnswerZeroAndLeaveTheBuffersEmpty) {
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "run without a display";
    char pin[pin_buffer_size] = "left over";
    char old_pin[pin_buffer_size] = "1";
    char new_pin[pin_buffer_size] = "2";
    char repeat[pin_buffer_size] = "3";
    for (int attempt = 0; attempt < 2; ++attempt) {  // a second try finds no display either
        EXPECT_EQ(pin_dialog_enter(pin, pin_buffer_size, 1, DevicePicture::card), 0);
        EXPECT_EQ(
            pin_dialog_change(old_pin, new_pin, repeat, pin_change_size, 0, DevicePicture::token),
            0);
        EXPECT_EQ(message_box("Pin changed."), 0);
    }
    EXPECT_TRUE(all_zero(pin, pin_buffer_size));
    for (const char* buffer : {old_pin, new_pin, repeat})
        EXPECT_TRUE(all_zero(buffer, pin_change_size));
}

}  // namespace
