// Tool texts for models, generated from the registry.
#include "tools/core/tools_array.h"

#include <mutex>
#include <sstream>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include "tools/core/tool_registry.h"

namespace {

// Builds `text` once; a build that throws leaves it unbuilt so that the next call tries again.
template <typename Build>
const std::string& BuildOnce(std::once_flag& once, std::string& text, Build&& build)
{
    // Threads that arrive during the build wait for it, and `text` is assigned only after `build`
    // has returned, so no caller sees a partial text.
    std::call_once(once, [&] { text = build(); });
    return text;
}

std::string JoinNames(const std::vector<std::string>& names)
{
    std::string out;
    // The separator depends on what was joined so far: {"read", "ls"} gives "read, ls", and a
    // single name gets none.
    for (const std::string& name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

}  // namespace

// The parts appear in the fixed order of the checks below. A profile with read_only and
// approval_kind 2 gives " Safety: read-only; requires approval."; the leading space lets the
// caller append it straight to a description.
std::string ToolSafetySuffix(const ToolSafetyProfile& safety)
{
    std::vector<std::string> parts;
    if (safety.read_only)
        parts.emplace_back("read-only");
    if (safety.reads_outside_cwd)
        parts.emplace_back("may inspect absolute local paths outside cwd");
    if (safety.mutates)
        parts.emplace_back("mutates files/folders");
    if (safety.write_root_scoped)
        parts.emplace_back("trusted-write-root scoped");
    // Only the value 2 adds a part; a profile whose approval_kind is 1 and whose flags are all
    // false yields an empty suffix.
    if (safety.approval_kind == 2)
        parts.emplace_back("requires approval");
    if (safety.policy_enforced)
        parts.emplace_back("policy-enforced");
    if (parts.empty())
        return {};
    std::string out = " Safety: ";
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? "; " : "") + parts[i];
    return out + ".";
}

// A schema that does not parse makes the parser throw, which abandons the whole array instead of
// dropping one tool. Each schema in the catalogue therefore has to be valid JSON.
std::string BuildToolsArrayJson(const ToolRouter& router)
{
    Poco::JSON::Array::Ptr tools = new Poco::JSON::Array;
    for (const ToolSpec* spec : router.All()) {
        Poco::Dynamic::Var parameters;
        // A tool without arguments still needs a schema object, so an empty text becomes
        // {"type":"object"}.
        if (spec->parameters_schema.empty()) {
            Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
            object->set("type", "object");
            parameters = object;
        } else {
            Poco::JSON::Parser parser;
            // Parsing the text nests the schema as a JSON object; setting it as a string would
            // send it quoted and escaped.
            parameters = parser.parse(spec->parameters_schema);
        }
        // Poco's Object sorts its keys unless told to keep insertion order, so "description" comes
        // out before "name" whatever the order of these calls.
        Poco::JSON::Object::Ptr function = new Poco::JSON::Object;
        function->set("name", spec->name);
        function->set("description", spec->description + ToolSafetySuffix(spec->safety));
        function->set("parameters", parameters);
        Poco::JSON::Object::Ptr tool = new Poco::JSON::Object;
        tool->set("type", "function");
        tool->set("function", function);
        tools->add(tool);
    }
    std::ostringstream out;
    // Indent 0 writes the array without line breaks or padding.
    Poco::JSON::Stringifier::stringify(tools, out, 0);
    return out.str();
}

const std::string& GetCachedToolsArrayJson()
{
    // The text is fixed by the first successful build. ForgetGlobalRouter does not reset it, so
    // specs registered after that call do not show up here; code that needs them calls
    // BuildToolsArrayJson with the router.
    static std::once_flag once;
    static std::string text;
    return BuildOnce(once, text, [] { return BuildToolsArrayJson(GetGlobalRouter()); });
}

std::string BuildToolNamesListText(const ToolRouter& router)
{
    std::vector<std::string> names;
    // Lists each spec's own spelling, not the normalised key, in registration order.
    for (const ToolSpec* spec : router.All())
        names.push_back(spec->name);
    return JoinNames(names);
}

const std::string& GetCachedToolNamesListText()
{
    // Has its own flag and text, so it is built independently of the tools array and, like it,
    // keeps its first result for the rest of the run.
    static std::once_flag once;
    static std::string text;
    return BuildOnce(once, text, [] { return BuildToolNamesListText(GetGlobalRouter()); });
}

std::string BuildToolSafetySummaryText(const ToolRouter& router)
{
    // The groups overlap: a tool that mutates and has approval_kind 2 is named under both
    // controlled and approval, and one with none of the four properties is named nowhere.
    std::vector<std::string> read_only, controlled, policy, approval;
    for (const ToolSpec* spec : router.All()) {
        if (spec->safety.read_only)
            read_only.push_back(spec->name);
        if (spec->safety.mutates)
            controlled.push_back(spec->name);
        if (spec->safety.policy_enforced)
            policy.push_back(spec->name);
        if (spec->safety.approval_kind == 2)
            approval.push_back(spec->name);
    }
    std::string out = "Tool safety summary generated from ToolSpec metadata:\n";
    // A group without tools loses its whole line, while the heading and the closing rule of thumb
    // are written even for an empty router.
    if (!read_only.empty())
        out += "  Read-only tools: " + JoinNames(read_only) +
               ". These may inspect local paths outside the cwd when their tool/policy allows it.\n";
    if (!controlled.empty())
        out += "  Controlled write/artifact tools: " + JoinNames(controlled) +
               ". These use tool-specific path controls; native workspace writes stay scoped to trusted write roots "
               "(cwd, attached project, Skills, and explicit chat folder grants), and artifact helpers write only "
               "into the chat folder unless a project workflow explicitly writes project outputs.\n";
    if (!policy.empty())
        out += "  Policy-enforced tools: " + JoinNames(policy) +
               ". Clearly read-only zsh inspection commands run immediately; broader valid zsh commands pause for "
               "approval; malformed commands are rejected.\n";
    if (!approval.empty())
        out += "  Approval-card tools: " + JoinNames(approval) + ". These pause for /approve or /deny before execution.\n";
    out += "  Rule of thumb: use native read/file/artifact tools when they fit; use zsh for read-only inspection "
           "automatically and for broader developer/system automation only when the user approves the command.\n";
    return out;
}
