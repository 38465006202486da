// The texts and sizes of the Settings dialog that need no window: the context-length text, the
// model file size, the providers line and the dialog's size on a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace settings_rules {

// "4k tokens" for a whole number of kibi-tokens (at least 1024), else "10000 tokens".
std::string ContextSizeText(int32_t tokens);
// A model file's size: bytes with no decimals ("512 B"), else KB, MB, GB or TB with one decimal
// (dividing by 1024 at most four times).
std::string ModelSizeText(uint64_t bytes);
// The providers line for `listed` connections of which `withoutKey` still need a key:
// "No AI providers configured", "1 AI provider configured", "2 AI providers configured, 1 without
// a key", "1 AI provider listed, no key yet".
std::string ProvidersText(size_t listed, size_t withoutKey = 0);

// The chat font sizes the slider stands on: every even size from 10 to 24, the default (15) and
// `current` (any stored size from 10 to 24), in order.
std::vector<int32_t> FontSizeTicks(int32_t current);

struct DialogSize {
    int width = 0;
    int height = 0;
    int minHeight = 0;
};
// The dialog's size for a display client area of `areaWidth` x `areaHeight` (both 0 when the
// display is unknown) and the height its contents need.
DialogSize SizeForDisplay(int areaWidth, int areaHeight, int neededHeight);

}  // namespace settings_rules
