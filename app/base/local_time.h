// Local-time stamps for names and texts: the one place that breaks a time down in the user's
// time zone (daylight saving included) and formats it.
#pragma once

#include <ctime>
#include <string>

// `when` as local time through strftime's `format`; empty when the time cannot be broken down
// or its text would be empty or longer than 255 bytes.
std::string VtLocalTimeText(std::time_t when, const char* format);
