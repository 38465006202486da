/*
 * Turns a key into display text that never shows more than half of the key's bytes.
 */
#include "dialogs/providers/key_display.h"

#include "app/base/utf8_scrub.h"

std::string MaskedKey(const std::string& key)
{
    static const std::string kBullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
    if (key.size() < 20)
        return kBullets;
    return vt_utf8::Scrub(key.substr(0, 6)) + kBullets + vt_utf8::Scrub(key.substr(key.size() - 4));
}
