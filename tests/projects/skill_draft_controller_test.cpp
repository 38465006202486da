// The Skill design session: routing of typed control phrases, and the Skill Draft Builder request
// through the chat client against the stand-in llama-server, with this test in the window's place
// (it hands the request's final event to the controller as the window does).
#include <gtest/gtest.h>

#include <filesystem>

#include <Poco/JSON/Parser.h>

#include "app/base/utf8_scrub.h"
#include "conversation/chat_history.h"
#include "inference/chat_client.h"
#include "inference/chat_events.h"
#include "projects/project_manager.h"
#include "projects/skill_draft_controller.h"
#include "tests/inference/event_sink.h"
#include "tests/inference/standin_server.h"
#include "tests/projects/project_fixture.h"

namespace {

namespace fs = std::filesystem;

// Has both phrases that let a short "yes" start the draft, so after this reply "yes" and "draft
// this Skill" lead to the same build.
const std::string kOffer = "This design sounds ready. Say `draft this Skill` and I\xE2\x80\x99ll write the Skill files.";
// The start of the message for a build that ended badly; the reason follows it after a space.
const std::string kDraftFailed = "Skill drafting failed. The design session is still active; refine it if needed, "
                                 "then say `draft this Skill` again.";
// Said when the reply arrived in full but cannot be used. It is the whole message, so the tests
// compare it exactly.
const std::string kRejected = "The Skill builder did not return a complete, internally consistent Skill draft. The "
                              "design session is still active; refine it if needed, then say `draft this Skill` again.";

// The doubled backslashes are on purpose: this text is pasted into a JSON string in the server's
// scenario, and only becomes real line breaks when that JSON is read. It has the four headings a
// Skill must have and no helper heading, so it asks for no script.
const std::string kSkillBody = "# Weekly Report Skill\\n\\nCollects the weekly numbers.\\n\\n## Trigger Phrases\\n- "
                               "weekly report\\n\\n## Inputs to Ask For\\n* None.\\n\\n## Steps\\n1. Run it.\\n\\n"
                               "## Output Expectations\\nA report.\\n";
// This heading announces a helper and `kHelperBlock` delivers it. A draft is accepted with both or
// with neither, so the rejection cases use one without the other.
const std::string kHelperSection = "## Optional Python Script\\nweekly-report.py\\n\\n";
const std::string kHelperBlock = "<<<VANTORELL_SKILL_PYTHON_HELPER_BEGIN>>>\\nprint('report')\\n"
                                 "<<<VANTORELL_SKILL_PYTHON_HELPER_END>>>\\n";

struct Line {
    std::string kind;  // "system", "user" or "assistant"
    std::string text;
};

// Keeps what the controller displays, in order, in place of the window's transcript. What goes
// into the conversation is separate and is checked through `history`.
class Recorder : public SkillDraftController::Transcript {
public:
    void DisplaySystemMessage(const std::string& text) override { lines.push_back({"system", text}); }
    void DisplayUserMessage(const std::string& text) override { lines.push_back({"user", text}); }
    void DisplayAssistantMessage(const std::string& text, const std::string& model) override
    {
        lines.push_back({"assistant", text});
        models.push_back(model);
    }
    void AutoSaveConversation() override { ++autosaves; }

    // Gives "" when nothing was displayed, so a test that expected a message fails on the
    // comparison instead of reading past an empty vector.
    std::string Last() const { return lines.empty() ? "" : lines.back().text; }

    std::vector<Line> lines;
    std::vector<std::string> models;
    int autosaves = 0;
};

// Answers the controller's questions about the model from plain fields, which a test changes
// before it starts a build. Clearing `ready`, `model` or `allowed` each stops a build for a
// different reason.
class FakeModel : public SkillDraftController::ModelAccess {
public:
    bool IsServerReady() override { return ready; }
    std::string GetConversationModelForSave() override { return model; }
    int32_t ConversationContextTokens() override { return 8192; }
    // Counted apart from the fixture's own `invalidated`, which is raised by one of the window
    // callbacks.
    void InvalidateKvSlotOwner() override { ++invalidated; }
    InferenceTarget ResolveTargetForConversation() override
    {
        InferenceTarget t;
        t.base_url = base_url;
        t.model = model;
        return t;
    }
    bool RequestAllowed() override { return allowed; }

    bool ready = true;
    bool allowed = true;
    std::string model = "/models/tiny.gguf";
    // Only a starting value: a test that lets a request go out first puts its own server's address
    // here.
    std::string base_url = "http://127.0.0.1:1";
    int invalidated = 0;
};

// `reply` is pasted in as it is, so it has to be the text of a JSON object already.
std::string Scenario(const std::string& reply)
{
    return R"({"request_log":"@LOG@","routes":{"POST /v1/chat/completions":[)" + reply + "]}}";
}

// `content_json` must bring its own JSON quotes, which is why callers pass `"\"x\""`. The finish
// reason "stop" marks a reply that ended normally; tests of other endings write their scenario by
// hand.
std::string Reply(const std::string& content_json)
{
    return R"({"chat":{"content":[)" + content_json + R"(],"finish_reason":"stop"}})";
}

// Joins a real Skill on disk, a real chat client and the controller under test, with the fixture
// doing the window's part: it hands out request ids and passes final events on.
class SkillDraftTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // Creates the folder and starter SKILL.md on disk. The starter's text is kept so that a
        // test can show that a failed build left the file untouched.
        ASSERT_TRUE(ProjectManager::CreateSkill("Weekly Report", info, error)) << error;
        starter = vt_test::ReadFile(info.path);
        // The callbacks are given by position, so their order matters. The third hands out a new
        // request id each time it is called, and `request_id` always holds the newest one;
        // FinishRequest relies on that to recognise the current build.
        controller.SetCallbacks({[] { return false; }, [] { return false; }, [this] { return ++request_id; },
                                 [this] { ++marked; }, [this](bool on) { streaming = on; },
                                 [this] { ++dropped; }, [this] { ++invalidated; }, [this] { ++refreshed; }});
        controller.StartDesignSession("Weekly Report", info.path);
    }

    // The shortest conversation that can be drafted from: a user message with some design in it,
    // then an offer as the last reply. It goes straight into the history, because the controller
    // does not store ordinary messages itself.
    void Design()
    {
        history.AddUserMessage("Collect the weekly numbers from ~/reports.", "", {});
        history.AddAssistantMessage(kOffer, model.model);
    }

    // Plays the window: waits for the request's end and hands it to the controller.
    void FinishRequest()
    {
        // The assertions in this helper end only the helper when they fail, not the test that
        // called it.
        ASSERT_TRUE(sink.WaitForEnd());
        // An event with an older id belongs to a request that was stopped or replaced, so it is
        // dropped before the controller sees it.
        if (EventRequestId(*sink.Final()) != request_id)
            return;
        // A final event with a payload is a reply that ended, though perhaps too early: cut off at
        // the output limit or stopped for repeating itself. Such an ending gives a text here and
        // goes to the controller as an error, so that half a draft is never parsed. An event
        // without a payload is a failed request.
        if (AssistantCompletePayload* p = sink.Payload()) {
            const std::string abnormal = SkillDraftAbnormalEndText(p->stats.stopped_by_repetition,
                                                                   p->stats.finish_reason);
            if (!abnormal.empty())
                EXPECT_TRUE(controller.ConsumeAssistantError(abnormal));
            else
                EXPECT_TRUE(controller.ConsumeAssistantComplete(EventText(*sink.Final())));
        } else {
            EXPECT_TRUE(controller.ConsumeAssistantError(sink.ErrorText()));
        }
    }

    // Requests the draft through a typed message and lets the build finish.
    void Draft(vt_test::StandInServer& server)
    {
        ASSERT_TRUE(server.ready());
        // Has to be set before the message is routed, because routing it starts the request at
        // once.
        model.base_url = server.BaseUrl();
        Design();
        ASSERT_TRUE(controller.RouteTypedMessage("draft this Skill"));
        ASSERT_TRUE(controller.draft_build_in_flight()) << recorder.Last();
        // Checked before the request is finished, since the end of the build switches the flag off
        // again.
        EXPECT_TRUE(streaming);
        FinishRequest();
    }

    // The log has one JSON object per line, and the request body inside it is a string that holds
    // JSON of its own, so it is parsed a second time. Entries without a body are skipped.
    std::vector<Poco::JSON::Object::Ptr> LoggedBodies(const vt_test::StandInServer& server)
    {
        std::vector<Poco::JSON::Object::Ptr> bodies;
        std::istringstream log(server.RequestLog());
        for (std::string line; std::getline(log, line);) {
            auto entry = Poco::JSON::Parser().parse(line).extract<Poco::JSON::Object::Ptr>();
            if (entry->has("body"))
                bodies.push_back(Poco::JSON::Parser().parse(entry->getValue<std::string>("body"))
                                     .extract<Poco::JSON::Object::Ptr>());
        }
        return bodies;
    }

    ProjectWorkflowInfo info;
    std::string starter;
    // Members are destroyed in reverse order, so the controller goes first, then the client, then
    // the sink and the objects they refer to. Moving `client` or `controller` further up would let
    // them use members that are not yet built or already gone.
    ChatHistory history;
    Recorder recorder;
    FakeModel model;
    vt_test::EventSink sink;
    ChatClient client {&sink, sink.alive};
    SkillDraftController controller {[this] { return &history; }, recorder, client, model};
    std::uint64_t request_id = 0;
    int marked = 0;
    int dropped = 0;
    int invalidated = 0;
    int refreshed = 0;
    bool streaming = false;
};

TEST_F(SkillDraftTest, RoutesCancelDraftAndShortYes)
{
    // The reply "x" is no usable draft; this test is about which messages start a build, not about
    // what comes of it.
    vt_test::StandInServer server(Scenario(Reply("\"x\"")));
    ASSERT_TRUE(server.ready());
    model.base_url = server.BaseUrl();

    // A draft request before any design message is answered without a request.
    ASSERT_TRUE(controller.RouteTypedMessage("  Draft this Skill! "));
    // The controller stored both the request and its own answer. The request is kept as it was
    // typed, outer spaces included, although it was recognised without them.
    ASSERT_EQ(history.GetMessageCount(), 2u);
    EXPECT_EQ(history.GetMessages()[0]->getValue<std::string>("content"), "  Draft this Skill! ");
    // `rfind(text, 0)` returning 0 means that the string starts with `text`.
    EXPECT_EQ(recorder.Last().rfind("I am ready to help design this Skill, but I do not have enough design", 0), 0u);
    EXPECT_EQ(recorder.models.back(), "/models/tiny.gguf");
    EXPECT_FALSE(controller.draft_build_in_flight());
    EXPECT_TRUE(controller.HasActiveDesignSession());

    // A short yes is an ordinary message unless the last reply offered to draft.
    history.AddAssistantMessage("Which folder holds the reports?", model.model);
    // False leaves the message to the window, which would store it and send it as usual. Nothing
    // was stored here, so the test adds the next user message by hand.
    EXPECT_FALSE(controller.RouteTypedMessage("yes"));
    EXPECT_FALSE(controller.RouteTypedMessage("The one in my home folder."));
    // None of the messages so far has caused a request, neither the early draft phrase nor the two
    // ordinary ones.
    EXPECT_EQ(server.RequestLog(), "");

    history.AddUserMessage("The one in my home folder.", "", {});
    history.AddAssistantMessage(kOffer, model.model);
    ASSERT_TRUE(controller.RouteTypedMessage("yes"));
    EXPECT_TRUE(controller.draft_build_in_flight());
    // This reply is stored when the build starts, before the model has answered; the wait for the
    // POST comes after it.
    EXPECT_EQ(history.GetLastAssistantMessage(),
              "Great \xE2\x80\x94 I\xE2\x80\x99ll draft this Skill from our design conversation and choose the most "
              "practical implementation path.");
    EXPECT_TRUE(server.WaitForLog("POST"));
    FinishRequest();

    // A cancel phrase ends the session and is not stored.
    controller.StartDesignSession("Weekly Report", info.path);
    // Taken after the session was opened again, so that only the cancel phrase could change the
    // count. The notice that follows goes to the transcript and not to the conversation.
    const std::size_t count = history.GetMessageCount();
    ASSERT_TRUE(controller.RouteTypedMessage("Please cancel."));
    EXPECT_FALSE(controller.HasActiveDesignSession());
    EXPECT_EQ(history.GetMessageCount(), count);
    EXPECT_EQ(recorder.Last(), "Skill design cancelled. The reserved starter SKILL.md file was left in place.");
    EXPECT_FALSE(controller.RouteTypedMessage("draft this Skill"));  // no session: an ordinary message
}

TEST_F(SkillDraftTest, WritesTheDraftAndItsHelperFromAFencedReply)
{
    // The fence wraps the whole reply, helper block included, so its closing marks come after the
    // end marker. The split must still take the opening fence off the Markdown and leave the
    // helper intact.
    const std::string reply = "```markdown\\n" + kSkillBody + kHelperSection + "## Safety / Approval Notes\\nAsk.\\n" +
                              kHelperBlock + "```";
    vt_test::StandInServer server(Scenario(Reply("\"" + reply + "\"")));
    Draft(server);

    const auto bodies = LoggedBodies(server);
    // One request for the whole draft, with the conversation folded into a single user message
    // after the system message. The user's design text has to be found in there.
    ASSERT_EQ(bodies.size(), 1u);
    const auto messages = bodies[0]->getArray("messages");
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_EQ(messages->getObject(0)->getValue<std::string>("role"), "system");
    EXPECT_EQ(messages->getObject(1)->getValue<std::string>("role"), "user");
    EXPECT_NE(messages->getObject(1)->getValue<std::string>("content").find("Collect the weekly numbers"),
              std::string::npos);
    EXPECT_TRUE(bodies[0]->getValue<bool>("stream"));
    // The builder is to answer with text alone, so it is offered no tools.
    EXPECT_FALSE(bodies[0]->has("tools"));
    EXPECT_DOUBLE_EQ(bodies[0]->getValue<double>("temperature"), 0.4);

    const std::string written = vt_test::ReadFile(info.path);
    // The reply has no such header: it is added when the file is written, with the folder's name
    // as `name`.
    EXPECT_EQ(written.rfind("---\nname: weekly-report\ndescription: ", 0), 0u) << written;
    EXPECT_NE(written.find("## Safety / Approval Notes\nAsk.\n"), std::string::npos);
    EXPECT_EQ(written.back(), '\n');
    const std::string helper = fs::path(info.path).parent_path().string() + "/scripts/weekly-report.py";
    // The split trims the helper to `print('report')`, so the newline at its end comes from the
    // writing.
    EXPECT_EQ(vt_test::ReadFile(helper), "print('report')\n");

    // Only a saved draft ends the session; after a rejected or failed one it stays open for
    // another try.
    EXPECT_FALSE(controller.HasActiveDesignSession());
    EXPECT_FALSE(controller.draft_build_in_flight());
    EXPECT_FALSE(streaming);
    // Each of these follows a saved draft exactly once. When the save fails, `invalidated` stays
    // at 0.
    EXPECT_EQ(invalidated, 1);
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(model.invalidated, 1);
    EXPECT_FALSE(client.IsBusy());
    // The outcome names both files by their full paths. Only its start is compared, as more text
    // may follow.
    const std::string outcome = "Skill definition drafted and saved:\n" + info.path +
                                "\n\nThe Skill builder determined that reusable Python code would help here, so I "
                                "created a Python helper script in the Skill's scripts folder:\n" + helper;
    EXPECT_EQ(history.GetLastAssistantMessage().rfind(outcome, 0), 0u);
    EXPECT_EQ(recorder.Last(), history.GetLastAssistantMessage());
    // The builder's streamed reply itself never reaches the transcript or the conversation.
    for (const Line& line : recorder.lines)
        EXPECT_EQ(line.text.find("print('report')"), std::string::npos) << line.text;
    for (const auto& m : history.GetMessages())
        EXPECT_EQ(m->getValue<std::string>("content").find("## Trigger Phrases"), std::string::npos);
}

// Each reply ends normally and differs from an acceptable draft in one respect, so the refusal
// comes from the check of the text and not from the request.
TEST_F(SkillDraftTest, RejectedDraftsWriteNothingAndKeepTheSession)
{
    const std::string safety = "## Safety / Approval Notes\\nAsk.\\n";
    struct Case {
        const char* what;
        std::string reply;
    };
    // The first three break the match between the helper heading and the helper block. The last
    // has only the trigger and steps headings, so it lacks the inputs and output ones.
    const Case cases[] = {
        {"begin without end", kSkillBody + kHelperSection + safety +
                                  "<<<VANTORELL_SKILL_PYTHON_HELPER_BEGIN>>>\\nprint(1)\\n"},
        {"block without heading", kSkillBody + safety + kHelperBlock},
        {"heading without block", kSkillBody + kHelperSection + safety},
        {"a heading missing", "# Weekly Report Skill\\n\\n## Trigger Phrases\\n- x\\n\\n## Steps\\n1. x\\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sink, client and controller are new for each case, so waiting for the end cannot be
        // satisfied by an event from the case before. The sink comes before the client that uses
        // it. The fixture's own controller takes no part in the loop.
        vt_test::EventSink case_sink;
        vt_test::StandInServer server(Scenario(Reply("\"" + c.reply + "\"")));
        ASSERT_TRUE(server.ready());
        model.base_url = server.BaseUrl();
        ChatClient case_client(&case_sink, case_sink.alive);
        SkillDraftController case_controller([this] { return &history; }, recorder, case_client, model);
        case_controller.SetCallbacks({nullptr, nullptr, [this] { return ++request_id; }, [] {}, [](bool) {},
                                      [] {}, [] {}, [] {}});
        case_controller.StartDesignSession("Weekly Report", info.path);
        // Hands over the conversation text directly, without a typed phrase. It has to come before
        // the build is begun, which works from this text.
        case_controller.PrepareDraftFromDesignConversationBrief("User:\nCollect the numbers.\n\n");
        case_controller.BeginDraftBuildFromPendingDescription();
        ASSERT_TRUE(case_sink.WaitForEnd());
        // True says that the event belonged to this controller's build, not that the draft was
        // accepted; the rejection shows in the message and the untouched file.
        EXPECT_TRUE(case_controller.ConsumeAssistantComplete(EventText(*case_sink.Final())));
        EXPECT_EQ(recorder.Last(), kRejected);
        EXPECT_TRUE(case_controller.HasActiveDesignSession());
        EXPECT_EQ(vt_test::ReadFile(info.path), starter);
        EXPECT_FALSE(fs::exists(fs::path(info.path).parent_path() / "scripts" / "weekly-report.py"));
    }

    // A helper without a reserved helper path (a contract path without a folder) is refused too.
    controller.StartDesignSession("Weekly Report", "SKILL.md");
    controller.PrepareDraftFromDesignConversationBrief("User:\nx\n\n");
    // `SKILL.md` has no folder in its path, so there is no name from which to make a script path.
    EXPECT_EQ(controller.helper_path(), "");
    // Heading and block agree and the other headings are there, so the missing helper path is the
    // only reason left to refuse this draft.
    vt_test::StandInServer server(Scenario(Reply("\"" + kSkillBody + kHelperSection + safety + kHelperBlock + "\"")));
    ASSERT_TRUE(server.ready());
    model.base_url = server.BaseUrl();
    controller.BeginDraftBuildFromPendingDescription();
    FinishRequest();
    EXPECT_EQ(recorder.Last(), kRejected);
    // The contract path is relative, so a draft saved by mistake would show up in the working
    // directory.
    EXPECT_FALSE(fs::exists("SKILL.md"));
}

TEST_F(SkillDraftTest, AbnormalEndsAndErrorsKeepTheSession)
{
    // The three-byte character takes up bytes 237 to 239. A cut after 240 bytes of this text alone
    // would fall just behind it, but with one or two bytes of other text in front the cut would
    // land inside the character.
    const std::string long_body = std::string(237, 'e') + "\xE2\x82\xAC" + std::string(50, 'f');
    struct Case {
        const char* what;
        std::string reply;
        std::string expected;
    };
    // The output limit arrives as the finish reason "length". The repetition case sends the same
    // sentence 5000 times and then stalls for a minute, so it does not depend on the server ending
    // the stream. An empty `expected` marks the error whose text is checked by its properties
    // instead of word for word.
    const Case cases[] = {
        {"output limit", R"({"chat":{"content":["# Weekly"],"finish_reason":"length"}})",
         kDraftFailed + " Stopped this reply: the model reached its output limit before the Skill draft was finished. "
                        "The interrupted Skill draft was not saved."},
        {"repetition",
         R"({"chat":{"content_repeat":{"text":"The quick brown fox jumps over it again.","count":5000}},)"
         R"("steps":[{"stall_ms":60000}]})",
         kDraftFailed + " Stopped this reply: the model kept repeating the same text. The interrupted Skill draft "
                        "was not saved."},
        {"server error", R"({"status":500,"body":")" + long_body + R"("})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vt_test::StandInServer server(Scenario(c.reply));
        vt_test::EventSink case_sink;
        ChatClient case_client(&case_sink, case_sink.alive);
        SkillDraftController case_controller([this] { return &history; }, recorder, case_client, model);
        // The first two callbacks are left empty, and the fourth and the last three do nothing.
        // The streaming one is connected, because the end of the build has to switch that flag
        // off.
        case_controller.SetCallbacks({nullptr, nullptr, [this] { return ++request_id; }, [] {},
                                      [this](bool on) { streaming = on; }, [] {}, [] {}, [] {}});
        ASSERT_TRUE(server.ready());
        model.base_url = server.BaseUrl();
        case_controller.StartDesignSession("Weekly Report", info.path);
        case_controller.PrepareDraftFromDesignConversationBrief("User:\nCollect the numbers.\n\n");
        case_controller.BeginDraftBuildFromPendingDescription();
        ASSERT_TRUE(case_sink.WaitForEnd());
        // The first two cases end with a payload and are turned into an error text here, as the
        // window does it; the HTTP error has no payload and brings its own text.
        if (AssistantCompletePayload* p = case_sink.Payload()) {
            EXPECT_TRUE(case_controller.ConsumeAssistantError(
                SkillDraftAbnormalEndText(p->stats.stopped_by_repetition, p->stats.finish_reason)));
        } else {
            EXPECT_TRUE(case_controller.ConsumeAssistantError(case_sink.ErrorText()));
        }
        if (!c.expected.empty()) {
            EXPECT_EQ(recorder.Last(), c.expected);
        } else {
            // At most 240 bytes of the error follow, never cut inside a character.
            const std::string shown = recorder.Last();
            ASSERT_EQ(shown.rfind(kDraftFailed + " ", 0), 0u) << shown;
            // Skips the fixed sentence and the one space after it, so that the limit of 240 bytes
            // is measured on the error's own text.
            const std::string detail = shown.substr(kDraftFailed.size() + 1);
            EXPECT_LE(detail.size(), 240u);
            // The well-formed prefix is as long as the text only if no character was cut apart at
            // its end.
            EXPECT_EQ(vt_utf8::WellFormedPrefix(detail), detail.size());
        }
        EXPECT_TRUE(case_controller.HasActiveDesignSession());
        EXPECT_FALSE(case_controller.draft_build_in_flight());
        EXPECT_FALSE(streaming);
        EXPECT_EQ(vt_test::ReadFile(info.path), starter);
    }
}

TEST_F(SkillDraftTest, StopDuringAStalledStreamThenALateCompletionChangesNothing)
{
    // Sends the start of a reply and then nothing for a minute, without a finish reason, so the
    // build is still running when the stop comes.
    vt_test::StandInServer server(Scenario(R"({"chat":{"content":["# Weekly"]},"steps":[{"stall_ms":60000}]})"));
    ASSERT_TRUE(server.ready());
    model.base_url = server.BaseUrl();
    Design();
    ASSERT_TRUE(controller.RouteTypedMessage("draft this Skill"));
    // Waits until the server has the request, so that the stop meets a stream under way and not
    // one that has yet to be sent.
    ASSERT_TRUE(server.WaitForLog("POST"));
    const std::uint64_t build_id = request_id;
    ASSERT_TRUE(controller.HandleStopGeneration());
    // Stopping takes a new request id. FinishRequest shows the use of that: an event with the old
    // id no longer matches and is dropped.
    EXPECT_NE(request_id, build_id);  // the window ignores the stopped request's events from now on
    EXPECT_FALSE(controller.draft_build_in_flight());
    EXPECT_FALSE(streaming);
    EXPECT_FALSE(client.IsBusy());
    EXPECT_EQ(recorder.Last(), "Skill drafting stopped by user. The design session is still active. Say `draft "
                               "this Skill` again when you are ready.");
    // With no build in flight the controller declines the stop and both kinds of final event, and
    // returns false. A completion that slips through after the stop therefore cannot write the
    // file.
    EXPECT_FALSE(controller.HandleStopGeneration());
    EXPECT_FALSE(controller.ConsumeAssistantComplete(kSkillBody));
    EXPECT_FALSE(controller.ConsumeAssistantError("late"));
    EXPECT_TRUE(controller.HasActiveDesignSession());
    EXPECT_EQ(vt_test::ReadFile(info.path), starter);
}

// Three conditions are checked before a build starts, and each alone is enough to prevent it. The
// server is there only to prove that nothing reached it.
TEST_F(SkillDraftTest, SkipsTheBuildWhenNoRequestMayGoOut)
{
    vt_test::StandInServer server(Scenario(Reply("\"x\"")));
    ASSERT_TRUE(server.ready());
    model.base_url = server.BaseUrl();
    Design();
    struct Case {
        const char* what;
        bool ready;
        std::string model;
        bool allowed;
        std::string said;  // empty: the window's check has spoken
    };
    // Each case spoils one condition and leaves the other two good, so the message shows which
    // check stopped the build.
    const Case cases[] = {
        {"server not ready", false, "/models/tiny.gguf", true,
         "Skill drafting was skipped because the model server is not ready. The design session is still active; "
         "say `draft this Skill` again once the model is ready."},
        {"no model", true, "", true,
         "Skill drafting was skipped because no model is selected. Select a model, then say `draft this Skill` "
         "again."},
        {"refused by the send check", true, "/models/tiny.gguf", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model.ready = c.ready;
        model.model = c.model;
        model.allowed = c.allowed;
        // In the refused case the controller must stay silent, or the user would be told twice;
        // the number of lines shows that it added none.
        const std::size_t lines = recorder.lines.size();
        // Prepared again for each case, so that a build is always waiting to be begun and only the
        // condition under test holds it back.
        controller.PrepareDraftFromDesignConversationBrief("User:\nx\n\n");
        controller.BeginDraftBuildFromPendingDescription();
        EXPECT_FALSE(controller.draft_build_in_flight());
        EXPECT_FALSE(client.IsBusy());
        if (c.said.empty())
            EXPECT_EQ(recorder.lines.size(), lines);
        else
            EXPECT_EQ(recorder.Last(), c.said);
    }
    EXPECT_EQ(server.RequestLog(), "");
    // The fixture's fourth callback was never called either, so a skipped build does not get as
    // far as that step.
    EXPECT_EQ(marked, 0);
}

TEST_F(SkillDraftTest, AnUnwritableSkillFileLeavesTheStarterAsItWas)
{
    // A complete draft without a helper, so it passes the checks of its text and fails only when
    // SKILL.md is written.
    const std::string reply = kSkillBody + "## Safety / Approval Notes\\nAsk.\\n";
    vt_test::StandInServer server(Scenario(Reply("\"" + reply + "\"")));
    ASSERT_TRUE(server.ready());
    model.base_url = server.BaseUrl();
    Design();
    ASSERT_TRUE(controller.RouteTypedMessage("draft this Skill"));
    // The request is over before the size limit applies, so the limit affects only what the
    // controller writes while it handles the reply.
    ASSERT_TRUE(sink.WaitForEnd());
    const std::string text = EventText(*sink.Final());
    // Writes past the starter's size fail, so the draft cannot be saved.
    const bool consumed =
        project_fixture::WithFileSizeLimit(64, [&] { return controller.ConsumeAssistantComplete(text); });
    // The reply was the controller's to handle, even though saving it failed; returning false
    // would pass the builder's text on as an ordinary reply.
    EXPECT_TRUE(consumed);
    EXPECT_EQ(recorder.Last(), "The Skill draft was generated, but Vantorell could not save it to disk. The starter "
                               "SKILL.md file was left as-is.");
    // The starter has to survive whole, so a write that fails partway must not have emptied or
    // shortened the file.
    EXPECT_EQ(vt_test::ReadFile(info.path), starter);
    EXPECT_TRUE(controller.HasActiveDesignSession());
    EXPECT_EQ(invalidated, 0);
}

}  // namespace
