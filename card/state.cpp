/*
 * Defines the one card_state; reset closes the connection before clearing it.
 */
#include "card/state.h"

CardState card_state;

void card_state_reset() {
    pcsc_close();
    card_state = CardState{};
}
