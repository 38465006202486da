// The shell, wait, pwd and setup_connection tools: validators and handlers.
#include "tools/handlers/shell_tools.h"

#include <string_view>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "app/base/ascii_trim.h"
#include "tools/handlers/handler_helpers.h"
#include "tools/handlers/tool_families.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_icons.h"
#include "tools/shell_web/shell_policy.h"

namespace {

using tool_handlers::MakeCommandEcho;
using tool_handlers::PreFill;

using namespace tool_icons;

// Checks and answers four tools that start a shell command, refuse a direct wait, print the
// working directory, or open the connection setup. ShellToolEntryPoints pairs each name with a
// validator, which looks only at the argument text, and a handler, which also sees the context and
// the executors. Only the shell handler can return kAsync: it applies the policy, then compares
// approved files, then starts the command. ParseSetupConnection serves both validator and handler,
// so the two accept the same requests.
bool ValShell(const std::string& args, std::string& error)
{
    if (!TrimAsciiView(args).empty())
        return true;
    error = "shell requires a command in args";
    return false;
}

DispatchOutcome DoShell(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps& deps)
{
    DispatchOutcome o;
    // Stays kInvalid through each refusal below; only a successful Start turns it into kAsync.
    o.kind = DispatchOutcome::kInvalid;
    ToolInvocationResult& r = o.result;
    r.tool_kind = "shell";
    r.raw_call = inv.raw;
    r.icon = kGear;
    r.title = "Shell";
    r.command_echo = inv.args;
    r.output_language = "bash";
    if (!deps.cmd) {
        r.error = "Shell executor not available in this context.";
        r.chips = {"error"};
        return o;
    }
    const PolicyDecision verdict =
        EvaluatePowerShellCommand(inv.args, ShellSandboxRoots(ctx.cwd, ctx.project_root, ctx.write_roots));
    // Refuses only a verdict that neither lets the command run nor asks for review. A command that
    // needs review passes this point, and ctx.approved is handed on to Start.
    if (!verdict.auto_run && !verdict.needs_review) {
        r.error = "Command rejected by policy: " + verdict.reason;
        r.chips = {"blocked"};
        return o;
    }
    // The files the approved card showed the command running must still hold what it showed.
    if (ctx.approved) {
        // Done after the policy and right before the start, to keep the time in which a file could
        // still change short. A null result means no listed file was found changed.
        if (const ApprovedFile* changed = tool_approval::ChangedApprovedFile(ctx.approved_files)) {
            r.error = "Nothing ran: " + tool_approval::ApprovedFileName(*changed) +
                      " changed after the approval card was shown (the command runs or reads it), so the command "
                      "would no longer do what the user approved. Call shell again to ask the user about the "
                      "command as it is now.";
            r.chips = {"blocked"};
            return o;
        }
    }
    if (!deps.cmd->Start(inv.args, ctx.cwd, ctx.timeout_ms, ctx.project_root, ctx.write_roots, ctx.approved)) {
        r.error = "Could not start the shell command (another command is already running).";
        r.chips = {"error"};
        return o;
    }
    o.kind = DispatchOutcome::kAsync;
    return o;
}

bool ValWait(const std::string& args, std::string& error)
{
    const std::string_view t = TrimAsciiView(args);
    if (t.empty()) {
        error = "wait requires args: '<seconds> [reason]' with seconds 15-600";
        return false;
    }
    // Only the first word is the number; the rest is a free reason, as in "30 build running".
    // Without a blank, find_first_of gives npos and substr takes the whole text.
    const std::string_view token = t.substr(0, t.find_first_of(" \t\r\n"));
    uint64_t value = 0;
    bool ok = !token.empty();
    for (char c : token) {
        // The size test runs before the next digit is added, so value never exceeds 1000009 and
        // cannot overflow however long the token is. Signs and decimal points fail too.
        if (c < '0' || c > '9' || value > 100000) {
            ok = false;
            break;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (ok && value >= 15 && value <= 600)
        return true;
    error = "wait seconds must be an integer 15-600; got '" + std::string(token) + "'";
    return false;
}

// Returns an error however valid the arguments are, since the pause itself belongs to the agent
// loop and not to a handler.
DispatchOutcome DoWait(const ToolInvocation& inv, const ToolContext&, const DispatchDeps&)
{
    DispatchOutcome o;
    o.kind = DispatchOutcome::kInvalid;
    ToolInvocationResult& r = o.result;
    r.tool_kind = "wait";
    r.raw_call = inv.raw;
    r.icon = kHourglass;
    r.title = "Wait";
    r.command_echo = MakeCommandEcho(inv.name, inv.args);
    r.error = "wait runs inside the agent loop only: it pauses the loop and resumes it automatically. It is not "
              "available as a direct command.";
    return o;
}

DispatchOutcome DoPwd(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = PreFill(inv, "pwd", "Pwd");
    o.result.icon = kArrow;
    o.result.command_echo = "/pwd";
    // Reports the directory held in the tool context, not that of the process.
    o.result.output = ctx.cwd + "\n";
    return o;
}

bool ValSetupConnection(const std::string& args, std::string& error)
{
    std::string provider;
    std::string query;
    // The parsed values are dropped here; the handler parses the text again to get them.
    if (tool_handlers::ParseSetupConnection(args, provider, query))
        return true;
    error = "Use provider openrouter, openai, custom or chatgpt, and optional model_query (up to 100 bytes). Do not "
            "include API keys.";
    return false;
}

DispatchOutcome DoSetupConnection(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = PreFill(inv, "setup_connection", "Set up AI provider");
    ToolInvocationResult& r = o.result;
    r.command_echo = "Open connection setup";
    std::string provider;
    std::string query;
    // Parsing comes first because the callback needs its results, and the callback is tested
    // before use because a context may not supply one.
    if (!tool_handlers::ParseSetupConnection(inv.args, provider, query))
        r.error = "Invalid setup request.";
    else if (!ctx.setup_connection)
        r.error = "Connection setup is unavailable in this context.";
    else
        r.output = ctx.setup_connection(provider, query);
    return o;
}

}  // namespace

namespace tool_handlers {

// The outputs are written before the last checks, so after a false result they may hold refused
// values and must not be used.
bool ParseSetupConnection(const std::string& text, std::string& provider, std::string& model_query)
{
    // Bounds the input in bytes before any parsing work is done.
    if (text.size() > 512)
        return false;
    Poco::JSON::Object::Ptr object;
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(text);
        // Valid JSON such as an array or a bare string stops here; only an object can be extracted
        // on the next line. Malformed text throws in the parser and ends in the catch below.
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr))
            return false;
        object = parsed.extract<Poco::JSON::Object::Ptr>();
    } catch (...) {
        return false;
    }
    if (!object || !object->has("provider"))
        return false;
    for (const auto& [name, value] : *object) {
        // One unknown key or non-string value refuses the whole request, so an object that also
        // carries an "api_key" is turned down, not trimmed.
        if ((name != "provider" && name != "model_query") || !value.isString())
            return false;
    }
    provider = object->getValue<std::string>("provider");
    model_query = object->has("model_query") ? object->getValue<std::string>("model_query") : std::string();
    // The comparison is exact, so "OpenAI" is refused.
    if (provider != "openrouter" && provider != "openai" && provider != "custom" && provider != "chatgpt")
        return false;
    if (model_query.size() > 100)
        return false;
    // Unsigned, so that bytes of UTF-8 text above 0x7F are not negative and taken for control
    // characters.
    for (unsigned char c : model_query)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// These entries give no path function, unlike those of the reading tools. The pwd validator
// accepts any text because DoPwd ignores its arguments.
std::vector<ToolEntryPoints> ShellToolEntryPoints()
{
    return {{"shell", ValShell, DoShell},
            {"wait", ValWait, DoWait},
            {"pwd", [](const std::string&, std::string&) { return true; }, DoPwd},
            {"setup_connection", ValSetupConnection, DoSetupConnection}};
}

}  // namespace tool_handlers
