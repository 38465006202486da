// Test helpers for the Responses stream converter: events written as compact JSON text.
#pragma once

#include <Poco/JSON/Parser.h>

#include <stdexcept>
#include <string>

#include "inference/responses_stream.h"

namespace vt_test_responses {

// The text must be a JSON object: extract throws when the parsed value has another type, such as
// an array.
inline Poco::JSON::Object::Ptr Event(const std::string& json)
{
    Poco::JSON::Parser parser;
    return parser.parse(json).extract<Poco::JSON::Object::Ptr>();
}

// Exceptions from Consume pass through, so an event that is unexpectedly refused fails the test.
inline vt_responses::StreamUpdate Feed(vt_responses::ChatStream& stream, const std::string& json)
{
    return stream.Consume(Event(json));
}

// The runtime error the event raises; empty when it is accepted.
inline std::string ErrorOf(vt_responses::ChatStream& stream, const std::string& json)
{
    try {
        // Malformed JSON raises a Poco exception, which is not a std::runtime_error. It escapes
        // this catch and can't be mistaken for a refusal by the converter.
        stream.Consume(Event(json));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

// The delta is pasted in unescaped, so the caller must escape quotes and backslashes for JSON.
inline std::string TextDelta(int output, int content, const std::string& delta)
{
    return R"({"type":"response.output_text.delta","output_index":)" + std::to_string(output) +
           R"(,"content_index":)" + std::to_string(content) + R"(,"delta":")" + delta + R"("})";
}

inline std::string TextDone(int output, int content, const std::string& text)
{
    return R"({"type":"response.output_text.done","output_index":)" + std::to_string(output) +
           R"(,"content_index":)" + std::to_string(content) + R"(,"text":")" + text + R"("})";
}

// Arguments are JSON within a JSON string: the caller passes {\"p\" with its backslashes, and the
// converter receives {"p".
inline std::string ArgsDelta(int output, const std::string& item_id, const std::string& delta)
{
    return R"({"type":"response.function_call_arguments.delta","output_index":)" + std::to_string(output) +
           R"(,"item_id":")" + item_id + R"(","delta":")" + delta + R"("})";
}

inline std::string ArgsDone(int output, const std::string& item_id, const std::string& arguments)
{
    return R"({"type":"response.function_call_arguments.done","output_index":)" + std::to_string(output) +
           R"(,"item_id":")" + item_id + R"(","arguments":")" + arguments + R"("})";
}

// A "response.output_item.added"/"done" event around an item written as JSON.
inline std::string ItemEvent(bool done, int output, const std::string& item)
{
    // The item goes in without quotes because it is an object, not a string.
    return std::string(R"({"type":"response.output_item.)") + (done ? "done" : "added") +
           R"(","output_index":)" + std::to_string(output) + R"(,"item":)" + item + "}";
}

// A "response.completed" event whose response has the given output array and extra members.
inline std::string Completed(const std::string& output, const std::string& extra = "")
{
    // A non-empty extra must bring its own leading comma, as in ,"usage":{"input_tokens":5}, and
    // becomes a member of the response, not of the event.
    return R"({"type":"response.completed","response":{"status":"completed","output":)" + output + extra + "}}";
}

inline std::string MessageItem(const std::string& text)
{
    // The id is fixed, so several messages in one output array share msg_1.
    return R"({"type":"message","id":"msg_1","role":"assistant","content":[{"type":"output_text","text":")" + text +
           R"("}]})";
}

}  // namespace vt_test_responses
