// The icons of the tool cards, one code point each as escaped UTF-8: the catalogue's and the
// handlers' cards use the same ones.
#pragma once

#include <string_view>

namespace tool_icons {

constexpr std::string_view kPage = "\xF0\x9F\x93\x84";       // U+1F4C4
constexpr std::string_view kFolder = "\xF0\x9F\x93\x81";     // U+1F4C1
constexpr std::string_view kKey = "\xF0\x9F\x94\x91";        // U+1F511
constexpr std::string_view kGear = "\xE2\x9A\x99";           // U+2699
constexpr std::string_view kArrow = "\xE2\x9E\xA4";          // U+27A4
constexpr std::string_view kLens = "\xF0\x9F\x94\x8D";       // U+1F50D
constexpr std::string_view kHourglass = "\xE2\x8F\xB3";      // U+23F3
constexpr std::string_view kSnake = "\xF0\x9F\x90\x8D";      // U+1F40D
constexpr std::string_view kChart = "\xF0\x9F\x93\x8A";      // U+1F4CA
constexpr std::string_view kMemo = "\xF0\x9F\x93\x9D";       // U+1F4DD
constexpr std::string_view kGreenBook = "\xF0\x9F\x93\x97";  // U+1F4D7
constexpr std::string_view kPackage = "\xF0\x9F\x93\xA6";    // U+1F4E6
constexpr std::string_view kOutbox = "\xF0\x9F\x93\xA4";     // U+1F4E4
constexpr std::string_view kFrame = "\xF0\x9F\x96\xBC";      // U+1F5BC
constexpr std::string_view kPlay = "\xE2\x96\xB6";           // U+25B6
constexpr std::string_view kRecycle = "\xE2\x99\xBB";        // U+267B
constexpr std::string_view kPlus = "\xE2\x9E\x95";           // U+2795
constexpr std::string_view kClipboard = "\xF0\x9F\x93\x8B";  // U+1F4CB
constexpr std::string_view kPencil = "\xE2\x9C\x8F";         // U+270F
constexpr std::string_view kBin = "\xF0\x9F\x97\x91";        // U+1F5D1
constexpr std::string_view kLedger = "\xF0\x9F\x93\x92";     // U+1F4D2
constexpr std::string_view kAlarm = "\xE2\x8F\xB0";          // U+23F0
constexpr std::string_view kGlobe = "\xF0\x9F\x8C\x90";      // U+1F310

}  // namespace tool_icons
