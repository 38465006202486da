// The capped rapidjson parse; see the header.
#include "app/base/json_read.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/reader.h>

namespace vt_json {

// Populate hands the document to `generate` as the target for the reader's events and adopts the
// built value only if that returns true. With a cap of 2, "[[[" stops at the third bracket.
ReadResult ParseCapped(rapidjson::Document& doc, std::string_view text, size_t max_depth)
{
    ReadResult result;
    auto generate = [&](rapidjson::Document& target) {
        rapidjson::MemoryStream memory(text.data(), text.size());
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> bytes(memory);
        rapidjson::Reader reader;
        DepthCappedBuilder<rapidjson::Document> builder(target, max_depth);
        // The iterative flag keeps the parser's state on the heap rather than the call stack.
        const rapidjson::ParseResult parsed = reader.Parse<rapidjson::kParseIterativeFlag>(bytes, builder);
        result.ok = !parsed.IsError();
        // A refusal by the builder reaches the reader only as a general termination error, so the
        // cause is taken from the builder.
        result.too_deep = builder.too_deep();
        result.code = parsed.Code();
        result.offset = parsed.Offset();
        return result.ok;
    };
    // Populate leaves the old value in place on failure, so it is cleared first.
    doc.SetNull();
    doc.Populate(generate);
    return result;
}

// `error` is written only on failure.
bool ParseCapped(rapidjson::Document& doc, std::string_view text, std::string& error)
{
    const ReadResult read = ParseCapped(doc, text);
    if (read.ok)
        return true;
    const std::string reason = read.too_deep ? "arrays and objects nest more than " + std::to_string(kMaxReadDepth) +
                                                   " levels deep"
                                             : std::string(rapidjson::GetParseError_En(read.code));
    error = "JSON syntax error: " + reason + " (at byte " + std::to_string(read.offset) + ")";
    return false;
}

}  // namespace vt_json
