// The message table: every text the user sees, by key; the page may replace values.
#pragma once

inline constexpr int message_entry_count = 18;
inline constexpr int message_field_size = 513;
inline constexpr int message_value_max = 512;

// The value for `key`, or null. The table's own storage: copy or format it at once.
const char* message_lookup(const char* key);
// Replaces the value of `key` (cut to 512 characters); unknown keys change nothing.
// Always returns 1.
int message_table_set(const char* key, const char* value);
