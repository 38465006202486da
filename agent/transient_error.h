// Whether a failed model request is worth sending again: dropped connections, overloaded
// servers and rate limits are; wrong requests, missing access and used-up quotas are not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vt_transient_error {

// The needle occurs in the text; an empty needle counts as found.
bool Has(std::string_view text, std::string_view needle);

bool IsTransient(std::string_view message);

// The message's first line, cut to at most `limit` bytes on a character boundary, "..." appended
// when it was cut.
std::string ShortForm(std::string_view message, size_t limit);

}  // namespace vt_transient_error
