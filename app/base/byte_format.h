// Human-readable byte counts ("512 B", "1.5 KB") for project and skill messages.
#pragma once

#include <cstdint>
#include <string>

// `value` in fixed notation with `decimals` digits after a point (C locale, no grouping), a
// space, then `unit`.
std::string VtFormatBytes(double value, const std::string& unit, int decimals);

// A byte count as B (no decimals) below 1024, else KB, MB or GB with one decimal.
std::string ProjectSource_HumanBytes(std::uint64_t bytes);
