// Recognising the marker that request building leaves in shortened arguments of old tool calls,
// so that a model copying such a call is refused instead of running a truncated command.
#pragma once

#include <cstdint>
#include <string>

namespace vt_toolcall_elision {

// What is known of the spool file a marker names.
enum SpoolState : int32_t {
    kSpoolNotLookedFor = 0,
    kSpoolFound = 1,
    kSpoolMissing = 2,
};

// True when the text holds "[TRUNCATED: " or "[", digits, " more bytes " and the fixed phrase.
bool ContainsArgElisionMarker(const std::string& text);

// The spool path after "full text: " of the first marker (backslash pairs collapsed); empty
// when there is none or it is longer than 260 bytes.
std::string SpoolPathFromMarker(const std::string& text);

// The text returned to the model instead of running a call whose arguments hold a marker.
std::string CopiedElisionRejection(const std::string& arguments, SpoolState state);

}  // namespace vt_toolcall_elision
