// Cleans captured command output before anything else reads it: lines redrawn with carriage
// returns keep their last visible state, a shell error record that only wraps a native
// program's message becomes that message, and standard error made only of progress bars is
// replaced by one summary line at the end of standard output. Pure byte functions; a text
// without the marks each one looks for is left exactly as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt_progressfold {

void CollapseCarriageReturns(std::string& text);
void UnwrapNativeCommandErrors(std::string& text);
void FoldProgressOnlyStderr(std::string& out, std::string& err);
bool IsProgressLine(std::string_view line);
// The last percentage of the text ("45.5%"), or empty.
std::string LastPercent(std::string_view text);

namespace detail {
// The text cut after every line feed, each piece keeping it; a non-empty tail is kept.
std::vector<std::string_view> SplitKeepNl(std::string_view text);
// Body without the line end and the carriage returns before it; terminator "\r\n", "\n" or "".
void SplitTerminator(std::string_view piece, std::string_view& body, std::string_view& terminator);
bool IsBlank(std::string_view text);
bool StartsWith(std::string_view text, std::string_view prefix);
// "name : message" (longer than two characters, not starting with a blank): `rest` = message.
bool SplitRecordHead(std::string_view line, std::string_view& rest);
bool IsAtLinePosition(std::string_view line);
}  // namespace detail

}  // namespace vt_progressfold
