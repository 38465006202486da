// Repair of a stream event's JSON text that a strict parser refuses for its bytes alone: servers
// sometimes pass a model's stray bytes through unescaped. The text is kept, marked where it was
// bad, instead of the whole event being lost.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vt_json_repair {

// `json` with every ill-formed UTF-8 sequence replaced by U+FFFD and every raw control byte
// inside a string escaped (a NUL becomes U+FFFD: no reply text carries one); control bytes
// outside strings other than white space are dropped. `repairs` receives how many bytes or
// sequences were changed (0: the text is returned unchanged).
std::string Repair(std::string_view json, size_t* repairs = nullptr);

// `text` with each NUL replaced by U+FFFD and ill-formed UTF-8 scrubbed; the same text when it
// has neither.
std::string CleanText(std::string_view text);

}  // namespace vt_json_repair
