// How a provider's API key may appear on screen: never in the clear.
#pragma once

#include <string>

// The first 6 bytes, eight bullets and the last 4 for a key of 20 bytes or more; eight bullets
// only for a shorter one.
std::string MaskedKey(const std::string& key);
