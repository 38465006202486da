// Removing a deleted chat's folders so that a kill part-way never leaves them behind: each folder
// is first moved aside under a marked name in one rename, and only then emptied; whatever a
// killed removal left under a marked name goes at the next start.
#pragma once

#include <string>
#include <vector>

namespace chat_folder_removal {

// The name a folder being removed has in its parent: this prefix, a number, "-", its own name.
inline constexpr char kMarkPrefix[] = ".vantorell-removing-";

// Moves `folder` aside in its parent under a marked name (a link is moved itself, never
// followed). The marked path; empty when there was no such folder. False when it could not be
// moved (nothing changed then).
bool Mark(const std::string& folder, std::string& marked);

// Moves a marked folder back under `folder` (when the rest of a delete failed). True when it is
// back.
bool Unmark(const std::string& marked, const std::string& folder);

// Removes a marked folder and all it holds, links removed, never followed. True when nothing is
// left.
bool Remove(const std::string& marked);

// Removes every marked folder directly in each of `parents`; how many went whole.
size_t RemoveMarkedIn(const std::vector<std::string>& parents);

}  // namespace chat_folder_removal
