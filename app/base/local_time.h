// Time stamps for names and texts: the one place that breaks a time down, in the user's time zone
// (daylight saving included) or in UTC, and formats it.
#pragma once

#include <ctime>
#include <string>

// `when` as local time through strftime's `format`; empty when the time cannot be broken down
// or its text would be empty or longer than 255 bytes.
std::string VtLocalTimeText(std::time_t when, const char* format);

// `when` in UTC, ISO 8601 to the second with a "Z" ("2026-03-29T01:00:00Z"), as conversation files
// and trace lines store it; empty when the time cannot be broken down.
std::string VtUtcIsoText(std::time_t when);
