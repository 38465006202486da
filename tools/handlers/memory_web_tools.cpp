// notes_append and the reminder tools, done in place through the memory services, and
// web_fetch_url, which starts the window's web-fetch executor. Also the installation of the
// Python, document, image, notes, reminder and web-fetch families.
#include <string_view>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "tools/handlers/handler_helpers.h"
#include "tools/handlers/tool_families.h"
#include "tools/core/tool_icons.h"
#include "tools/memory/notes_append.h"
#include "tools/memory/reminder_store.h"

namespace {

using tool_handlers::MakeCommandEcho;
using tool_handlers::PreFill;
using tool_handlers::RequiresText;

using namespace tool_icons;

// Works for both service answer types without a shared base: an argument with members chips, body,
// error and body_language fits. The moves are unconditional, so even a named object passed here
// would be left emptied; the handlers below pass a service call's result straight in.
template <typename Answer>
void TakeAnswer(Answer&& answer, ToolInvocationResult& r)
{
    r.chips = std::move(answer.chips);
    r.output = std::move(answer.body);
    r.error = std::move(answer.error);
    r.output_language = std::move(answer.body_language);
}

// Runs to its end in the calling thread: the kind PreFill set is left alone even when the service
// reports an error, which then travels in the result's error text.
DispatchOutcome DoNotesAppend(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = PreFill(inv, "notes_append", "Notes");
    o.result.icon = kLedger;
    o.result.command_echo = tool_approval::CommandEcho(inv);
    TakeAnswer(NotesAppend(inv.args, ctx), o.result);
    return o;
}

DispatchOutcome DoReminderCreate(const ToolInvocation& inv, const ToolContext&, const DispatchDeps&)
{
    DispatchOutcome o = PreFill(inv, "reminder_create", "Reminder");
    o.result.icon = kAlarm;
    o.result.command_echo = tool_approval::CommandEcho(inv);
    TakeAnswer(vt_reminders::GetReminderStore().CreateFromArgs(inv.args), o.result);
    return o;
}

// Accepts only blank text, so a line holding just spaces still lists the reminders while a filter
// word is refused.
bool ValReminderList(const std::string& args, std::string& error)
{
    if (TrimAsciiView(args).empty())
        return true;
    error = "reminder_list does not accept args";
    return false;
}

DispatchOutcome DoReminderList(const ToolInvocation& inv, const ToolContext&, const DispatchDeps&)
{
    DispatchOutcome o = PreFill(inv, "reminder_list", "Reminders");
    o.result.icon = kAlarm;
    // The bare name is enough, since the validator lets no argument text through.
    o.result.command_echo = "reminder_list";
    TakeAnswer(vt_reminders::GetReminderStore().ListPending(), o.result);
    return o;
}

DispatchOutcome DoReminderCancel(const ToolInvocation& inv, const ToolContext&, const DispatchDeps&)
{
    DispatchOutcome o = PreFill(inv, "reminder_cancel", "Reminder");
    o.result.icon = kAlarm;
    o.result.command_echo = MakeCommandEcho("reminder_cancel", inv.args);
    TakeAnswer(vt_reminders::GetReminderStore().Cancel(inv.args), o.result);
    return o;
}

bool ValWebFetchUrl(const std::string& args, std::string& error)
{
    const std::string lower = vt_ascii::Lower(TrimAsciiView(args));
    if (lower.empty())
        error = "web_fetch_url requires one http:// or https:// URL";
    else if (args.find_first_of("\r\n") != std::string::npos)
        error = "web_fetch_url accepts one URL only; no multi-line args";
    else if (!lower.starts_with("http://") && !lower.starts_with("https://"))
        error = "web_fetch_url only supports http:// and https:// URLs";
    else
        return true;
    return false;
}

DispatchOutcome DoWebFetchUrl(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps& deps)
{
    DispatchOutcome o = PreFill(inv, "web_fetch_url", "Web Page Inspect");
    ToolInvocationResult& r = o.result;
    r.icon = kGlobe;
    r.command_echo = MakeCommandEcho("web_fetch_url", inv.args);
    r.output_language = "markdown";
    // Set before the tests so that both failures leave with it; only a Start that returned true
    // turns the outcome into kAsync.
    o.kind = DispatchOutcome::kInvalid;
    if (!deps.web_fetch) {
        r.chips = {"failed"};
        r.error = "Internal error: web_fetch_url executor is not available.";
    } else if (!deps.web_fetch->Start(inv.args, r.command_echo, ctx)) {
        r.chips = {"failed"};
        r.error = "Could not start web_fetch_url worker. Another web fetch may already be running.";
    } else {
        o.kind = DispatchOutcome::kAsync;
    }
    return o;
}

}  // namespace

namespace tool_handlers {

// Each row is name, validator, handler. The tools without a rule of their own use RequiresText,
// whose message doubles as a usage hint for the model.
std::vector<ToolEntryPoints> MemoryAndWebToolEntryPoints()
{
    return {{"notes_append", RequiresText("notes_append requires the entry text in args"), DoNotesAppend},
            {"reminder_create",
             RequiresText("reminder_create requires '<schedule>\\n<message>' or '<schedule> | <message>'. Schedule "
                          "examples: 'in 2 hours' or 'at 2026-08-07 09:30'"),
             DoReminderCreate},
            {"reminder_list", ValReminderList, DoReminderList},
            {"reminder_cancel", RequiresText("reminder_cancel requires a reminder ID such as rem_123456789_1"),
             DoReminderCancel},
            {"web_fetch_url", ValWebFetchUrl, DoWebFetchUrl}};
}

}  // namespace tool_handlers
