// The journal of a conversation file: each message the user sends is appended, and flushed to
// storage, to "chat_<id>.journal" beside "chat_<id>.json" before its request leaves, at a cost
// that does not depend on the size of the conversation. The next full save of the file holds the
// message and removes the journal; a journal still there when the file is read (the program was
// killed in between) is replayed into it, and at start every journal is folded into its file.
//
// One record a line: {"base": n, "models": [...], "message": {...}}, where n counts the messages
// the file held before this one. A line that does not read (a write cut short) is ignored.
#pragma once

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace chat_journal {

struct Record {
    size_t base = 0;
    std::vector<std::string> models;
    Poco::JSON::Object::Ptr message;
};

// "<folder>/chat_<id>.journal" for "<folder>/chat_<id>.json" (any other name: name + ".journal").
std::string PathFor(const std::string& conversationPath);
// The conversation file a journal belongs to; empty for a name that is no journal's.
std::string ConversationFor(const std::string& journalPath);

// The process keeps, for each journal it has read or appended to, the records it holds and a mark
// that every append and read moves on, so that the background writer, once a save is on disk,
// removes the journal only when nothing was appended since that save was taken (a count alone
// could come back to the same number after a removal); an append and a removal never interleave.

// Appends one record and flushes it (and a new journal's folder entry) to storage. False with a
// POSIX error number when the record may not be on disk.
bool Append(const std::string& conversationPath, const Record& record, int& error);
// The records that read, in order; none when there is no journal. They are the journal's count.
std::vector<Record> Read(const std::string& conversationPath);
// Removes the journal (nothing when there is none).
void Remove(const std::string& conversationPath);
// Hands the journal of `fromConversation` to `toConversation`, a chat file not written yet (a
// copy the chat is saved to from now on); its records go with it. False with a POSIX error number
// when a journal stays behind or its move may not have reached storage.
bool Move(const std::string& fromConversation, const std::string& toConversation, int& error);
struct Held {
    int64_t records = 0;
    uint64_t mark = 0;
};
// The records the journal holds, as this process knows them, and its mark.
Held HeldBy(const std::string& conversationPath);
// Any thread: removes the journal when its mark is still `mark`; true when it did.
bool RemoveIfUnchangedSince(const std::string& conversationPath, uint64_t mark);
// The journals of a folder (not its subfolders).
std::vector<std::string> JournalsIn(const std::string& folder);
// The files "chat_*<suffix>" of a folder (not its subfolders).
std::vector<std::string> ChatFilesIn(const std::string& folder, const std::string& suffix);

}  // namespace chat_journal
