// Converts the events of a streamed Responses reply into the pieces the chat worker handles
// for every reply: answer text, reasoning text, errors, and at the end the completion with
// token counts, chat-completions tool calls and the raw output items. Trusts nothing in the
// stream: indexes are range-checked, counts and sizes capped, text and arguments may only
// grow by appending, and provider-side tools are refused.
#pragma once

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>

#include "inference/stream_guards.h"

namespace vt_responses {

// What one event adds to the reply.
struct StreamUpdate {
    std::string text_delta;       // new answer or refusal text
    std::string reasoning_delta;  // new reasoning-summary text
    std::string error;            // non-empty: the reply failed with this message
    bool completed = false;       // the response completed; the stream is over
    bool tool_activity = false;   // a function call began or its arguments grew
    int64_t prompt_tokens = -1;
    int64_t completion_tokens = -1;
    int64_t cached_tokens = -1;
    int64_t reasoning_tokens = -1;
    std::string tool_calls_json;   // completion: chat-completions tool-call array
    std::string responses_output;  // completion with tool calls: the output items, as received
};

// Thrown when a call's arguments keep repeating one passage; the worker then completes the
// reply as stopped by the repetition guard, without tool calls.
class ToolArgumentRepetition : public std::runtime_error {
public:
    ToolArgumentRepetition() : std::runtime_error("The model kept repeating tool-call arguments.") {}
};

// Caps on what one reply may hold.
inline constexpr int kMaxIndex = 1023;
inline constexpr size_t kMaxParts = 1024;
inline constexpr size_t kMaxCalls = 128;
inline constexpr size_t kMaxItems = 1024;
inline constexpr size_t kMaxTotalBytes = 64u * 1024 * 1024;
inline constexpr size_t kMaxArgumentBytes = 4u * 1024 * 1024;

// One converter per request, used by that request's worker thread only.
class ChatStream {
public:
    struct Part {
        std::string text;
        bool ended = false;  // its final text has been seen
    };
    struct Call {
        std::string item_id;
        std::string call_id;
        std::string name;
        // The arguments so far, with their size at the last repetition check.
        vt_stream_guards::GuardedText arguments;
        bool arguments_ended = false;
    };

    // Handles one event. Throws std::runtime_error with a sentence for the user when the
    // stream breaks a rule, ToolArgumentRepetition for looping arguments, and Poco's errors
    // for values the JSON library cannot convert.
    StreamUpdate Consume(const Poco::JSON::Object::Ptr& event);

    bool closed() const { return closed_; }

    // The member as an index in 0..1023.
    static int Index(const Poco::JSON::Object::Ptr& event, const std::string& member);
    // Keeps a call field's first non-empty value; a different later value is an error.
    static void Adopt(std::string& field, const std::string& value, const std::string& name);
    // Refuses output items other than messages, function calls and reasoning.
    static void CheckItem(const Poco::JSON::Object::Ptr& item);
    // A usage count; -1 when absent, null, not convertible or negative.
    static int64_t ReadTokens(const Poco::JSON::Object::Ptr& obj, const std::string& member);

private:
    using PartKey = std::tuple<int, bool, int>;  // output index, summary flag, content index

    // The output position an event is about: its output index, else the position of the item
    // its item id names.
    int ItemIndex(const Poco::JSON::Object::Ptr& event);
    // The position of an output item event's item; an item announced without an index takes the
    // next position; -1 when neither its index nor its id tells.
    int AnnouncedItemIndex(const Poco::JSON::Object::Ptr& event, const Poco::JSON::Object::Ptr& item, bool done);
    void ConsumeTextPart(const Poco::JSON::Object::Ptr& event, bool summary, bool final,
                         const char* value_member, StreamUpdate& update);
    // The call an argument event is about, with the event's item id adopted.
    Call& ArgumentEventCall(const Poco::JSON::Object::Ptr& event);
    void ConsumeOutputItem(const Poco::JSON::Object::Ptr& event, bool done, StreamUpdate& update);
    void Complete(const Poco::JSON::Object::Ptr& event, StreamUpdate& update);

    std::string AddPart(int output_index, bool summary, int content_index, const std::string& text, bool final);
    Call& CallSlot(int output_index);
    void RecordCall(Call& call, const Poco::JSON::Object::Ptr& item, bool final);
    void SetFinalArguments(Call& call, const std::string& final_arguments);
    void AppendArgumentSuffix(Call& call, const std::string& text, size_t start);

    std::map<PartKey, Part> parts_;
    std::map<int, Call> calls_;
    std::map<int, std::string> items_;  // "output_item.done" items as compact JSON text
    size_t item_bytes_ = 0;
    std::map<std::string, int> announced_;  // item id -> output position
    size_t total_bytes_ = 0;
    bool saw_answer_ = false;
    bool closed_ = false;
};

}  // namespace vt_responses
