// Byte counts and description wording of the model download rows.
#include "models/download_wording.h"

#include <charconv>
#include <regex>

#include "app/base/byte_format.h"

// Words byte counts and adapts model descriptions for Macs, where memory is shared with the GPU.
// VtMacWording swaps two fixed sentences, then rewrites the first VRAM requirement using
// MemoryTier; text that matches nothing comes back unchanged.
std::string FormatBytes(int64_t bytes)
{
    return bytes < 0 ? "?" : VtHumanBytes(static_cast<uint64_t>(bytes), kDiskByteStyle);
}

namespace {

int MemoryTier(long long n)
{
    struct Tier {
        long long upTo;
        int gb;
    };
    // Each limit is three quarters of its memory size, and the first that fits wins: 10 gives 16,
    // 13 gives 24, 20 gives 32. Keep the rows ascending.
    static constexpr Tier tiers[] = {{6, 8}, {12, 16}, {18, 24}, {24, 32}, {36, 48}, {48, 64}, {72, 96}, {96, 128}, {144, 192}};
    for (const auto& tier : tiers)
        if (n <= tier.upTo)
            return tier.gb;
    return 256;
}

void ReplaceFirst(std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
}

}  // namespace

std::string VtMacWording(const std::string& description)
{
    std::string text = description;
    ReplaceFirst(text, "Runs on integrated GPUs and 8 GB laptops.", "Runs on any Apple silicon Mac, including 8 GB models.");
    ReplaceFirst(text, "Runs on CPU or minimal VRAM.", "Runs on any Apple silicon Mac.");
    static const std::regex vram(R"((Needs|Requires) (\d+)\+ GB VRAM\.)", std::regex::ECMAScript);
    // The match points into `text`, which must stay unmodified until the result is assembled.
    std::smatch match;
    if (!std::regex_search(text, match, vram))
        return text;
    const std::string digits = match[2].str();
    int n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return text;  // a number past the signed 32-bit range has no tier: the text stays
    // "Needs 10+ GB VRAM." becomes "Needs a Mac with 16 GB+ of memory."
    const std::string replacement = match[1].str() + " a Mac with " + std::to_string(MemoryTier(n)) + " GB+ of memory.";
    return text.substr(0, static_cast<size_t>(match.position(0))) + replacement +
           text.substr(static_cast<size_t>(match.position(0) + match.length(0)));
}
