// Human-readable byte counts ("512 B", "1.5 KB") and counted nouns ("1 line", "2 lines") for
// chips, tool results and messages.
#pragma once

#include <cstdint>
#include <string>

// `value` in fixed notation with `decimals` digits after a point (C locale, no grouping), a
// space, then `unit`.
std::string VtFormatBytes(double value, const std::string& unit, int decimals);

// How a byte count is written: bytes below 1024 as "N B", then KB, MB, GB and TB (units of 1024:
// every size the program shows is counted so, model files and drives included), each with its
// own number of decimals. Without GB, larger counts stay in MB; without TB, in GB.
struct ByteStyle {
    int kb_decimals = 1;
    int mb_decimals = 1;
    int gb_decimals = 1;
    bool gb = true;
    bool tb = false;
};

// The style of tool chips and tool results: "1.5 KB", "2.00 MB", no larger unit.
inline constexpr ByteStyle kToolByteStyle{.kb_decimals = 1, .mb_decimals = 2, .gb_decimals = 2, .gb = false};

// Model files, downloads and free drive space: "11.3 GB", "1.8 TB".
inline constexpr ByteStyle kDiskByteStyle{.tb = true};

// A byte count in `style`; by default "512 B", "1.5 KB", "2.0 MB", "1.0 GB". A count rounds up
// inside its unit rather than switching ("1024.0 KB" for 1048575).
std::string VtHumanBytes(std::uint64_t bytes, ByteStyle style = {});

// `count` and its noun, singular for one: VtCount(1, "line", "lines") is "1 line".
std::string VtCount(std::uint64_t count, const std::string& one, const std::string& many);
