// Folds of captured command output that keep progress noise out of tool results.
#pragma once

#include <string>

namespace vt_progressfold {

// Keeps only the last carriage-return rewrite of each line (a line's own CR LF ending stays).
void CollapseCarriageReturns(std::string& text);
// Shell error records unwrapped; no shell on this platform wraps them, so the text is unchanged.
void UnwrapNativeCommandErrors(std::string& text);
// A standard error made only of progress lines folded to one; left unchanged for now.
void FoldProgressOnlyStderr(std::string& out, std::string& err);

}  // namespace vt_progressfold
