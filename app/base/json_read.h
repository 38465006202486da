// Reading JSON that comes from outside the program (servers, providers, model output) with the
// rapidjson library: the parse runs without recursion and refuses nesting past a cap, so neither
// the parse nor a later recursive walk of the tree (copy, write) can exhaust a thread's stack.
// The Poco JSON parser needs nothing of this: it refuses nesting past 128 levels by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace vt_json {

// Deeper than any reply a server or model sends in earnest.
constexpr size_t kMaxReadDepth = 256;

// Builds a document from a reader's events and stops the reader once arrays and objects nest
// deeper than `max_depth`.
template <typename Document>
class DepthCappedBuilder {
public:
    DepthCappedBuilder(Document& document, size_t max_depth) : d_(document), max_depth_(max_depth) {}
    bool too_deep() const { return too_deep_; }

    bool Null() { return d_.Null(); }
    bool Bool(bool b) { return d_.Bool(b); }
    bool Int(int i) { return d_.Int(i); }
    bool Uint(unsigned i) { return d_.Uint(i); }
    bool Int64(int64_t i) { return d_.Int64(i); }
    bool Uint64(uint64_t i) { return d_.Uint64(i); }
    bool Double(double v) { return d_.Double(v); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return d_.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return d_.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return d_.Key(s, n, copy); }
    bool StartObject() { return Enter() && d_.StartObject(); }
    bool EndObject(rapidjson::SizeType n) { --depth_; return d_.EndObject(n); }
    bool StartArray() { return Enter() && d_.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { --depth_; return d_.EndArray(n); }

private:
    bool Enter()
    {
        if (++depth_ <= max_depth_)
            return true;
        too_deep_ = true;
        return false;
    }

    Document& d_;
    const size_t max_depth_;
    size_t depth_ = 0;
    bool too_deep_ = false;
};

struct ReadResult {
    bool ok = false;
    bool too_deep = false;
    rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
    size_t offset = 0;
};

// Parses `text` as one JSON value into `doc` (left null on failure).
ReadResult ParseCapped(rapidjson::Document& doc, std::string_view text, size_t max_depth = kMaxReadDepth);

// ParseCapped with the failure as "JSON syntax error: <reason> (at byte <offset>)" in `error`.
bool ParseCapped(rapidjson::Document& doc, std::string_view text, std::string& error);

}  // namespace vt_json
