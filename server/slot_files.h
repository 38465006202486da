// Names of the KV-slot files that llama-server writes per model file and conversation, and the
// pruning of old ones. The program only names, lists and deletes these files.
#pragma once

#include <cstdint>
#include <string>

namespace Poco {
class Logger;
}

namespace kv_slot_files {

// FNV-1a over 64 bits from our own starting value, as 16 lowercase hexadecimal digits.
std::string Digest(const std::string& bytes);

// The last path component without its extension, reduced to [A-Za-z0-9._-] (one "-" per other
// byte) and cut to 32 bytes.
std::string NameComponent(const std::string& path);

// "<model>__<conversation>__<digest>.kvbin", or empty when either input or component is empty.
// The digest covers the model file's size and time, so a replaced model gets new names.
std::string SlotCacheFilenameFor(const std::string& modelPath, const std::string& conversationKey);

// Deletes all but the `keep` newest "*.kvbin" files of `dir` (oldest first, ties by name),
// logging each deletion; a folder that cannot be opened is left alone.
void PruneFolder(const std::string& dir, Poco::Logger* logger, size_t keep = 5);

}  // namespace kv_slot_files
