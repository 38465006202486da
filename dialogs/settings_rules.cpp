// Texts and sizes of the Settings dialog.
#include "dialogs/settings_rules.h"

#include <algorithm>

#include "app/base/byte_format.h"

namespace settings_rules {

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

std::string ProvidersText(size_t count)
{
    if (count == 0)
        return "No AI providers configured";
    if (count == 1)
        return "1 AI provider configured";
    return std::to_string(count) + " AI providers configured";
}

DialogSize SizeForDisplay(int areaWidth, int areaHeight, int neededHeight)
{
    int width = 720;
    int limit = 840;
    if (areaWidth > 0 && areaHeight > 0) {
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
