// Keeping what a conversation file holds that this program does not read (see the header).
#include "conversation/kept_file_text.h"

#include <algorithm>

#include "app/base/json_write.h"

namespace kept_file_text {

std::vector<Member> UnknownMembers(const std::vector<conversation_json::MemberText>& read,
                                   std::span<const std::string_view> known)
{
    // Key of the latest known member passed so far. With a and b known, reading x, a, y, z, b
    // gives x an empty `after`, and both y and z get "a".
    std::vector<Member> out;
    std::string after;
    for (const conversation_json::MemberText& member : read) {
        if (std::find(known.begin(), known.end(), member.key) != known.end())
            after = member.key;
        else
            out.push_back(Member{after, std::string(member.text)});
    }
    return out;
}

// A `kept` without members counts as null, so `written_` is sized only when there is something to
// track.
MemberWriter::MemberWriter(std::string& out, int indent, const Kept* kept, std::span<const std::string_view> order)
    : out_(out), indent_(indent), kept_(kept && !kept->members.empty() ? kept : nullptr), order_(order)
{
    if (kept_)
        written_.assign(kept_->members.size(), false);
}

// Ranks run from 0 for "before all known members", through 1 for the first key in `order_`, to
// size + 1 for a key not listed there.
size_t MemberWriter::PositionOf(std::string_view key) const
{
    if (key.empty())
        return 0;
    const auto at = std::find(order_.begin(), order_.end(), key);
    return at == order_.end() ? order_.size() + 1 : static_cast<size_t>(at - order_.begin()) + 1;
}

void MemberWriter::Separate()
{
    if (!first_)
        out_ += ',';
    first_ = false;
}

// The comparison is strict: with order a, b, c, a member that followed a has rank 1 and is written
// when b (2) begins, or at c (3) if b is skipped. Going through the list in file order keeps
// neighbours in sequence.
void MemberWriter::WriteKeptBefore(size_t position)
{
    if (!kept_)
        return;
    for (size_t i = 0; i < kept_->members.size(); ++i) {
        const Member& member = kept_->members[i];
        if (written_[i] || PositionOf(member.after) >= position)
            continue;
        written_[i] = true;
        Separate();
        out_ += '\n';
        out_.append(static_cast<size_t>(indent_), ' ');
        out_ += member.text;
    }
}

std::string& MemberWriter::Key(std::string_view key)
{
    // Must precede Separate(), because each kept member puts in its own comma first.
    WriteKeptBefore(PositionOf(key));
    Separate();
    conversation_json::AppendMemberKey(out_, key, indent_);
    return out_;
}

void MemberWriter::Text(std::string_view key, std::string_view value)
{
    vt_json::AppendString(Key(key), value);
}

void MemberWriter::Literal(std::string_view key, std::string_view value)
{
    Key(key) += value;
}

void MemberWriter::Finish()
{
    // One above the highest rank, size + 1, so members that followed an unlisted key are written
    // too.
    WriteKeptBefore(order_.size() + 2);
}

void AppendEntries(std::string& out, const Kept* kept, int indent, bool& first)
{
    if (!kept)
        return;
    for (const std::string& entry : kept->entries) {
        out += first ? "\n" : ",\n";
        first = false;
        out.append(static_cast<size_t>(indent), ' ');
        out += entry;
    }
}

}  // namespace kept_file_text
