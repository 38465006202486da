// The frontmatter block at the head of a SKILL.md ("---" lines around "name:" and
// "description:"): read, rewrite and complete it, and write a SKILL.md crash-safely.
#pragma once

#include <cstddef>
#include <string>

// The "description" of the file's frontmatter as one line, cut to `cap` bytes (0: no cap) at a
// character boundary and followed by "..." when longer; empty when the file cannot be read or
// its block does not close within the first 8192 bytes.
std::string VtReadSkillFrontmatterDescription(const std::string& path, std::size_t cap);
// The frontmatter "name" of the file, capped at 128 bytes.
std::string VtReadSkillFrontmatterName(const std::string& path);
// One field of the frontmatter of `text` (`key` in lower case), read as described above.
std::string VtReadFrontmatterFieldFromText(const std::string& text, const std::string& key, std::size_t cap);

// `text` with its frontmatter "name" set to `name` (unchanged without a block or a name).
std::string VtRewriteSkillFrontmatterName(const std::string& text, const std::string& name);
// `text` with a frontmatter block that holds a "name" and a "description"; values already there
// are kept, a missing description is taken from the body's first prose line.
std::string VtEnsureSkillFrontmatter(const std::string& text, const std::string& name);

// Writes `text` to `path` (parent folders created): a staged sibling renamed over the target, so
// a failed write leaves the previous file as it was. Permission bits of an existing file stay.
bool VtWriteUtf8TextFile(const std::string& path, const std::string& text);
