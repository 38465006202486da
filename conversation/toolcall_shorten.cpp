// Tool-call argument shortening and elided-text spooling. Every failure means "no change": the
// request then carries the unshortened text or a note without a file reference.
#include "conversation/toolcall_shorten.h"

#include <cstdio>
#include <sys/stat.h>

#include <Poco/JSON/Parser.h>

#include "conversation/records/toolcall_elision_marker.h"
#include "app/base/json_write.h"
#include "app/base/path_text.h"
#include "conversation/chat_history_internal.h"
#include "conversation/tool_staged_write.h"
#include "conversation/vars_folder.h"

namespace vt_toolcall_elision {

namespace {

// The object form of shortened arguments is dropped above this size in favour of the fallback.
constexpr size_t kObjectFormLimit = 1200;

// A missing or throwing callback yields an empty reference, which ElisionMarker leaves out, so
// shortening itself still goes ahead.
std::string SafeRef(const FullTextRef& ref, const std::string& text)
{
    if (!ref)
        return {};
    try {
        return ref(text);
    } catch (...) {
        return {};
    }
}

// UTF-8 continuation bytes have the form 10xxxxxx, so the cut steps back to the start of a
// character. In the bytes 61 C3 A9 a cut at 2 lands on A9 and moves to 1, keeping only the first
// letter. `pos` must not exceed the text's size.
size_t BackToCharBoundary(const std::string& text, size_t pos)
{
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
        --pos;
    return pos;
}

}  // namespace

std::string ElisionMarker(uint64_t removed, const std::string& reference)
{
    std::string marker = "... [TRUNCATED: " + std::to_string(removed) +
                         " more bytes of this old, already-executed tool call elided to fit context. Not runnable as shown";
    if (!reference.empty())
        marker += "; full text: " + reference;
    marker += "]";
    return marker;
}

std::string ShortenString(const std::string& value, size_t cut, const FullTextRef& ref)
{
    // The marker alone takes about 115 bytes without a reference, so the 160 byte margin keeps a
    // cut from lengthening the text in that case. With `cut` 200, a value of 360 bytes stays whole
    // and one of 361 is cut. A value already holding a marker is left alone, so its byte count
    // keeps referring to the first cut.
    if (value.size() <= cut + 160 || ContainsArgElisionMarker(value))
        return value;
    const size_t keep = BackToCharBoundary(value, cut);
    // The count starts from `keep`, not `cut`, so bytes given up at the character boundary are
    // included. The callback receives the whole value, not just the removed tail.
    return value.substr(0, keep) + ElisionMarker(value.size() - keep, SafeRef(ref, value));
}

namespace detail {

// Recurses through objects and arrays by the exact type held; numbers, booleans and nulls come
// back unchanged, so only string values shrink and the structure survives.
Poco::Dynamic::Var ShortenVar(const Poco::Dynamic::Var& value, size_t cut, const FullTextRef& ref)
{
    if (value.isEmpty())
        return value;
    if (value.type() == typeid(Poco::JSON::Object::Ptr))
        return ShortenObject(value.extract<Poco::JSON::Object::Ptr>(), cut, ref);
    if (value.type() == typeid(Poco::JSON::Array::Ptr))
        return ShortenArray(value.extract<Poco::JSON::Array::Ptr>(), cut, ref);
    if (value.type() == typeid(std::string))
        return ShortenString(value.extract<std::string>(), cut, ref);
    return value;
}

// Builds a new object rather than editing the one passed in, which the caller may still hold. Keys
// are never shortened, and a null pointer gives an empty object.
Poco::JSON::Object::Ptr ShortenObject(const Poco::JSON::Object::Ptr& object, size_t cut, const FullTextRef& ref)
{
    Poco::JSON::Object::Ptr out = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    if (!object)
        return out;
    for (const std::string& key : object->getNames())
        out->set(key, ShortenVar(object->get(key), cut, ref));
    return out;
}

Poco::JSON::Array::Ptr ShortenArray(const Poco::JSON::Array::Ptr& array, size_t cut, const FullTextRef& ref)
{
    Poco::JSON::Array::Ptr out = new Poco::JSON::Array();
    if (!array)
        return out;
    for (const Poco::Dynamic::Var& item : *array)
        out->add(ShortenVar(item, cut, ref));
    return out;
}

// Wraps the start of the raw text as one string inside a new object, so the result is valid JSON
// even when `raw` is not.
std::string FallbackForm(const std::string& raw, size_t cut, const FullTextRef& ref)
{
    // Capping at the text's size keeps the subtraction for the removed count from wrapping below
    // zero.
    size_t keep = std::min(cut, raw.size());
    if (keep < raw.size() && keep > 0)
        keep = BackToCharBoundary(raw, keep);
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
    object->set("_elided_arguments", raw.substr(0, keep) + ElisionMarker(raw.size() - keep, SafeRef(ref, raw)));
    return vt_json::Compact(object);
}

}  // namespace detail

// Tries the structured form first, then the fallback, and returns `args` itself if neither helps.
// `ref` may be called for strings whose object form is then dropped, and again for the whole text
// by the fallback.
std::string ShortenToolCallArguments(const std::string& args, size_t cut, size_t keep_whole, const FullTextRef& ref)
{
    if (args.size() <= keep_whole)
        return args;
    std::string result;
    try {
        // The `true` makes the parser preserve key order, which ShortenObject then carries into
        // its copy.
        Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
        Poco::Dynamic::Var parsed = parser.parse(args);
        if (parsed.type() == typeid(Poco::JSON::Object::Ptr)) {
            result = vt_json::Compact(detail::ShortenObject(parsed.extract<Poco::JSON::Object::Ptr>(), cut, ref));
            // Many short strings can pass ShortenString untouched and still add up to more than
            // the limit; clearing the result selects the fallback.
            if (result.size() > kObjectFormLimit)
                result.clear();
        }
    } catch (...) {
        result.clear();
    }
    if (result.empty()) {
        try {
            result = detail::FallbackForm(args, cut, ref);
        } catch (...) {
            return args;
        }
    }
    // A marker can outweigh what it replaced, so a result that is not strictly shorter is
    // discarded. Callers can therefore treat any difference from `args` as a saving.
    return result.size() < args.size() ? result : args;
}

// Null means "keep using `calls`": it is returned for a null input, when no arguments changed, and
// on any exception. A non-null result holds all elements in their original order.
Poco::JSON::Array::Ptr ShortenToolCallsArray(const Poco::JSON::Array::Ptr& calls, size_t cut, size_t keep_whole,
                                             const FullTextRef& ref)
{
    if (!calls)
        return nullptr;
    try {
        Poco::JSON::Array::Ptr out = new Poco::JSON::Array();
        bool changed = false;
        for (const Poco::Dynamic::Var& element : *calls) {
            if (element.type() == typeid(Poco::JSON::Object::Ptr)) {
                const auto& call = element.extract<Poco::JSON::Object::Ptr>();
                if (call && call->isObject("function")) {
                    Poco::JSON::Object::Ptr function = call->getObject("function");
                    Poco::Dynamic::Var args = function ? function->get("arguments") : Poco::Dynamic::Var();
                    if (!args.isEmpty() && args.type() == typeid(std::string)) {
                        const std::string& text = args.extract<std::string>();
                        std::string shortened = ShortenToolCallArguments(text, cut, keep_whole, ref);
                        if (shortened != text) {
                            // Both levels are copied before being set, because the originals are
                            // shared with `calls` and must keep the full arguments.
                            Poco::JSON::Object::Ptr new_function = new Poco::JSON::Object(*function);
                            new_function->set("arguments", shortened);
                            Poco::JSON::Object::Ptr new_call = new Poco::JSON::Object(*call);
                            new_call->set("function", new_function);
                            out->add(new_call);
                            changed = true;
                            continue;
                        }
                    }
                }
            }
            // Elements of another shape, and calls whose arguments did not shrink, are passed on
            // as they are.
            out->add(element);
        }
        return changed ? out : nullptr;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace vt_toolcall_elision

// Measures by serializing the whole array, so each call costs a full pass; null and a failed
// serialization both count as 0.
uint64_t StringifiedJsonSize(const Poco::JSON::Array::Ptr& array)
{
    if (!array)
        return 0;
    try {
        return vt_json::Compact(array).size();
    } catch (...) {
        return 0;
    }
}

// The file name comes from a hash of the text, so spooling the same output again finds the earlier
// file instead of adding another. An empty return means there is no reference to give.
std::string SpoolElidedToolResult(const std::string& text, const std::string& workspace, uint64_t min_bytes)
{
    if (workspace.empty() || text.empty() || text.size() < min_bytes)
        return {};
    try {
        const std::string vars = varstore::EnsureVarsDir(workspace);
        if (vars.empty())
            return {};
        // The name needs 28 bytes with its terminator: 7 for the prefix, 16 hex digits, 4 for the
        // extension and 1 for the null.
        char name[40];
        std::snprintf(name, sizeof name, "elided_%016llx.txt",
                      static_cast<unsigned long long>(chat_detail::Fnv1a64(text)));
        // The reference starts at the lane name, while `target` is the path used for the disk
        // access.
        const std::string reference = vt_path::Join(varstore::kVarsLaneName, name);
        const std::string target = vt_path::Join(vars, name);
        // A same-sized regular file is the same output; anything else under the name (a link
        // among them) is replaced by a staged file, never written through.
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == text.size())
            return reference;
        // Not durable, so no fsync is spent on it; a failed write gives no reference, so none
        // points at a file that was not put in place.
        if (!tool_staged_write::AtomicReplaceFile(target, text, false))
            return {};
        return reference;
    } catch (...) {
        return {};
    }
}
