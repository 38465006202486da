// A main window whose turns can be driven by hand: synthetic reply events with hand-built
// payloads, the transcript read back as text, and a remote target the window counts as ready.
#pragma once

#include <Poco/JSON/Parser.h>
#include <wx/richtext/richtextctrl.h>

#include "inference/chat_events.h"
#include "inference/endpoint_store.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/support/test_env.h"
#include "tests/ui/main/gui/main_window_fixture.h"
#include "ui/main/gui/status_dot.h"

namespace vt_main_test {

// Counts destroyed payloads, so a test sees that every path frees the one it was handed.
class CountedPayload : public AssistantCompletePayload {
public:
    explicit CountedPayload(int* destroyed) : AssistantCompletePayload("", -1, -1, {}, ""), destroyed_(destroyed) {}
    ~CountedPayload() override { ++*destroyed_; }

private:
    int* destroyed_;
};

class ChatTurnTest : public MainWindowTest {
protected:
    // The transcript as the user reads it.
    static std::string Transcript(MyFrame* f) { return CopiedTranscript(f).utf8_string(); }
    static bool Shows(MyFrame* f, const std::string& text) { return Transcript(f).find(text) != std::string::npos; }
    static std::string Composer(MyFrame* f)
    {
        return MyFrameTestAccess::WxToUtf8(Internals(f).inputWidgets.input->GetValue());
    }

    static void Type(MyFrame* f, const std::string& text)
    {
        Internals(f).inputWidgets.input->ChangeValue(wxString::FromUTF8(text));
    }
    static void Send(MyFrame* f)
    {
        wxCommandEvent click(wxEVT_BUTTON, Internals(f).inputWidgets.sendButton->GetId());
        Internals(f).OnSendMessage(click);
    }

    // Makes the window "ready" on a remote target at `port` of the loopback interface, whose
    // chat requests go to `chatPath`.
    void ActivateRemote(int port, const std::string& chatPath = "/v1/chat/completions")
    {
        InferenceTarget target;
        target.base_url = "http://127.0.0.1:" + std::to_string(port);
        target.api_path = chatPath;
        target.use_responses = chatPath == "/v1/responses";
        target.is_local = false;
        target.model = "remote-model";
        target.tool_protocol = kToolProtocolXml;
        // The connection a chat bound to this selection resolves to.
        auto& endpoints = state->GetEndpointStore().endpoints;
        std::erase_if(endpoints, [](const EndpointStore::Endpoint& e) { return e.id == "test"; });
        EndpointStore::Endpoint e;
        e.id = "test";
        e.display_name = "Test";
        e.base_url = target.base_url;
        e.auth_scheme = EndpointStore::AuthScheme::kNone;
        e.protocol = kToolProtocolXml;
        e.chat_path = chatPath;
        e.models = {{"remote-model", "remote-model", false, false, true, 0}};
        endpoints.push_back(e);
        service->ActivateRemoteTarget(target, "remote:test/remote-model");
    }

    // A turn in flight as the send path leaves it: user message, empty placeholder, streaming.
    static void BeginReply(MyFrame* f, uint64_t id = 7)
    {
        Internals(f).chatHistory->AddUserMessage("question", "", {});
        Internals(f).chatHistory->AddAssistantPlaceholder("m");
        Internals(f).chatDisplay->DisplayAssistantPrefix("m");
        Internals(f).currentRequestId = id;
        Internals(f).SetStreamingState(true);
    }

    // The bodies of the chat requests in the stand-in's request log (see UseStandInServer).
    static std::vector<std::string> ChatRequestBodies(const std::string& requestLog)
    {
        std::vector<std::string> bodies;
        const std::string log = vt_test::ReadFile(requestLog);
        size_t start = 0;
        for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
            Poco::JSON::Object::Ptr line =
                Poco::JSON::Parser().parse(log.substr(start, end - start)).extract<Poco::JSON::Object::Ptr>();
            if (line->optValue<std::string>("target", "") == "/v1/chat/completions")
                bodies.push_back(line->getValue<std::string>("body"));
        }
        return bodies;
    }

    static void Deliver(MyFrame* f, wxEventType type, const std::string& text, uint64_t id,
                        AssistantCompletePayload* payload = nullptr)
    {
        std::unique_ptr<vt::WorkerEvent> event(MakeRequestEvent(type, text, id));
        if (payload)
            event->SetClientObject(payload);
        f->ProcessWindowEvent(*event);
    }
};

}  // namespace vt_main_test
