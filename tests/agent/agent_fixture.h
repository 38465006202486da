// A headless agent turn for tests: a real ChatHistory, a recording event sink, a recording
// request sender and a dispatch recorder in place of the tool runner.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>

#include "agent/agent_controller.h"
#include "conversation/chat_history.h"

namespace vt_test {

// Tests see a turn only through `events`. The other callbacks do nothing, so the end of a loop is
// read from the kLoopEnd event and not from OnAgentLoopEnd.
class RecordingSink : public AgentEventSink {
public:
    void OnAgentEvent(const AgentEvent& event) override { events.push_back(event); }
    void OnAgentIterationBegin() override {}
    void OnAgentToolBlock(const ToolBlock&, bool) override {}
    void OnAgentApprovalRequired(const ToolBlock&) override {}
    void OnAgentTurnComplete(const std::string&) override {}
    void OnAgentLoopEnd(AgentEndReason, const std::string&) override {}

    // The pointers point into `events`, so they hold only until the next event is recorded or the
    // vector is cleared. Use them before feeding the controller again.
    std::vector<const AgentEvent*> OfKind(uint32_t kind) const
    {
        std::vector<const AgentEvent*> out;
        for (const AgentEvent& e : events)
            if (e.kind == kind)
                out.push_back(&e);
        return out;
    }
    // The newest end is returned because one test may run several turns on the same sink. It is
    // null when no loop has ended, and callers that dereference it directly rely on an end having
    // been recorded.
    const AgentEvent* LoopEnd() const
    {
        auto ends = OfKind(AgentEvent::kLoopEnd);
        return ends.empty() ? nullptr : ends.back();
    }

    std::vector<AgentEvent> events;
};

// Accepts each call without running a tool or feeding a result back, so the turn stays open and
// the test decides what comes next: a result, another reply or a new turn.
class DispatchRecorder : public AgentCallDispatcher {
public:
    bool DispatchAndContinue(AgentController&, ToolInvocation invocation) override
    {
        calls.push_back(std::move(invocation));
        return true;
    }
    std::vector<ToolInvocation> calls;
};

struct SentRequest {
    std::string model;
    std::string body;
    uint64_t id = 0;
    bool responses_shape = false;
};

class AgentTurnTest : public ::testing::Test {
protected:
    AgentTurnTest()
    {
        app.configured_model = [] { return std::string("configured-model"); };
        // Read through `this` at call time, so a test can change the member after construction and
        // the controller sees the new value.
        app.configured_context_tokens = [this] { return configured_context; };
        app.logger = [] { return &Poco::Logger::get("Vantorell"); };
        controller.SetDispatcher(&dispatcher);
        controller.SetCallbacks(RecordingCallbacks());
    }

    // Requests recorded in `sent`; the context, prompt and protocol read from the members.
    AgentController::Callbacks RecordingCallbacks()
    {
        AgentController::Callbacks cb;
        cb.send_request = [this](const std::string& model, const BuiltRequest& request, uint64_t id) {
            sent.push_back({model, request.body, id, request.responses_shape});
            // Recorded before the answer is given, so a request the test refuses with `send_ok`
            // set to false still shows up in `sent`.
            return send_ok;
        };
        cb.tool_context = [this] {
            ToolContext context;
            context.cwd = cwd;
            return context;
        };
        cb.system_prompt = [this] { return system_prompt; };
        cb.next_request_id = [this] { return ++request_counter; };
        cb.tool_protocol = [this] { return protocol; };
        cb.wire_model = [] { return std::string("m"); };
        return cb;
    }

    // The window's part of a turn start: the user's message, the placeholder, Begin.
    void StartTurn(const std::string& user_text = "hi")
    {
        // The order matters: Reply streams into the last assistant message, so the placeholder has
        // to follow the user's message and exist before a reply arrives.
        history->AddUserMessage(user_text, "", {});
        history->AddAssistantPlaceholder("m");
        controller.Begin();
        // Begin records no request in `sent`, so the protocol the first reply is read under is set
        // by hand. A test that changes `protocol` must do so before calling StartTurn.
        controller.set_last_protocol(protocol);
    }

    // A finished reply as the window reports it: streamed into the placeholder, then handed over.
    bool Reply(const std::string& text, const std::string& tool_calls = "")
    {
        history->AppendToLastAssistantMessage(text);
        // The streamed text is flushed into the message first, so the history already holds the
        // reply when the controller decides whether to keep, trim or remove it.
        history->FlushStreamBuffer();
        return controller.HandleAssistantComplete(text, tool_calls);
    }

public:
    // The messages of a sent request body.
    static Poco::JSON::Array::Ptr BodyMessages(const std::string& body)
    {
        Poco::JSON::Parser parser;
        return parser.parse(body).extract<Poco::JSON::Object::Ptr>()->getArray("messages");
    }
    static std::string SystemPrompt(const std::string& body)
    {
        auto messages = BodyMessages(body);
        auto first = messages->getObject(0);
        // A body whose first message has another role gives "", so a request without a system
        // prompt can be compared like any other.
        return first->getValue<std::string>("role") == "system" ? first->getValue<std::string>("content") : "";
    }

    // Chips and error stay unset, and the echo is only the slash and the kind. Tests that depend
    // on a file name in the echo overwrite it.
    static ToolInvocationResult Result(const std::string& kind, const std::string& output)
    {
        ToolInvocationResult r;
        r.tool_kind = kind;
        r.title = kind;
        r.command_echo = "/" + kind;
        r.output = output;
        return r;
    }

protected:
    const ChatHistory::MessageList& Messages() const { return history->GetMessages(); }
    std::string Content(size_t i) const { return Field(i, "content"); }
    std::string CallId(size_t i) const { return Field(i, "tool_call_id"); }
    std::string Role(size_t i) const { return Field(i, "role"); }
    // A text of message `i`; a history without that message fails the test instead of crashing it.
    std::string Field(size_t i, const char* key) const
    {
        if (i >= Messages().size()) {
            ADD_FAILURE() << "no message " << i << " in a history of " << Messages().size();
            return {};
        }
        // A missing key reads as "", so an empty CallId means the message carries no id or an
        // empty one.
        return Messages()[i]->optValue<std::string>(key, "");
    }

    std::unique_ptr<ChatHistory> history = std::make_unique<ChatHistory>();
    RecordingSink sink;
    DispatchRecorder dispatcher;
    AgentAppServices app;
    int32_t configured_context = 0;
    // Built from `history`, `sink` and `app`, so these must be declared above it: members are
    // constructed in declaration order and destroyed in reverse. The members below are reached
    // only through callbacks, which run later.
    AgentController controller{*history, &sink, &app, {}};
    std::vector<SentRequest> sent;
    bool send_ok = true;
    std::string cwd;
    std::string system_prompt = "You are an agent.";
    ToolProtocol protocol = kToolProtocolXml;
    uint64_t request_counter = 0;
};

}  // namespace vt_test
