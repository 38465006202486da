// The receipt check of a final agent answer: long hexadecimal values (hashes, ids) in the answer
// must appear, as whole tokens, in the chat's evidence (user messages, tool results and the files
// tools saved for the chat). Values without such a receipt are listed in a notice under the answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/main/completion_text.h"

namespace answer_receipts {

// Limits of the file search, over all folders together.
inline constexpr size_t kMaxFilesRead = 400;
inline constexpr uint64_t kMaxBytesRead = 50331648;  // 48 MiB
inline constexpr uint64_t kMaxFileBytes = 8388608;   // 8 MiB

// Runs of at least 32 hex digits that mix digits and letters and stand as whole words (an "0x"
// prefix at a word start is allowed and not kept), lower-cased, each once, in order.
std::vector<std::string> ExtractHexTokens(std::string_view text);

// What one stored message contributes as evidence, lower-cased: nothing for assistant and system
// messages; a tool result loses its echoed command line ("> ...") and, for the hash tool, the
// "Expected" lines the model itself supplied.
std::string EvidenceFromMessage(std::string_view role, std::string_view content);

// `token` occurs in `text` with a word boundary (or an "0x" prefix at one) before it and a word
// boundary after it.
bool ContainsWholeHexToken(std::string_view text, std::string_view token);

// The tokens, in order, that no evidence text contains as a whole token.
std::vector<std::string> FindUnbacked(const std::vector<std::string>& tokens,
                                      const std::vector<std::string>& evidence);

// Drops from `tokens` every token found in a regular file under `folders` (recursively, links
// followed), reading files of 1 byte to 8 MiB until no token remains, 400 files or 48 MiB have
// been read. Unreadable folders and files only reduce the evidence.
void RemoveTokensFoundInFiles(std::vector<std::string>& tokens, const std::vector<std::string>& folders);

// The notice listing the unbacked tokens (at most five by name); empty for none.
std::string FormatNotice(const std::vector<std::string>& tokens);

}  // namespace answer_receipts
