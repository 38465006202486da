// What a conversation file holds that this program does not read, kept as the exact text found so
// that every save writes it back where it stood: members of the file and of its messages under
// keys the program does not know (another version's, or added by hand), and entries of the message
// list that are not messages it can read.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/conversation_file_json.h"

namespace kept_file_text {

struct Member {
    // The known member it followed in the file; empty when it came before all of them.
    std::string after;
    // The member as written, from its key's opening quote to the end of its value.
    std::string text;
};

struct Kept {
    std::vector<Member> members;
    // Entries of the message list as written: for a message, those right after it; for the file,
    // those before its first readable message.
    std::vector<std::string> entries;

    bool Empty() const { return members.empty() && entries.empty(); }
};

using KeptPtr = std::shared_ptr<const Kept>;

// The members of `read` whose keys are not among `known`, each with the known member before it.
std::vector<Member> UnknownMembers(const std::vector<conversation_json::MemberText>& read,
                                   std::span<const std::string_view> known);

// Writes an object's members one per line at `indent`, "," between them: the known ones as the
// caller gives them, in the order `order` lists their keys, and the kept ones each right after
// the known member it followed in the file (or, where that one is not written, before the next
// known member that is).
class MemberWriter {
public:
    MemberWriter(std::string& out, int indent, const Kept* kept, std::span<const std::string_view> order);
    // Begins the known member `key` after the kept members due before it; the value follows.
    std::string& Key(std::string_view key);
    void Text(std::string_view key, std::string_view value);
    void Literal(std::string_view key, std::string_view value);
    // Writes the kept members not written yet; call after the last known member.
    void Finish();

private:
    void WriteKeptBefore(size_t position);
    void Separate();
    size_t PositionOf(std::string_view key) const;

    std::string& out_;
    int indent_;
    const Kept* kept_;
    std::span<const std::string_view> order_;
    std::vector<bool> written_;
    bool first_ = true;
};

// Writes the kept entries, each on its own line at `indent` after a "," (none before the list's
// first element: `first` tells, and is cleared once something is written).
void AppendEntries(std::string& out, const Kept* kept, int indent, bool& first);

}  // namespace kept_file_text
