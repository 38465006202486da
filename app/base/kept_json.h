// What a JSON file of the program's holds beyond what the program reads, kept for its next save:
// members under keys it does not know (a newer version's, or added by hand) in the places they
// stood, the file's version (a newer one is never written over), and its byte-order mark and
// line ends. Shared by the stores that write their files through the JSON library's objects.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

namespace vt_kept_json {

// How a file's text was dressed: a UTF-8 byte-order mark before it, CRLF line ends in it.
struct Dress {
    bool bom = false;
    bool crlf = false;
};

// Takes a leading byte-order mark off `text` (the JSON parser refuses it) and tells how the text
// was dressed.
Dress Undress(std::string& text);
// `text` (written with "\n" line ends) dressed as the file it replaces was.
std::string Dressed(std::string text, const Dress& dress);

// Parses `text` into objects that keep their members in written order.
Poco::Dynamic::Var ParseKeepingOrder(const std::string& text);

// The object a value holds (by pointer), or null.
Poco::JSON::Object::Ptr ObjectOf(const Poco::Dynamic::Var& value);

// True when `top` states a "version" above `current`: a file of a newer program.
bool IsNewerVersion(const Poco::JSON::Object& top, int current);

// `written` (an object that keeps its order) with the members of `found` whose keys are not
// among `known` added back, each right after the known member it followed in `found` (before
// the first member when it came before all known ones; at the end when the one it followed is
// not written any more). Without `found`, `written` as it is.
Poco::JSON::Object::Ptr WithKept(const Poco::JSON::Object::Ptr& written, const Poco::JSON::Object::Ptr& found,
                                 std::span<const std::string_view> known);

// An entry of a list that does not read as one of the program's, kept with the key of the read
// entry it followed (empty when it came before all of them).
struct KeptEntry {
    std::string after;
    Poco::Dynamic::Var value;
};

// The key of a list entry that reads as one of the program's: an object whose `key` member
// converts to a text that is not empty; empty for any other entry.
std::string EntryKey(const Poco::Dynamic::Var& entry, const std::string& key);

// Visits a list as it is to be written: `read(i)` for each read entry, whose keys are `keys`,
// and `kept(value)` for each kept entry right after the read entry it followed (first when it
// followed none, last when the one it followed is written no more).
template <typename Read, typename Kept>
void Interleave(const std::vector<std::string>& keys, const std::vector<KeptEntry>& entries, const Read& read,
                const Kept& kept)
{
    std::vector<bool> done(entries.size(), false);
    auto after = [&](const std::string& key, bool any) {
        for (size_t k = 0; k < entries.size(); ++k)
            if (!done[k] && (any || entries[k].after == key)) {
                done[k] = true;
                kept(entries[k].value);
            }
    };
    after("", false);
    for (size_t i = 0; i < keys.size(); ++i) {
        read(i);
        after(keys[i], false);
    }
    after("", true);
}

}  // namespace vt_kept_json
