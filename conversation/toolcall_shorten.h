// Shortening of old tool-call arguments for the context budget, and spooling of elided texts to
// content-named files in the chat's Vars folder so the note left behind can point at them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

namespace vt_toolcall_elision {

// Maps a complete text to the reference embedded in its marker (empty for none).
using FullTextRef = std::function<std::string(const std::string&)>;

// A new tool-calls array in which long argument strings are cut, or null when no call changed.
Poco::JSON::Array::Ptr ShortenToolCallsArray(const Poco::JSON::Array::Ptr& calls, size_t cut, size_t keep_whole,
                                             const FullTextRef& ref);
// The shortened argument text, or the input when nothing shorter results.
std::string ShortenToolCallArguments(const std::string& args, size_t cut, size_t keep_whole, const FullTextRef& ref);
// One string value cut at `cut` bytes (on a UTF-8 boundary) plus a marker; short or already
// marked values come back unchanged.
std::string ShortenString(const std::string& value, size_t cut, const FullTextRef& ref);
// "... [TRUNCATED: <removed> more bytes of this old, already-executed tool call elided to fit
// context. Not runnable as shown[; full text: <reference>]]"
std::string ElisionMarker(uint64_t removed, const std::string& reference);

namespace detail {
Poco::JSON::Object::Ptr ShortenObject(const Poco::JSON::Object::Ptr& object, size_t cut, const FullTextRef& ref);
Poco::JSON::Array::Ptr ShortenArray(const Poco::JSON::Array::Ptr& array, size_t cut, const FullTextRef& ref);
Poco::Dynamic::Var ShortenVar(const Poco::Dynamic::Var& value, size_t cut, const FullTextRef& ref);
std::string FallbackForm(const std::string& raw, size_t cut, const FullTextRef& ref);
}  // namespace detail

}  // namespace vt_toolcall_elision

// Length of the array's compact JSON text; 0 for null or on failure.
uint64_t StringifiedJsonSize(const Poco::JSON::Array::Ptr& array);

// Writes `text` to "<workspace>/Vars/elided_<hash>.txt" (reusing a file of the same size) and
// returns "Vars/elided_<hash>.txt"; empty when the workspace or text is empty, the text is
// shorter than `min_bytes`, or the file cannot be written.
std::string SpoolElidedToolResult(const std::string& text, const std::string& workspace, uint64_t min_bytes);
