// A whole agent turn without a window: the chat client streams each reply from the stand-in
// llama-server over a real socket, the tools really run (the generic worker thread, zsh, the
// Python runner), their completions come back through the result router, and the loop asks the
// model again. A card is answered by the test's own hand.
#pragma once

#include <Poco/JSON/Array.h>

#include <filesystem>
#include <functional>

#include "inference/chat_client.h"
#include "tests/agent/agent_fixture.h"
#include "tests/inference/event_sink.h"
#include "tests/inference/standin_server.h"
#include "tests/tools/handlers/handler_fixture.h"
#include "tools/handlers/tool_result_controller.h"
#include "tools/core/wait_executor.h"
#include "tools/files/grep_executor.h"
#include "tools/handlers/executor_ports.h"
#include "tools/python/python_env.h"
#include "tools/python/python_runner.h"
#include "tools/shell_web/cmd_executor.h"

namespace vt_test {

struct LiveTurn : vt_test::InstalledTools, ::testing::Test {
    std::unique_ptr<ChatHistory> history = std::make_unique<ChatHistory>();
    vt_test::RecordingSink sink;
    AgentAppServices app;
    wxEvtHandler window;
    vantorell_ui_event_post::AliveFlag alive = vantorell_ui_event_post::MakeAliveFlag();
    ToolWorkerExecutor worker{&window, alive,
                              [this](ToolWorkerResult result) { results.OnToolWorkerComplete(result); }};
    GrepExecutor grep{&window, alive, [this](GrepResult result) { results.OnGrepComplete(result); }};
    CmdExecutor cmd{&window, alive};
    WaitExecutor wait{&window, alive, [this](WaitResult result) { results.OnWaitComplete(result); }, 1};
    PythonRunner python{&window, alive, [this](PythonRunResult result) { results.OnPythonComplete(result); },
                        [this](const std::string& message) { results.OnPythonError(message); }};
    tool_handlers::PythonRunnerPort python_port{python};
    AgentController controller{*history, &sink, &app, AgentExecutors{{&grep, &cmd, &python_port}, &worker, &wait}};
    ToolResultController results{nullptr, *history, controller};
    std::string workspace;
    ToolProtocol protocol = kToolProtocolXml;
    std::unique_ptr<vt_test::StandInServer> server;
    // One receiver and one client per request of the turn.
    std::vector<std::unique_ptr<vt_test::EventSink>> replies;
    std::vector<std::unique_ptr<ChatClient>> clients;
    uint64_t request_id = 0;
    // Called when a card waits for the user; answers it (the turn waits until something does).
    std::function<void()> on_card;

    LiveTurn()
    {
        workspace = vt_test::MakeTempDir("data") + "/chats/2026-01-02_live_1a2b3c4d/Workspace";
        vt_test::WriteFile(workspace + "/notes.txt", "hello\n");
        app.logger = [] { return &Poco::Logger::get("Vantorell"); };
        AgentController::Callbacks cb;
        cb.send_request = [this](const std::string& model, const BuiltRequest& request, uint64_t id) {
            return Send(model, request.body, id);
        };
        cb.tool_context = [this] {
            ToolContext context;
            context.cwd = workspace;
            context.write_roots = {workspace};
            context.history = history.get();
            return context;
        };
        cb.system_prompt = [] { return std::string("You are an agent."); };
        cb.next_request_id = [this] { return ++request_id; };
        cb.tool_protocol = [this] { return protocol; };
        cb.wire_model = [] { return std::string("m"); };
        controller.SetCallbacks(std::move(cb));
        results.BindTo(window);
    }
    ~LiveTurn() override { vantorell_ui_event_post::ClearAliveFlag(alive); }

    bool Send(const std::string& model, const std::string& body, uint64_t id)
    {
        replies.push_back(std::make_unique<vt_test::EventSink>());
        clients.push_back(std::make_unique<ChatClient>(replies.back().get(), replies.back()->alive));
        return clients.back()->SendMessage(model, server->BaseUrl(), body, id);
    }

    // The window's part of a turn: the first request, then every finished reply handed to the
    // loop, until the turn ends.
    void RunTurn(const std::string& scenario)
    {
        server = std::make_unique<vt_test::StandInServer>(scenario);
        ASSERT_TRUE(server->ready());
        history->AddUserMessage("What do my notes say?", "", {});
        history->AddAssistantPlaceholder("m");
        controller.Begin();
        controller.set_last_protocol(protocol);
        ASSERT_TRUE(Send("m", controller.BuildRequest().body, ++request_id));
        for (size_t handled = 0; controller.running();) {
            ASSERT_TRUE(vt_test::RunLoopUntil([&] {
                return replies.size() > handled || !controller.running() || controller.has_pending_approval();
            }));
            if (controller.has_pending_approval()) {
                ASSERT_TRUE(on_card) << "a card nobody answers";
                on_card();
                continue;
            }
            if (!controller.running())
                break;
            vt_test::EventSink& events = *replies[handled];
            ASSERT_TRUE(events.WaitForEnd());
            ASSERT_NE(events.Payload(), nullptr) << events.ErrorText();
            const std::string text = EventText(*events.Final());
            history->AppendToLastAssistantMessage(text);
            history->FlushStreamBuffer();
            clients[handled]->ResetStreamingState();
            ++handled;
            controller.HandleAssistantComplete(text, events.Payload()->tool_calls_json);
        }
    }

    // The request bodies the stand-in received, in order.
    std::vector<Poco::JSON::Object::Ptr> Requests() const
    {
        std::vector<Poco::JSON::Object::Ptr> out;
        const std::string log = server->RequestLog();
        size_t begin = 0;
        for (size_t end; (end = log.find('\n', begin)) != std::string::npos; begin = end + 1) {
            Poco::JSON::Parser parser;
            auto line = parser.parse(log.substr(begin, end - begin)).extract<Poco::JSON::Object::Ptr>();
            if (!line->has("body"))
                continue;
            Poco::JSON::Parser body;
            out.push_back(body.parse(line->getValue<std::string>("body")).extract<Poco::JSON::Object::Ptr>());
        }
        return out;
    }

    // After a turn of two requests that ended normally: the last message of the second request.
    std::string FedBack() const
    {
        const auto requests = Requests();
        if (!sink.LoopEnd() || sink.LoopEnd()->reason != AgentEndReason::kNormal || requests.size() != 2) {
            ADD_FAILURE() << "the turn did not end normally after two requests";
            return {};
        }
        auto messages = requests[1]->getArray("messages");
        return messages->getObject(messages->size() - 1)->getValue<std::string>("content");
    }

    static std::string Reply(const std::string& chat) { return R"({"chat":)" + chat + "}"; }
    static std::string Scenario(const std::vector<std::string>& replies_json)
    {
        std::string list;
        for (const std::string& r : replies_json)
            list += (list.empty() ? "" : ",") + r;
        return R"({"request_log":"@LOG@","routes":{"POST /v1/chat/completions":[)" + list + "]}}";
    }
};

}  // namespace vt_test
