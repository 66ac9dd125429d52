#include "ui/messages.h"

// Placeholder until the message table is built.
const char* message_lookup(const char*) { return nullptr; }
int message_table_set(const char*, const char*) { return 1; }
