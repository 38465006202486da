// Byte-count formatting, independent of the user's locale so messages read the same everywhere.
#include "app/base/byte_format.h"

#include <iomanip>
#include <locale>
#include <sstream>

std::string VtFormatBytes(double value, const std::string& unit, int decimals)
{
    std::ostringstream out;
    // A new stream starts with the program's global locale, which may write a decimal comma or
    // group digits, so it is replaced before the number goes in.
    out.imbue(std::locale::classic());
    // A negative `decimals` counts as 0.
    out << std::fixed << std::setprecision(decimals < 0 ? 0 : decimals) << value << ' ' << unit;
    return out.str();
}

std::string VtHumanBytes(std::uint64_t bytes, ByteStyle style)
{
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    constexpr std::uint64_t kGiB = kMiB * 1024;
    constexpr std::uint64_t kTiB = kGiB * 1024;
    if (bytes < kKiB)
        return std::to_string(bytes) + " B";
    // The cast keeps the fraction: 1536 / 1024 gives "1.5 KB" with one decimal.
    if (bytes < kMiB)
        return VtFormatBytes(static_cast<double>(bytes) / kKiB, "KB", style.kb_decimals);
    // Tested before GB, which such a count would also pass. TB needs both flags and shares GB's
    // decimals; with `gb` off even 3 TiB falls through to "3145728.00 MB" at two decimals.
    if (bytes >= kTiB && style.gb && style.tb)
        return VtFormatBytes(static_cast<double>(bytes) / kTiB, "TB", style.gb_decimals);
    if (bytes >= kGiB && style.gb)
        return VtFormatBytes(static_cast<double>(bytes) / kGiB, "GB", style.gb_decimals);
    return VtFormatBytes(static_cast<double>(bytes) / kMiB, "MB", style.mb_decimals);
}

std::string VtCount(std::uint64_t count, const std::string& one, const std::string& many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}
