// What a JSON file of the program's holds beyond what the program reads, kept for its next save:
// members under keys it does not know (a newer version's, or added by hand) in the places they
// stood, the file's version (a newer one is never written over), and its byte-order mark and
// line ends. Shared by the stores that write their files through the JSON library's objects.
#pragma once

#include <span>
#include <string>
#include <string_view>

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

}  // namespace vt_kept_json
