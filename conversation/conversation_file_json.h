// The conversation file's JSON. Written directly into one text buffer: two-space indentation,
// one member or element per line, object keys in byte order, strings and numbers as the shared
// JSON writer has them; the layout of Poco's stringifier (indent 2), several times faster on a
// multi-megabyte conversation. Strings are always written as well-formed UTF-8, and parsing
// repairs files that are not, because the JSON parser refuses ill-formed UTF-8 outright.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <Poco/Dynamic/Var.h>

namespace conversation_json {

// Appends `value` starting at the current position; lines inside a nested object or array are
// indented by `indent` + 2 spaces and its closing bracket by `indent`.
void AppendPretty(std::string& out, const Poco::Dynamic::Var& value, int indent);

// Appends a newline and `indent` spaces, then `"key": `.
void AppendMemberKey(std::string& out, std::string_view key, int indent);

// Parses a whole file's text. Text the parser refuses only for ill-formed UTF-8 is parsed again
// with those bytes replaced by U+FFFD, so that one bad byte never makes a conversation
// unreadable. Throws what the parser throws otherwise.
Poco::Dynamic::Var ParseFileText(const std::string& text);

}  // namespace conversation_json

namespace conversation_json {

// One member of an object as the text read holds it: its key, and the member exactly as
// written, from the key's opening quote to the end of its value. Valid only during the call it is
// handed to.
struct MemberText {
    std::string key;
    std::string_view text;
};

// Receives the elements of the root's "messages" array one at a time while a file is read.
class MessageReader {
public:
    virtual ~MessageReader() = default;
    // A root "messages" array begins; one found later in the same object replaces the earlier.
    virtual void BeginMessages() = 0;
    // One element, as ParseFileText would have held it, with its exact text and (for an object)
    // its members in written order; false stops reading.
    virtual bool Message(Poco::Dynamic::Var element, std::string_view text, const std::vector<MemberText>& members) = 0;
    // The root object's members in written order, once it is complete.
    virtual void RootMembers(const std::vector<MemberText>&) {}
};

enum class ReadOutcome { Read, Malformed, Stopped };

// Reads a whole file's text into the same values as ParseFileText, with the same repair of
// ill-formed UTF-8, but without ever holding the messages as one tree: each element of the root
// object's "messages" array goes to `reader` as soon as it was read, and `root` receives the root
// with an empty array in its place. Nesting deeper than `kMaxDepth` (the library parser's limit)
// is refused as malformed, as is a root that is neither an object nor an array.
// A malformed text's `problem` says in words what is wrong and where reading stopped; `replaced`
// receives how many ill-formed sequences were read as U+FFFD.
ReadOutcome ReadFileText(const std::string& text, MessageReader& reader, Poco::Dynamic::Var& root,
                         std::string* problem = nullptr, size_t* replaced = nullptr);
inline constexpr size_t kMaxDepth = 128;

}  // namespace conversation_json
