// Structured tool calls of a native reply: each array element becomes a ToolInvocation that the
// rest of the loop handles like a text-protocol call, malformed or unsafe calls are refused with
// a text that tells the model what to fix, and the reply's calls run as a batch only when that
// is safe and every stored call id can be answered.
#include <filesystem>
#include <set>
#include <unordered_map>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include "agent/agent_controller.h"
#include "agent/native_tool_args.h"
#include "agent/native_tool_calls.h"
#include "records/toolcall_elision_marker.h"
#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "conversation/chat_history.h"
#include "tools/core/tool_registry.h"

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;
using namespace vt_native_json;

namespace {

// Upper limit on the calls taken from one reply. DispatchNativeToolCalls cuts the list to this
// length before it looks at batch safety, so with 11 calls the last 3 are dropped and do not
// affect the decision.
constexpr size_t kNativeBatchCeiling = 8;

// Also serves as a marker: AgentHasUnsafeNativeArgs recognises an unreadable call by this exact
// text at the start of its error. A refusal for unreadable arguments must therefore begin with it,
// and no other refusal may.
const std::string kBadJsonError = "Native tool arguments were incomplete or invalid JSON.";

// Null stands both for text that does not parse and for JSON whose top level is not an array.
// Callers treat the two alike, and no parser exception leaves this function.
Array::Ptr ParseArray(const std::string& text)
{
    try {
        Poco::JSON::Parser parser;
        const Var value = parser.parse(text);
        if (IsArray(value))
            return value.extract<Array::Ptr>();
    } catch (...) {
    }
    return {};
}

// Turns a call into one that carries a refusal instead of arguments. The id, name and raw text
// stay, so the refusal can still be matched to the model's call; the call is taken by value so
// that callers can move theirs in.
ToolInvocation Refused(ToolInvocation call, std::string error)
{
    call.args.clear();
    call.valid = false;
    call.error = std::move(error);
    return call;
}

// The parameter schema's "properties" of a registered tool; null when there is none.
Object::Ptr SchemaProperties(const std::string& tool)
{
    const ToolSpec* spec = GetGlobalRouter().Find(tool);
    if (!spec || spec->parameters_schema.empty())
        return {};
    const Object::Ptr schema = ParseObject(spec->parameters_schema, false);
    // A schema without an object under "properties" counts as no schema, so callers need a single
    // null check.
    if (!schema || !schema->has("properties") || !IsObject(schema->get("properties")))
        return {};
    return schema->getObject("properties");
}

// The inner object of {"arguments": {...}} when the model nested the tool's parameters there.
std::optional<std::string> NestedArguments(const std::string& tool, const std::string& text, const Object& args)
{
    // The text search is a cheap way out for the usual call. Unwrapping needs "arguments" to be
    // the sole member, since any sibling would be lost.
    if (text.find("\"arguments\"") == std::string::npos || args.size() != 1 || !args.has("arguments"))
        return std::nullopt;
    const Object::Ptr properties = SchemaProperties(tool);
    // A tool that declares its own "arguments" parameter must receive it untouched. Without a
    // schema the two cases cannot be told apart, so nothing is unwrapped then either.
    if (!properties || properties->has("arguments"))
        return std::nullopt;
    const Var value = args.get("arguments");
    Object::Ptr inner;
    // The nested value may be an object or a string holding JSON, so
    // {"arguments":"{\"path\":\"a.txt\"}"} is unwrapped like {"arguments":{"path":"a.txt"}}.
    if (IsObject(value))
        inner = value.extract<Object::Ptr>();
    else if (value.isString())
        inner = ParseObject(value.extract<std::string>(), false);
    if (!inner || inner->size() == 0)
        return std::nullopt;
    // One key known to the schema is enough to accept the inner object, and it is returned whole,
    // unknown keys included, so that later validation can judge them. With no known key the call
    // stays as it was sent.
    for (const auto& [key, member] : *inner)
        if (properties->has(key))
            return Compact(inner);
    return std::nullopt;
}

// 1 when the marker names a spool file the history wrote and it exists, 2 when it does not,
// 0 when the path is not of the history's form or there is no working folder.
vt_toolcall_elision::SpoolState SpoolStateFor(const std::string& arguments, const std::string& cwd)
{
    try {
        const std::string path = vt_toolcall_elision::SpoolPathFromMarker(arguments);
        // The path comes from the model's arguments, so its form is checked before the disk is
        // touched. "Vars/" is five characters long, so the search from index 5 rejects a second
        // slash: Vars/elided_7.txt passes, Vars/elided_a/b.txt does not.
        const bool history_form = path.starts_with("Vars/elided_") && path.ends_with(".txt") &&
                                  path.find("..") == std::string::npos && path.find('\\') == std::string::npos &&
                                  path.find('/', 5) == std::string::npos;
        if (!history_form || cwd.empty())
            return vt_toolcall_elision::kSpoolNotLookedFor;
        // With the error code overload a failed lookup does not throw; it yields false and is
        // reported as a missing file.
        std::error_code ec;
        const bool found = std::filesystem::is_regular_file(std::filesystem::path(cwd) / path, ec);
        return found ? vt_toolcall_elision::kSpoolFound : vt_toolcall_elision::kSpoolMissing;
    } catch (...) {
        return vt_toolcall_elision::kSpoolNotLookedFor;
    }
}

// A line break inside grep's pattern or path; a value with only surrounding whitespace is
// trimmed in `args`. Returns the refusal text, or "" when grep may go on.
std::string CheckGrepLineBreaks(Object& args)
{
    static const std::pair<const char*, const char*> kMembers[] = {
        {"pattern",
         "grep pattern contains a line break; no tool was executed. grep matches one line at a time, so a "
         "multi-line pattern can never match. Search for one distinctive line of the text, or run one grep per line."},
        {"path", "grep path contains a line break; no tool was executed. Pass a single file or folder path."},
    };
    for (const auto& [key, error] : kMembers) {
        // Absent or non-string members are passed over here; the argument validation that follows
        // in ParseStructuredToolCalls deals with them.
        if (!args.has(key) || !args.get(key).isString())
            continue;
        // Trimming comes before the search, so "foo\n" goes on as "foo" while "foo\nbar" is
        // refused.
        const std::string trimmed = TrimAsciiWhitespace(args.get(key).extract<std::string>());
        if (trimmed.find_first_of("\r\n") != std::string::npos)
            return error;
        args.set(key, trimmed);
    }
    return {};
}

// The validator's refusal of an empty projection, extended with what the model got wrong.
std::string ExplainRefusal(const ToolInvocation& call, const std::string& arguments, bool& args_rejected)
{
    // Starts from the validator's own text, which is kept when no parameter name is recognised and
    // replaced when at least one is.
    std::string error = call.error;
    const ToolSpec* spec = GetGlobalRouter().Find(call.name);
    std::string recognised, unknown, missing;
    // Needs at least one recognised name. The message then separates the good names from the
    // missing and the unknown ones, so the model can correct the call without guessing.
    if (spec && AgentSplitKeysBySchema(arguments, spec->parameters_schema, recognised, unknown, missing) &&
        !recognised.empty()) {
        error = call.name + " could not use these arguments; no tool was executed. Recognised parameters: " +
                recognised + ".";
        if (!missing.empty())
            error += " Missing required parameter(s): " + missing + ".";
        if (!unknown.empty())
            error += " Not parameters of this tool: " + unknown + ".";
        // With all names right and none missing, what remains is a bad value. The specific
        // description is used when there is one, otherwise a general hint.
        if (missing.empty() && unknown.empty()) {
            const std::string bad = AgentDescribeBadArgValues(arguments);
            error += bad.empty() ? " Every parameter name is right, so at least one value has the wrong type or "
                                   "shape; check that parameter's description in the tool catalog."
                                 : " " + bad;
        }
        if (call.name == "read_range")
            error += " read_range example: {\"path\":\"file.txt\",\"ranges\":[{\"start\":60,\"end\":115}]}.";
        return error;
    }
    // Reached when there is no spec, the keys could not be split or none was recognised. The
    // caller had set the flag to true; it stays true only on the path above.
    args_rejected = false;
    // An empty key list leaves the validator's error as it is.
    const std::string keys = AgentListJsonObjectKeys(arguments);
    if (!keys.empty())
        error += " (your tool call sent JSON argument keys: " + keys +
                 " \xE2\x80\x94 none match this tool's parameter schema; use the parameter names from the tool "
                 "catalog)";
    return error;
}

// The path of a batchable write or mkdir, normalised for comparison; "" when the call does not
// qualify.
std::string BatchWritePath(const ToolInvocation& call)
{
    if (call.name != "write" && call.name != "mkdir")
        return {};
    // The path is the first line of the projected arguments. Without a line break find gives npos
    // and substr takes the whole text, as for a mkdir with nothing but a path.
    std::string path = TrimAsciiWhitespace(std::string_view(call.args).substr(0, call.args.find('\n')));
    if (path.empty())
        return {};
    // Folding case and slashes makes two spellings of one target compare equal: "Src/A.txt" and
    // "src\a.txt" both become "src\a.txt".
    for (char& c : path)
        c = c == '/' ? '\\' : vt_ascii::Lower(c);
    // Drive, rooted, "%" and "~" paths do not qualify, because one could name the same file as a
    // relative path without the texts being equal.
    if ((path.size() > 1 && path[1] == ':') || path[0] == '%' || path[0] == '\\' || path[0] == '~')
        return {};
    // The added backslashes let a single search find ".." as a whole component at the start,
    // middle or end, while a name such as "a..b" still passes.
    if (("\\" + path + "\\").find("\\..\\") != std::string::npos)
        return {};
    // Without this "out\" and "out" would count as two targets. The result cannot become empty, as
    // a path starting with a backslash was turned away above.
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

}  // namespace

// True for a call whose arguments could not be read as a JSON object. Other refusals, such as a
// bad shell time-out, had readable JSON, so their call may still be stored in the history.
bool AgentHasUnsafeNativeArgs(const ToolInvocation& call)
{
    return !call.valid && call.error.starts_with(kBadJsonError);
}

// Accepts two or more calls when all of them are write or mkdir on different relative paths. A
// refused call has empty arguments and so no path, which makes the whole set fail, as does one
// call to another tool.
bool IsNativeBatchSafeWriteSet(const std::vector<ToolInvocation>& calls)
{
    if (calls.size() < 2)
        return false;
    std::set<std::string> seen;
    for (const ToolInvocation& call : calls) {
        const std::string path = BatchWritePath(call);
        if (path.empty() || !seen.insert(path).second)
            return false;
    }
    return true;
}

// Builds the array stored in the history for a batch: one original element per call to be run, in
// the order of `calls`. With ids a, b, c in the payload and calls a, b, the result holds a and b.
// An empty string means that the ids cannot support a batch, and the caller then runs one call.
std::string KeepExecutableToolCallsJson(const std::string& tool_calls_json, const std::vector<ToolInvocation>& calls)
{
    if (tool_calls_json.empty() || calls.empty())
        return {};
    try {
        const Array::Ptr array = ParseArray(tool_calls_json);
        if (!array)
            return {};
        std::unordered_map<std::string, Var> by_id;
        for (const Var& element : *array) {
            if (!IsObject(element))
                continue;
            const std::string id = MemberText(*element.extract<Object::Ptr>(), "id");
            if (id.empty())
                continue;
            // A repeated id rejects the payload as a whole, even if the repeat belongs to a call
            // that was dropped, because a result under that id would fit two calls.
            if (!by_id.emplace(id, element).second)
                return {};
        }
        Array kept;
        std::set<std::string> used;
        for (const ToolInvocation& call : calls) {
            const auto found = by_id.find(call.call_id);
            // Each call needs an id of its own that is present in the payload. An element without
            // an id was skipped above, so its call fails here.
            if (call.call_id.empty() || !used.insert(call.call_id).second || found == by_id.end())
                return {};
            kept.add(found->second);
        }
        return kept.size() == 0 ? std::string() : Compact(Var(Array::Ptr(new Array(kept))));
    } catch (...) {
        return {};
    }
}

// Counterpart of KeepExecutableToolCallsJson for a single call: returns an array with just that
// element, or an empty string when none can be chosen.
std::string KeepOnlySelectedToolCallJson(const std::string& tool_calls_json, const std::string& call_id)
{
    if (tool_calls_json.empty())
        return {};
    try {
        const Array::Ptr array = ParseArray(tool_calls_json);
        if (!array || array->size() == 0)
            return {};
        Var selected;
        if (!call_id.empty()) {
            for (const Var& element : *array) {
                if (IsObject(element) && MemberText(*element.extract<Object::Ptr>(), "id") == call_id) {
                    selected = element;
                    break;
                }
            }
        }
        // No id, or an id that matches nothing, falls back to the first element, which must then
        // be an object.
        if (selected.isEmpty()) {
            if (!IsObject(array->get(0)))
                return {};
            selected = array->get(0);
        }
        Array::Ptr one = new Array;
        one->add(selected);
        return Compact(Var(one));
    } catch (...) {
        return {};
    }
}

// Gives one invocation, valid or refused, for each element that has a function object, in the
// order of the reply; other elements are skipped. Refused calls stay in the list so that dispatch
// can answer them. The checks run from reading the JSON, through unwrapping and tool-specific
// tests, to projection and validation.
std::vector<ToolInvocation> AgentController::ParseStructuredToolCalls(const std::string& tool_calls_json)
{
    std::vector<ToolInvocation> calls;
    if (tool_calls_json.empty())
        return calls;
    const Array::Ptr array = ParseArray(tool_calls_json);
    if (!array)
        return calls;
    for (const Var& element : *array) {
        if (!IsObject(element))
            continue;
        const Object& object = *element.extract<Object::Ptr>();
        if (!object.has("function") || !IsObject(object.get("function")))
            continue;
        const Object& function = *object.getObject("function");

        ToolInvocation call;
        call.call_id = MemberText(object, "id");
        // Kept beside call.name because the raw text shows the name as the model sent it, not the
        // registered one.
        const std::string sent_name = MemberText(function, "name");
        call.name = sent_name;
        // Every later check compares names as registered; an unknown name is refused below.
        UseRegisteredToolName(Router(), call.name);
        // Stays false when "arguments" is missing or null, and the call is then refused like one
        // with broken JSON. A call without parameters has to send an empty object.
        bool readable = false;
        std::string arguments;
        if (function.has("arguments")) {
            const Var value = function.get("arguments");
            readable = !value.isEmpty();
            arguments = TextForm(value);
        }
        call.raw = "[native tool_call] " + sent_name + "(" + arguments + ")";

        const std::string bad_json =
            kBadJsonError +
            " No tool was executed. Reissue the complete tool call using the parameter names from the tool catalog.";
        Object::Ptr args = readable ? ParseObject(arguments, true) : nullptr;
        if (!args) {
            calls.push_back(Refused(std::move(call), bad_json));
            continue;
        }
        // Unwrapping comes before the shell and grep checks, so these see the tool's real
        // parameters. Text and object are replaced together to keep them in step.
        if (std::optional<std::string> inner = NestedArguments(call.name, arguments, *args)) {
            arguments = *inner;
            args = ParseObject(arguments, false);
            pending_notice_ += "\n\n[notice] Your " + call.name +
                               " call nested its parameters inside an \"arguments\" key. Vantorell unwrapped it this "
                               "time; pass the parameters at the top level of the arguments object.";
        }
        if (call.name == "shell" && args->has("timeout_seconds")) {
            const std::optional<int64_t> seconds = ToInt64(args->get("timeout_seconds"));
            // The bounds are inclusive, and a value that does not convert to an integer is refused
            // in the same way.
            if (!seconds || *seconds < kShellTimeoutMinSeconds || *seconds > kShellTimeoutMaxSeconds) {
                calls.push_back(Refused(std::move(call), "shell timeout_seconds must be an integer from " +
                                                             AgentShellTimeoutRangeText() + "."));
                continue;
            }
            // The range check above keeps the product small: 60 seconds become 60000 ms.
            call.timeout_ms = static_cast<uint64_t>(*seconds) * 1000;
        }
        if (call.name == "grep") {
            const std::string error = CheckGrepLineBreaks(*args);
            if (!error.empty()) {
                calls.push_back(Refused(std::move(call), error));
                continue;
            }
            // CheckGrepLineBreaks may have trimmed members of the object, and projection reads the
            // text, so the text is written out again.
            arguments = Compact(Var(args));
        }
        // Arguments holding an elision marker are refused before projection, so the marker never
        // reaches a tool as if it were content. The spool state selects the wording of the
        // refusal.
        if (vt_toolcall_elision::ContainsArgElisionMarker(arguments)) {
            const vt_toolcall_elision::SpoolState state = SpoolStateFor(arguments, CurrentToolContext().cwd);
            calls.push_back(Refused(std::move(call), vt_toolcall_elision::CopiedElisionRejection(arguments, state)));
            continue;
        }

        // Projection converts the JSON into the argument text that the validator and the rest of
        // the loop work with. It must come after the steps above that may rewrite the JSON.
        call.args = ProjectStructuredArgs(call.name, arguments);
        if (call.name.empty()) {
            call.valid = false;
            call.error = "tool call missing function name";
        } else if (ValidateToolArgs(Router(), call.name, call.args, call.error)) {
            call.valid = true;
            call.error.clear();
        } else {
            call.valid = false;
            // Set before ExplainRefusal, which receives the flag by reference and clears it when
            // no parameter name was recognised.
            call.args_rejected = true;
            if (call.args.empty() && !arguments.empty())
                call.error = ExplainRefusal(call, arguments, call.args_rejected);
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

// Decides how many calls of the reply run. The list is cut to the ceiling, then possibly to its
// leading batch-safe calls; what is left runs as a batch if it qualifies and its ids are usable,
// otherwise just the first call runs and a notice explains why.
bool AgentController::DispatchNativeToolCalls(const std::string&, const std::string& tool_calls_json)
{
    std::vector<ToolInvocation> calls = ParseStructuredToolCalls(tool_calls_json);
    // With nothing parsed, a nameless call carrying the error goes through normal dispatch, so the
    // model gets an answer instead of silence.
    if (calls.empty()) {
        ToolInvocation call;
        call.raw = "[native tool_call] " + tool_calls_json;
        call.error = "Native tool call payload could not be parsed.";
        return DispatchAndContinue(std::move(call));
    }

    std::string ceiling_notice;
    if (calls.size() > kNativeBatchCeiling) {
        ceiling_notice = "\n\n[notice] You emitted more tool calls than the per-turn batch ceiling (" +
                         std::to_string(kNativeBatchCeiling) + "). The last " +
                         std::to_string(calls.size() - kNativeBatchCeiling) +
                         " call(s) were dropped. Re-issue them after reading these results if they are still needed.";
        calls.resize(kNativeBatchCeiling);
    }

    const ToolRouter& router = Router();
    // Judges the tool's spec, not the call: an unregistered name fails, while a refused call to a
    // batch-safe tool passes and has its refusal returned within the batch.
    auto batch_safe = [&router](const ToolInvocation& call) {
        const ToolSpec* spec = router.Find(call.name);
        return spec && spec->batch_safe && spec->safety.read_only && !spec->safety.mutates &&
               !spec->safety.policy_enforced && spec->safety.approval_kind != 2;
    };
    bool bad_json = false;
    bool all_safe = true;
    for (const ToolInvocation& call : calls) {
        // One call with unreadable arguments rules out batching for the whole reply.
        bad_json = bad_json || AgentHasUnsafeNativeArgs(call);
        all_safe = all_safe && batch_safe(call);
    }

    std::string prefix_notice;
    // For a mixed reply the leading batch-safe calls can still run together. Read, grep, write
    // gives k = 2: the first two run and the write is named in the notice. Read, shell gives k =
    // 1, so the list stays whole and the single-call path below takes over.
    if (calls.size() >= 2 && !bad_json && !all_safe && !IsNativeBatchSafeWriteSet(calls)) {
        size_t k = 0;
        while (k < calls.size() && batch_safe(calls[k]))
            ++k;
        if (k >= 2) {
            std::string dropped;
            for (size_t i = k; i < calls.size(); ++i)
                dropped += (i == k ? "" : ", ") + calls[i].name;
            prefix_notice = "\n\n[notice] Vantorell ran the first " + std::to_string(k) +
                            " read-only calls of your reply together. The other " + std::to_string(calls.size() - k) +
                            " call(s) (" + dropped +
                            ") are not batch-safe and were not run; re-issue them after reading these results. "
                            "Independent read-only calls (read, read_range, ls, grep, hash, zip_inspect, ...) may "
                            "still be batched.";
            calls.resize(k);
        }
    }

    // all_safe was computed before the cut and is still false after it, so a non-empty
    // prefix_notice is what shows that the remaining calls are batch-safe.
    if (calls.size() >= 2 && !bad_json && (!prefix_notice.empty() || all_safe || IsNativeBatchSafeWriteSet(calls))) {
        const std::string kept = KeepExecutableToolCallsJson(tool_calls_json, calls);
        if (!kept.empty()) {
            // The stored message is narrowed before anything runs, so the history lists exactly
            // the calls that will get a result.
            history()->SetLastAssistantToolCalls(kept);
            // The queue takes all but the first call and is filled before dispatch, since
            // completion handlers look at it to see whether more calls wait. Moving from the
            // second element on leaves calls.front() intact.
            call_queue_.assign(std::make_move_iterator(calls.begin() + 1), std::make_move_iterator(calls.end()));
            pending_notice_ += ceiling_notice + prefix_notice;
            return DispatchAndContinue(std::move(calls.front()));
        }
    }

    ToolInvocation first = calls.front();
    // The notice depends on why there was no batch: unreadable arguments come first; then, if all
    // calls were batch-safe, the ids must have been unusable, as the batch would have run
    // otherwise; the last text covers dependent or mutating calls.
    if (calls.size() >= 2) {
        const std::string count = std::to_string(calls.size());
        if (bad_json)
            pending_notice_ += "\n\n[notice] One or more native tool calls contained truncated or invalid JSON "
                               "arguments. Vantorell did not persist or execute those unsafe calls. Re-issue any "
                               "remaining calls after reading this result.";
        else if (all_safe)
            pending_notice_ += "\n\n[notice] You emitted " + count +
                               " tool calls in one assistant turn, but this provider did not supply usable tool call "
                               "ids, so Vantorell executed only the first one to keep the native transcript valid. "
                               "Re-issue any remaining tool calls one at a time after reading this result.";
        else
            pending_notice_ += "\n\n[notice] This native response contained " + count +
                               " tool calls, but only independent tools explicitly marked batch-safe may execute "
                               "before you inspect any intermediate result. Vantorell executed only the first call. "
                               "Re-issue any remaining calls after reading this result; do not batch dependent "
                               "mutations or shell/code execution.";
    }
    // Unreadable arguments are not written back to the history. Without an id the refusal does not
    // refer to a stored call.
    if (AgentHasUnsafeNativeArgs(first)) {
        first.call_id.clear();
    } else {
        // Otherwise the stored message is reduced to this one call. If that fails the id is
        // dropped, so that the result does not name a call the history lacks.
        const std::string one = KeepOnlySelectedToolCallJson(tool_calls_json, first.call_id);
        if (!one.empty())
            history()->SetLastAssistantToolCalls(one);
        else
            first.call_id.clear();
    }
    return DispatchAndContinue(std::move(first));
}
