/*
 * Breaks the time down with the reentrant localtime_r or gmtime_r, so callers share no static
 * buffer, then formats it in a local one.
 */
#include "app/base/local_time.h"

std::string VtLocalTimeText(std::time_t when, const char* format)
{
    std::tm local {};
    char text[256];
    if (::localtime_r(&when, &local) == nullptr)
        return {};
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so length
    // decides what is copied.
    const size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

std::string VtUtcIsoText(std::time_t when)
{
    std::tm utc {};
    char text[64];
    if (::gmtime_r(&when, &utc) == nullptr)
        return {};
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}
