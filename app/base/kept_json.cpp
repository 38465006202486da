// Keeping what a JSON file holds beyond what the program reads (see the header).
#include "app/base/kept_json.h"

#include <algorithm>
#include <vector>

#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

namespace vt_kept_json {

// Carries a JSON file's unread members and text form from load to save. On loading, Undress must
// run before ParseKeepingOrder, because it strips the mark in place and its Dress is needed again
// by Dressed. On saving, WithKept merges the parsed object into the newly written one, and Dressed
// then works on the serialised text. The functions share no state, so the caller holds the Dress
// and the parsed object in between.
Dress Undress(std::string& text)
{
    Dress dress;
    if (text.starts_with("\xEF\xBB\xBF")) {
        dress.bom = true;
        text.erase(0, 3);
    }
    // Only the first line end decides, so a file with mixed line ends is saved with one kind
    // throughout.
    const size_t line_end = text.find('\n');
    dress.crlf = line_end != std::string::npos && line_end > 0 && text[line_end - 1] == '\r';
    return dress;
}

std::string Dressed(std::string text, const Dress& dress)
{
    if (dress.crlf) {
        std::string crlf;
        crlf.reserve(text.size() + text.size() / 16);
        // Expects bare "\n": a "\r\n" already in the text would become "\r\r\n".
        for (const char c : text) {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
        }
        text = std::move(crlf);
    }
    return dress.bom ? "\xEF\xBB\xBF" + text : text;
}

Poco::Dynamic::Var ParseKeepingOrder(const std::string& text)
{
    // Without the order-keeping handler the names come back sorted, and WithKept could not tell
    // which member followed which. Malformed text throws to the caller.
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
    return parser.parse(text);
}

Poco::JSON::Object::Ptr ObjectOf(const Poco::Dynamic::Var& value)
{
    return value.type() == typeid(Poco::JSON::Object::Ptr) ? value.extract<Poco::JSON::Object::Ptr>() : nullptr;
}

std::string EntryKey(const Poco::Dynamic::Var& entry, const std::string& key)
{
    const Poco::JSON::Object::Ptr object = ObjectOf(entry);
    if (!object || !object->has(key))
        return {};
    // A value that does not convert, such as null, counts as no key; a number 7 gives "7".
    try {
        return object->get(key).convert<std::string>();
    } catch (const Poco::Exception&) {
        return {};
    }
}

bool IsNewerVersion(const Poco::JSON::Object& top, int current)
{
    if (!top.has("version"))
        return false;
    const Poco::Dynamic::Var version = top.get("version");
    try {
        // Compared as double, so 2.5 is newer than 2 and a huge number cannot overflow; a version
        // written as a string is not numeric and gives false.
        return version.isNumeric() && version.convert<double>() > static_cast<double>(current);
    } catch (const Poco::Exception&) {
        return false;
    }
}

Poco::JSON::Object::Ptr WithKept(const Poco::JSON::Object::Ptr& written, const Poco::JSON::Object::Ptr& found,
                                 std::span<const std::string_view> known)
{
    if (!found || !written)
        return written;
    struct Kept {
        std::string after;
        std::string key;
        bool placed = false;
    };
    std::vector<Kept> kept;
    std::string after;
    for (const std::string& key : found->getNames()) {
        // A known key missing from `written` is dropped on purpose of the save, yet still serves
        // as an anchor. With a and b known, found {a, x, b, y} and written {a} give {a, x, y}: y's
        // anchor b is never written, so the last loop appends it.
        if (std::find(known.begin(), known.end(), key) != known.end())
            after = key;
        else if (!written->has(key))
            kept.push_back({after, key});
    }
    if (kept.empty())
        return written;
    Poco::JSON::Object::Ptr out = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    auto place_after = [&](const std::string& key) {
        for (Kept& member : kept)
            if (!member.placed && member.after == key) {
                member.placed = true;
                out->set(member.key, found->get(member.key));
            }
    };
    place_after("");
    for (const std::string& key : written->getNames()) {
        out->set(key, written->get(key));
        place_after(key);
    }
    for (const Kept& member : kept)
        if (!member.placed)
            out->set(member.key, found->get(member.key));
    return out;
}

}  // namespace vt_kept_json
