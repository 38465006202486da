// Texts and sizes of the Settings dialog.
#include "dialogs/settings_rules.h"

#include <algorithm>

#include "app/base/byte_format.h"

namespace settings_rules {

// Turns plain numbers into the wording and dimensions a settings window shows; the functions keep
// no state and can be called in any order.
std::string ContextSizeText(int32_t tokens)
{
    if (tokens >= 1024 && tokens % 1024 == 0)
        return std::to_string(tokens / 1024) + "k tokens";
    return std::to_string(tokens) + " tokens";
}

std::string ModelSizeText(uint64_t bytes)
{
    return VtHumanBytes(bytes, kDiskByteStyle);
}

std::string ProvidersText(size_t listed, size_t withoutKey)
{
    if (listed == 0)
        return "No AI providers configured";
    const std::string count = listed == 1 ? "1 AI provider" : std::to_string(listed) + " AI providers";
    if (withoutKey == 0)
        return count + " configured";
    // Also takes in a `withoutKey` above `listed`, so the last line only sees a real mix: 3 and 1
    // give "3 AI providers configured, 1 without a key".
    if (withoutKey >= listed)
        return count + " listed, " + (listed == 1 ? "no key yet" : "no keys yet");
    return count + " configured, " + std::to_string(withoutKey) + " without a key";
}

std::vector<int32_t> FontSizeTicks(int32_t current)
{
    std::vector<int32_t> ticks;
    // One pass keeps the list sorted and free of duplicates; a `current` outside 10 to 24 gets no
    // tick.
    for (int32_t size = 10; size <= 24; ++size)
        if (size % 2 == 0 || size == 15 || size == current)
            ticks.push_back(size);
    return ticks;
}

DialogSize SizeForDisplay(int areaWidth, int areaHeight, int neededHeight)
{
    int width = 720;
    int limit = 840;
    if (areaWidth > 0 && areaHeight > 0) {
        // The branches meet without a jump: 667 * 9 / 10 truncates to 600, and from 800 up the cap
        // of 720 holds.
        width = areaWidth <= 667 ? 600 : std::min(areaWidth * 9 / 10, 720);
        limit = areaHeight * 9 / 10;
    }
    DialogSize size;
    size.width = width;
    size.height = std::min(limit, neededHeight);
    size.minHeight = std::min(neededHeight, 480);
    return size;
}

}  // namespace settings_rules
