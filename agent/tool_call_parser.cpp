// Parsing of the text tool-call protocol. Every search runs forward over the reply; the scanning
// loop remembers how far each marker search got, so a reply with many reasoning spans or many
// stray openers is still read in one pass.
#include "agent/tool_call_parser.h"


#include "app/base/ascii_trim.h"
#include "conversation/records/marker_search.h"
#include "app/base/ascii_case.h"
#include "tools/core/tool_registry.h"

namespace tool_call_text {

namespace {

constexpr std::string_view kOpenCanonical = "<tool_call>";       // 11
constexpr std::string_view kOpenGemmaBare = "<|tool_call>call";  // 16 (17 with the colon)
constexpr std::string_view kClose = "</tool_call>";
constexpr std::string_view kCloseGemma = "<tool_call|>";
constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkClose = "</think>";
constexpr std::string_view kNameOpen = "<name>";
constexpr std::string_view kNameClose = "</name>";
constexpr std::string_view kArgsOpen = "<args>";
constexpr std::string_view kArgsClose = "</args>";
constexpr std::string_view kFunction = "<function";
constexpr std::string_view kFunctionClose = "</function>";
constexpr std::string_view kParameter = "<parameter=";
constexpr std::string_view kParameterClose = "</parameter>";

// The opener's length doubles as the tag of its variant: 17 selects the Gemma grammar and its
// second closer, while 11 and the bare 16 both go the canonical way. Functions therefore pass a
// length around, not an enum.
constexpr size_t kGemmaOpenerLength = 17;
constexpr size_t npos = std::string_view::npos;

// Starts with a space so that it can be appended straight after the full stop of an error
// sentence.
std::string FormatSentence()
{
    return " Format must be: " + std::string(kCanonicalForm);
}

std::string MissingArgsCloseError()
{
    return "missing </args> tag." + FormatSentence();
}

// Bytes 9 to 13 and space.
bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

using vt_ascii::Lower;

// Returns `at` unchanged when it already stands at or past `end`. Callers compare the result with
// a position to test that nothing but blanks lies before it.
size_t SkipBlanks(std::string_view text, size_t at, size_t end)
{
    while (at < end && IsBlank(text[at]))
        ++at;
    return at;
}

// Returns `at` itself when no name character stands there, which callers read as "no name". It
// runs to the end of the text, so code with an earlier limit needs its own loop.
size_t NameRunEnd(std::string_view text, size_t at)
{
    while (at < text.size() && IsNameChar(text[at]))
        ++at;
    return at;
}

// `at <= end` is tested first because `end - at` is unsigned and would wrap to a huge length.
// `end` must not exceed the text size, or `substr` could throw.
bool HasAt(std::string_view text, size_t at, size_t end, std::string_view marker)
{
    return at <= end && end - at >= marker.size() && text.substr(at, marker.size()) == marker;
}

// Touches only the verdict: name, args and raw keep what was parsed so far.
void MakeInvalid(ToolInvocation& invocation, std::string error)
{
    invocation.valid = false;
    invocation.error = std::move(error);
}

// The last step of each form that found a name. It settles `valid` and `error` but returns
// nothing, so parsers still report a recognised call when the tool is unknown or its arguments are
// refused.
void ApplyRegistryDecision(ToolInvocation& invocation)
{
    if (!UseRegisteredToolName(GetGlobalRouter(), invocation.name)) {
        MakeInvalid(invocation, "unknown tool: " + invocation.name);
        return;
    }
    std::string error;
    if (ValidateToolArgs(invocation.name, invocation.args, error)) {
        invocation.valid = true;
        invocation.error.clear();
    } else {
        MakeInvalid(invocation, error);
    }
}

// Turns a valid call invalid when its whole trimmed argument is one of the placeholders. " ARGS "
// is refused, while "args" or a longer text that contains "..." passes. Calls already invalid are
// left alone so that their first error survives.
void RejectPlaceholderArgs(ToolInvocation& invocation)
{
    if (!invocation.valid)
        return;
    const std::string_view args = TrimAsciiView(invocation.args);
    if (args == "..." || args == "\xE2\x80\xA6" || args == "ARGS" || args == "<args>") {
        MakeInvalid(invocation, "the <args> value \"" + std::string(args) +
                                    "\" is a placeholder copied from the format example, so nothing was run. Send "
                                    "the real arguments: " +
                                    std::string(kCanonicalForm));
    }
}

// The function form's head: blanks, "<function" and "=" or ">", blanks, a name, blanks and one of
// "</name>", "</function>" or ">". Everything within [start, end).
bool MatchFunctionNameTag(std::string_view text, size_t start, size_t end, std::string& name, size_t& after)
{
    // Traced on "<function=Read>": the '=' stands at 9, the name run is [10, 14), ">" follows, so
    // `name` is "read" and `after` is 15. "<function>read</function>" matches too, since '>' is
    // accepted in place of '='.
    size_t at = SkipBlanks(text, start, end);
    if (!HasAt(text, at, end, kFunction))
        return false;
    at += kFunction.size();
    if (at >= end || (text[at] != '=' && text[at] != '>'))
        return false;
    at = SkipBlanks(text, at + 1, end);
    size_t run_end = at;
    // Bounded by `end` and not by the text size: the scanner passes the whole reply with a segment
    // end in its middle, and a name must not run across it.
    while (run_end < end && IsNameChar(text[run_end]))
        ++run_end;
    if (run_end == at)
        return false;
    name = Lower(text.substr(at, run_end - at));
    at = SkipBlanks(text, run_end, end);
    for (std::string_view tag : {kNameClose, kFunctionClose, std::string_view(">")}) {
        if (HasAt(text, at, end, tag)) {
            // `after` is written only on a match, but `name` may already be set when no terminator
            // follows, so callers must look at the result first.
            after = at + tag.size();
            return true;
        }
    }
    return false;
}

// The rest of the function form after its head: optional arguments, optional "</function>".
bool ParseFunctionForm(std::string_view inner, ToolInvocation& invocation)
{
    // Name and arguments are gathered in locals and moved out only once all of `inner` is
    // accounted for. A false return leaves `invocation` as it was, and ParseInnerBlock then writes
    // its own error.
    std::string name;
    size_t at = 0;
    if (!MatchFunctionNameTag(inner, 0, inner.size(), name, at))
        return false;
    std::string args;
    at = SkipBlanks(inner, at, inner.size());
    if (HasAt(inner, at, inner.size(), kArgsOpen)) {
        const size_t close = inner.find(kArgsClose, at + kArgsOpen.size());
        if (close == npos)
            return false;
        args = TrimAsciiWhitespace(inner.substr(at + kArgsOpen.size(), close - at - kArgsOpen.size()));
        at = close + kArgsClose.size();
    } else if (HasAt(inner, at, inner.size(), kParameter)) {
        const size_t gt = inner.find('>', at + kParameter.size());
        if (gt == npos)
            return false;
        const size_t close = inner.find(kParameterClose, gt + 1);
        if (close == npos)
            return false;
        args = TrimAsciiWhitespace(inner.substr(gt + 1, close - gt - 1));
        at = close + kParameterClose.size();
        // The arguments are one string, so a second parameter has nowhere to go. The form is
        // refused and the caller answers with the expected format.
        if (inner.find("<parameter", at) != npos)
            return false;
    }
    at = SkipBlanks(inner, at, inner.size());
    if (HasAt(inner, at, inner.size(), kFunctionClose))
        at = SkipBlanks(inner, at + kFunctionClose.size(), inner.size());
    // Leftover text means the block was not purely this form, so it is refused and not run with
    // part of its content ignored.
    if (at != inner.size())
        return false;
    invocation.name = std::move(name);
    invocation.args = std::move(args);
    ApplyRegistryDecision(invocation);
    return true;
}

// The canonical form (name and argument elements) and the function form.
bool ParseInnerBlock(std::string_view inner, std::string_view raw_block, ToolInvocation& invocation)
{
    // Set before any check so that a failed parse also carries the block's text.
    invocation.raw = std::string(raw_block);
    const size_t name_open = inner.find(kNameOpen);
    // The npos test must come before the addition: npos + 6 wraps to 5, and the search would
    // quietly start there.
    const size_t name_close = name_open == npos ? npos : inner.find(kNameClose, name_open + kNameOpen.size());
    // Searched from the start of the block and not from the name, so the two elements may come in
    // either order. The first "</args>" after the opening tag ends the arguments.
    const size_t args_open = inner.find(kArgsOpen);
    const size_t args_close = args_open == npos ? npos : inner.find(kArgsClose, args_open + kArgsOpen.size());

    if (name_open != npos && name_close != npos) {
        // An opened but unclosed argument element is an error even though the name is complete;
        // going on would run the tool with its arguments missing.
        if (args_open != npos && args_close == npos) {
            MakeInvalid(invocation, MissingArgsCloseError());
            return false;
        }
        const size_t name_begin = name_open + kNameOpen.size();
        invocation.name = Lower(TrimAsciiView(inner.substr(name_begin, name_close - name_begin)));
        // Covers "<name></name>" and a name of blanks alone, which trims to nothing. The false
        // result makes ProcessBlock record a malformed block instead of a call.
        if (invocation.name.empty()) {
            MakeInvalid(invocation, "empty <name>...</name> tag. Tool name is required.");
            return false;
        }
        // A block without an argument element is a call with empty arguments; whether the tool
        // accepts that is left to the registry check.
        invocation.args.clear();
        if (args_open != npos) {
            const size_t args_begin = args_open + kArgsOpen.size();
            invocation.args = TrimAsciiWhitespace(inner.substr(args_begin, args_close - args_begin));
        }
        ApplyRegistryDecision(invocation);
        return true;
    }
    // Tried only when there is no "<name>" at all. A "<name>" that lacks its closing tag falls
    // through to the errors below.
    if (name_open == npos && ParseFunctionForm(inner, invocation))
        return true;

    const size_t function = inner.find(kFunction);
    if (function != npos) {
        std::string_view quoted = inner.substr(function);
        // Quotes the first line of the wrong tag, 60 bytes at most. Without a line feed `find`
        // gives npos, the minimum is 60, and `substr` clamps that to what is there.
        quoted = quoted.substr(0, std::min(quoted.find('\n'), size_t{60}));
        MakeInvalid(invocation, "missing <name>...</name> tag: you wrote \"" + std::string(quoted) +
                                    "\", but the tool name goes in <name>...</name>, not <function>, and arguments "
                                    "go in <args>...</args>, not <parameter>." +
                                    FormatSentence());
    } else {
        MakeInvalid(invocation, "missing <name>...</name> tag." + FormatSentence());
    }
    return false;
}

// Parses NAME{ARGS}. On "read{notes.txt}" the name ends at the brace at 4, the last '}' is at 14,
// and the body is the 9 bytes between them. The caller must set `raw`, since this function does
// not.
bool ParseGemmaForm(std::string_view inner, ToolInvocation& invocation)
{
    size_t at = 0;
    while (at < inner.size() && IsAsciiWhitespace(inner[at]))
        ++at;
    size_t name_end = at;
    // The name ends at whitespace or '{' and is not limited to name characters, so an odd name
    // reaches the registry whole and appears in the "unknown tool" error.
    while (name_end < inner.size() && !IsAsciiWhitespace(inner[name_end]) && inner[name_end] != '{')
        ++name_end;
    invocation.name = Lower(TrimAsciiView(inner.substr(at, name_end - at)));
    if (invocation.name.empty()) {
        MakeInvalid(invocation,
                    "gemma-native tool call had no name between <|tool_call>call: and the first '{' or '<tool_call|>'");
        return false;
    }
    const size_t brace = inner.find('{', name_end);
    // No brace means a call without arguments, not an error.
    if (brace == npos) {
        invocation.args.clear();
        ApplyRegistryDecision(invocation);
        return true;
    }
    // The last '}' is taken so that braces inside the arguments survive: read{{"a":1}} yields
    // {"a":1}. The comparison below also refuses a '}' that stands before the '{'.
    const size_t last = inner.rfind('}');
    if (last == npos || last <= brace) {
        MakeInvalid(invocation, "gemma-native tool call had '{' with no matching '}' before <tool_call|>");
        return false;
    }
    const std::string_view body = TrimAsciiView(inner.substr(brace + 1, last - brace - 1));
    // 13 is the length of "<args>" plus "</args>", so the subtraction cannot wrap.
    // "<args>x</args>" has 14 bytes and leaves the one byte "x".
    if (body.size() >= 13 && body.starts_with(kArgsOpen) && body.ends_with(kArgsClose)) {
        invocation.args = TrimAsciiWhitespace(body.substr(kArgsOpen.size(), body.size() - 13));
    } else if (body.size() >= 5 && Lower(body.substr(0, 4)) == "args" && body[4] == ':') {
        // Drops an "args:" label in any letter case: "Args: notes.txt" becomes "notes.txt". The
        // size test above guarantees that the byte at 4 exists.
        invocation.args = TrimAsciiWhitespace(body.substr(5));
    } else {
        invocation.args = std::string(body);
    }
    ApplyRegistryDecision(invocation);
    return true;
}

// Picks among three shapes, in this order: name and argument elements, a bare name followed by an
// argument element, and the brace form. Each path sets `raw`.
bool ParseGemmaVariants(std::string_view inner, std::string_view raw_block, ToolInvocation& invocation)
{
    const std::string_view t = TrimAsciiView(inner);
    if (t.find(kNameOpen) != npos)
        return ParseInnerBlock(t, raw_block, invocation);

    // Mixed form: NAME <args>ARGS</args>
    const size_t args_open = t.find(kArgsOpen);
    if (args_open != npos) {
        const size_t run_end = NameRunEnd(t, 0);
        // The argument element must directly follow the name, with blanks at most between. "read
        // <args>a</args>" has its run end at 4 and the tag at 5, so it matches;
        // "read{<args>a</args>}" does not and goes to the brace form.
        if (run_end > 0 && SkipBlanks(t, run_end, args_open) == args_open) {
            invocation.raw = std::string(raw_block);
            invocation.name = Lower(t.substr(0, run_end));
            const size_t args_close = t.find(kArgsClose);
            if (args_close == npos || args_close < args_open + kArgsOpen.size()) {
                MakeInvalid(invocation, MissingArgsCloseError());
                return false;
            }
            const size_t begin = args_open + kArgsOpen.size();
            invocation.args = TrimAsciiWhitespace(t.substr(begin, args_close - begin));
            ApplyRegistryDecision(invocation);
            return true;
        }
    }
    invocation.raw = std::string(raw_block);
    return ParseGemmaForm(inner, invocation);
}

// The two wordings differ because the accepted closers do; they must stay in step with
// ReplyScanner::Closer.
std::string MissingCloseReason(size_t opener_length)
{
    if (opener_length == kGemmaOpenerLength)
        return "unterminated tool call: the block must end with </tool_call> or <tool_call|>; no other tag is a "
               "valid closer." +
               FormatSentence();
    return "unterminated tool call: the block must end with </tool_call>; a stray closing tag such as </name> or "
           "</args> is not a valid closer." +
           FormatSentence();
}

// Rescue A: a brace body with a complete argument element after the Gemma opener.
bool RescueBraceBody(std::string_view body, std::string_view tail, ToolInvocation& invocation)
{
    const std::string_view t = TrimAsciiView(body);
    // The closing brace and the complete argument element together show that the arguments were
    // written to their end and that only the block's closer is absent.
    if (!t.ends_with('}'))
        return false;
    const size_t args_open = t.find(kArgsOpen);
    if (args_open == npos)
        return false;
    const size_t args_close = t.find(kArgsClose);
    if (args_close == npos || args_close < args_open + kArgsOpen.size())
        return false;
    const size_t last = t.rfind('}');
    const size_t after = args_close + kArgsClose.size();
    // Only blanks may stand between "</args>" and the final brace. In
    // "read{<args>notes.txt</args>}" the element ends at 27 and the brace is at 27, so the body is
    // accepted.
    if (last < after || SkipBlanks(t, after, last) != last)
        return false;
    return ParseInnerByVariant(kGemmaOpenerLength, body, tail, invocation);
}

// Shared ending of rescues B, C and D. `raw` becomes everything from the opener to the end of the
// reply. The registry may still mark the call invalid, yet the rescue counts as successful.
void AcceptRescued(ToolInvocation& invocation, std::string_view tail, std::string_view name, std::string_view args)
{
    invocation.raw = std::string(tail);
    invocation.name = Lower(name);
    invocation.args = TrimAsciiWhitespace(args);
    ApplyRegistryDecision(invocation);
}

// Rescue B: NAME, then "<name>", "<path>" or "<args>", then text closed by a final "</args>".
bool RescueNameThenTag(std::string_view body, std::string_view tail, ToolInvocation& invocation)
{
    const std::string_view t = TrimAsciiView(body);
    const size_t run_end = NameRunEnd(t, 0);
    if (run_end == 0)
        return false;
    const size_t at = SkipBlanks(t, run_end, t.size());
    // The text after the tag is taken as the arguments whichever tag it was: "read
    // <path>notes.txt</args>" gives the name "read" and the arguments "notes.txt".
    for (std::string_view tag : {kNameOpen, std::string_view("<path>"), kArgsOpen}) {
        if (!HasAt(t, at, t.size(), tag))
            continue;
        const size_t content = at + tag.size();
        const size_t close = t.find(kArgsClose);
        if (close == npos || close < content)
            return false;
        // The first "</args>" must also be the last thing in the body. Text after it, even a
        // second "</args>", makes this rescue decline.
        if (SkipBlanks(t, close + kArgsClose.size(), t.size()) != t.size())
            return false;
        AcceptRescued(invocation, tail, t.substr(0, run_end), t.substr(content, close - content));
        return true;
    }
    return false;
}

// Rescue C: NAME</args> with nothing after it, or with arguments that end in "</args>".
bool RescueNameThenArgsClose(std::string_view body, std::string_view tail, ToolInvocation& invocation)
{
    const std::string_view t = TrimAsciiView(body);
    const size_t close = t.find(kArgsClose);
    if (close == npos)
        return false;
    const std::string_view name = TrimAsciiView(t.substr(0, close));
    // All of the text before "</args>" must be name characters, so prose that happens to hold the
    // tag is not taken for a tool name.
    if (name.empty() || NameRunEnd(name, 0) != name.size())
        return false;
    const std::string_view after = TrimAsciiView(t.substr(close + kArgsClose.size()));
    if (after.empty()) {
        AcceptRescued(invocation, tail, name, {});
        return true;
    }
    if (!after.ends_with(kArgsClose))
        return false;
    // "read</args>notes.txt</args>" ends here: the first closer separates name and arguments, and
    // the last one is cut off.
    AcceptRescued(invocation, tail, name, after.substr(0, after.size() - kArgsClose.size()));
    return true;
}

// Rescue D: NAME on the first line, the arguments on the next lines, closed by "</args>".
bool RescueNameLine(std::string_view body, std::string_view tail, ToolInvocation& invocation)
{
    const size_t lf = body.find('\n');
    if (lf == npos)
        return false;
    // The body is not trimmed first, so a body that begins with a line feed has an empty first
    // line and is declined.
    const std::string_view name = TrimAsciiView(body.substr(0, lf));
    if (name.empty() || NameRunEnd(name, 0) != name.size())
        return false;
    const size_t close = body.find(kArgsClose);
    // A closer on the name's own line is refused, which also keeps the length `close - lf - 1`
    // below from wrapping.
    if (close == npos || close <= lf)
        return false;
    if (SkipBlanks(body, close + kArgsClose.size(), body.size()) != body.size())
        return false;
    AcceptRescued(invocation, tail, name, body.substr(lf + 1, close - lf - 1));
    return true;
}

// Rescue E: complete name (and argument) elements followed by at most four stray closing tags.
bool TryRecoverTerminalXmlBodyWithStrayCloser(std::string_view body, std::string_view tail, ToolInvocation& invocation)
{
    const size_t name_open = body.find(kNameOpen);
    if (name_open == npos)
        return false;
    const size_t name_close = body.find(kNameClose, name_open + kNameOpen.size());
    if (name_close == npos)
        return false;
    size_t after = name_close + kNameClose.size();
    const size_t args_open = body.find(kArgsOpen);
    if (args_open != npos) {
        const size_t args_close = body.find(kArgsClose, args_open + kArgsOpen.size());
        if (args_close == npos)
            return false;
        // The elements may come in either order, so the stray tags are looked for after whichever
        // ends later.
        after = std::max(after, args_close + kArgsClose.size());
    }
    int stray = 0;
    size_t at = SkipBlanks(body, after, body.size());
    // Accepts nothing but closing tags and blanks to the end of the body. "</name></tool" passes
    // as two stray tags: the last one may lack its '>' if the reply stops there.
    while (at < body.size()) {
        if (!HasAt(body, at, body.size(), "</"))
            return false;
        size_t run = at + 2;
        while (run < body.size() && (IsNameChar(body[run]) || body[run] == '|'))
            ++run;
        // A bare "</" with no tag name is refused.
        if (run == at + 2)
            return false;
        if (++stray > 4)
            return false;
        if (run < body.size()) {
            if (body[run] != '>')
                return false;
            ++run;
        }
        at = SkipBlanks(body, run, body.size());
    }
    // Reparses the body from its start; the stray tags were only checked, not removed. If this
    // returns false, as for an empty name, ProcessBlock reports the missing closer and not the
    // error set here.
    return ParseInnerBlock(body, tail, invocation);
}

// Every marker the scanner looks for starts with '<': the searches start at the first '<' after
// where the scan began, found once for all of them, so prose without tags (or with one block at
// its end) is read once, not once per marker.
class ReplyScanner {
public:
    explicit ReplyScanner(std::string_view text) : text_(text) {}
    // The first '<' of the text is known (npos: there is none).
    ReplyScanner(std::string_view text, size_t first_tag) : text_(text), tag_from_(0), tag_(first_tag) {}

    // Searches for one marker but starts no earlier than the first known '<'. In "abc <tool_call>"
    // the first call finds the '<' at 4, and the other markers then start at 4 too. Use it instead
    // of calling a search directly, or the plain prefix is read again for each marker.
    size_t Find(vt_text::MarkerSearch& search, size_t from)
    {
        // The remembered '<' holds for any later start, because the maximum below picks `from`
        // once it has passed `tag_`. Only an earlier start needs a new lookup.
        if (from < tag_from_) {
            tag_from_ = from;
            tag_ = text_.find('<', from);
        }
        return tag_ == npos ? npos : search.Find(text_, std::max(from, tag_));
    }

    // `position` and `length` are written only when the result is true.
    bool FirstOpener(size_t from, size_t& position, size_t& length)
    {
        if (from > text_.size())
            return false;
        const size_t canonical = Find(open_canonical_, from);
        const size_t gemma = Find(open_gemma_, from);
        if (canonical == npos && gemma == npos)
            return false;
        // The two openers differ in their second byte, so they cannot stand at the same position
        // and no tie needs settling.
        if (gemma == npos || (canonical != npos && canonical < gemma)) {
            position = canonical;
            length = kOpenCanonical.size();
        } else {
            position = gemma;
            const size_t colon = gemma + kOpenGemmaBare.size();
            // The colon decides the variant: with it the length is 17, without it 16, and the
            // block is then parsed and closed like a canonical one.
            length = colon < text_.size() && text_[colon] == ':' ? kGemmaOpenerLength : kOpenGemmaBare.size();
        }
        return true;
    }

    // Finds the nearer of the permitted closers. For openers other than the 17-byte one
    // "<tool_call|>" is ordinary body text, so it is not even searched for.
    bool Closer(size_t from, size_t opener_length, size_t& position, std::string_view& closer)
    {
        const size_t plain = Find(close_, from);
        const size_t gemma = opener_length == kGemmaOpenerLength ? Find(close_gemma_, from) : npos;
        if (plain == npos && gemma == npos)
            return false;
        if (gemma != npos && (plain == npos || gemma < plain)) {
            position = gemma;
            closer = kCloseGemma;
        } else {
            position = plain;
            closer = kClose;
        }
        return true;
    }

    // Tells a call whose body contains "</think>" from an opener merely mentioned in reasoning.
    // The 17-byte opener counts as a call by itself; the others need a function head at the start
    // or a complete name element inside the segment.
    bool SegmentStartedRealCall(size_t start, size_t end, size_t opener_length)
    {
        if (opener_length == kGemmaOpenerLength)
            return true;
        std::string name;
        size_t after = 0;
        if (MatchFunctionNameTag(text_, start, end, name, after))
            return true;
        // Both tags must lie inside the segment. The searches stop at its end: searching on would
        // make a stream fed in large pieces rescan all it holds after each leaked opener. (A
        // position remembered from a longer search may still lie past the end.)
        const std::string_view segment = text_.substr(0, end);
        const size_t name_open = name_open_.Find(segment, start);
        if (name_open == npos || name_open >= end)
            return false;
        const size_t name_close = name_close_.Find(segment, name_open + kNameOpen.size());
        return name_close != npos && name_close + kNameClose.size() <= end;
    }

    // Public because ParseWithScanner, outside the class, hands these two to Find.
    vt_text::MarkerSearch think_open{kThinkOpen};
    vt_text::MarkerSearch think_close{kThinkClose};

private:
    // A view, not a copy: the reply must outlive the scanner and stay unchanged, since the
    // remembered positions refer to it.
    std::string_view text_;
    // No '<' stands in [tag_from_, tag_).
    size_t tag_from_ = npos;
    // With both fields at npos the first Find sees `from < tag_from_` and looks up the '<' then.
    size_t tag_ = npos;
    // Each marker has its own search because each one gets to a different place in the text.
    vt_text::MarkerSearch open_canonical_{kOpenCanonical};
    vt_text::MarkerSearch open_gemma_{kOpenGemmaBare};
    vt_text::MarkerSearch close_{kClose};
    vt_text::MarkerSearch close_gemma_{kCloseGemma};
    vt_text::MarkerSearch name_open_{kNameOpen};
    vt_text::MarkerSearch name_close_{kNameClose};
};

void AddMalformed(ParsedAssistantResponse& out, std::string_view block, std::string reason)
{
    out.malformed.push_back({MakeRawPreview(block), std::move(reason)});
}

// The reply without [begin, end), into `out.text` when asked for.
void CutText(std::string_view reply, size_t begin, size_t end, bool copy_text, ParsedAssistantResponse& out)
{
    // The range is recorded even when no text is copied, since it is then the caller's means of
    // leaving out the block.
    out.cut_begin = begin;
    out.cut_end = end;
    if (!copy_text)
        return;
    out.text.reserve(reply.size() - (end - begin));
    out.text.append(reply.substr(0, begin));
    out.text.append(reply.substr(end));
}

// Handles the one block of a reply and leaves exactly one outcome: a call or a malformed entry.
// With a closer the body is parsed; without one everything to the end of the reply is the block
// and the rescues are tried. A call set here may still be invalid, for instance for an unknown
// tool.
void ProcessBlock(std::string_view reply, ReplyScanner& scanner, size_t opener, size_t opener_length, bool copy_text,
                  ParsedAssistantResponse& out)
{
    const size_t body_start = opener + opener_length;
    size_t close = 0;
    std::string_view closer;
    if (scanner.Closer(body_start, opener_length, close, closer)) {
        const size_t end = close + closer.size();
        const std::string_view raw = reply.substr(opener, end - opener);
        // The limit counts opener and closer as well; a block of exactly 65536 bytes is still
        // parsed.
        if (raw.size() > kBlockLimit) {
            AddMalformed(out, raw, OverLimitReason());
        } else {
            ToolInvocation invocation;
            if (ParseInnerByVariant(opener_length, reply.substr(body_start, close - body_start), raw, invocation)) {
                out.invocation = std::move(invocation);
                out.has_call = true;
            } else {
                AddMalformed(out, raw, invocation.error.empty() ? "parse failure" : invocation.error);
            }
        }
        CutText(reply, opener, end, copy_text, out);
        return;
    }

    const std::string_view tail = reply.substr(opener);
    const std::string_view body = tail.substr(opener_length);
    // The cut is made before the outcome is known, so an unfinished block is left out of the text
    // whether or not a rescue succeeds.
    CutText(reply, opener, reply.size(), copy_text, out);
    if (tail.size() > kBlockLimit) {
        AddMalformed(out, tail, UnterminatedOverLimitReason());
        return;
    }
    ToolInvocation invocation;
    bool rescued = false;
    if (opener_length == kGemmaOpenerLength) {
        rescued = RescueBraceBody(body, tail, invocation);
        // Tried in order after rescue A, and the first that accepts wins.
        for (auto rescue : {RescueNameThenTag, RescueNameThenArgsClose, RescueNameLine}) {
            if (rescued)
                break;
            // Rescue A can fail after its parser has already written a name or an error, so each
            // later attempt starts from an empty record.
            invocation = {};
            rescued = rescue(body, tail, invocation);
        }
    } else {
        rescued = TryRecoverTerminalXmlBodyWithStrayCloser(body, tail, invocation);
    }
    if (!rescued) {
        AddMalformed(out, tail, MissingCloseReason(opener_length));
        return;
    }
    // Rescues B to E do not pass through ParseInnerByVariant, which makes this check for the
    // others. Repeating it after rescue A changes nothing.
    RejectPlaceholderArgs(invocation);
    out.invocation = std::move(invocation);
    out.has_call = true;
}

}  // namespace

std::string OverLimitReason()
{
    return "tool call block exceeded " + std::to_string(kBlockLimit) + " byte limit";
}

std::string UnterminatedOverLimitReason()
{
    return "unterminated tool call exceeded " + std::to_string(kBlockLimit) + " bytes before a valid closer was found";
}

bool FindFirstOpenMarkerRaw(std::string_view text, size_t start, size_t& position, size_t& length)
{
    // A new scanner per call, so nothing is remembered between calls. Code that steps through one
    // text should hold a ReplyScanner instead.
    ReplyScanner scanner(text);
    return scanner.FirstOpener(start, position, length);
}

bool FindCloseMarker(std::string_view text, size_t start, size_t opener_length, size_t& position,
                     std::string_view& closer)
{
    ReplyScanner scanner(text);
    return scanner.Closer(start, opener_length, position, closer);
}

bool SegmentStartedRealCall(std::string_view text, size_t start, size_t end, size_t opener_length)
{
    ReplyScanner scanner(text);
    return scanner.SegmentStartedRealCall(start, end, opener_length);
}

bool ParseInnerByVariant(size_t opener_length, std::string_view inner, std::string_view raw_block,
                         ToolInvocation& invocation)
{
    const bool recognised = opener_length == kGemmaOpenerLength ? ParseGemmaVariants(inner, raw_block, invocation)
                                                                : ParseInnerBlock(inner, raw_block, invocation);
    // May turn `valid` false but leaves the result alone: a placeholder call is still a recognised
    // call, with an error to report.
    RejectPlaceholderArgs(invocation);
    return recognised;
}

std::string MakeRawPreview(std::string_view text)
{
    constexpr size_t kWhole = 1200;
    constexpr size_t kSide = 600;
    if (text.size() <= kWhole)
        return std::string(text);
    // UTF-8 continuation bytes have the form 10xxxxxx; a cut in front of one would split a
    // character.
    auto continuation = [&](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    // Both cuts move away from their side's text, so the omitted part can only grow. For 2000
    // ASCII bytes the head ends at 600, the tail starts at 1400 and 800 bytes are reported. If
    // bytes 598 to 600 form one character, the head ends at 598.
    size_t head = kSide;
    while (head > 0 && continuation(head))
        --head;
    size_t tail = text.size() - kSide;
    while (tail < text.size() && continuation(tail))
        ++tail;
    std::string out(text.substr(0, head));
    out += "\n...[" + std::to_string(tail - head) + " bytes omitted from this diagnostic preview]...\n";
    out.append(text.substr(tail));
    return out;
}

}  // namespace tool_call_text

namespace {

// Walks from marker to marker until a block outside reasoning is found, processes that block and
// stops. The scanner must have been built over this same reply.
ParsedAssistantResponse ParseWithScanner(const std::string& reply_text, bool copy_text,
                                         tool_call_text::ReplyScanner& scanner)
{
    using namespace tool_call_text;
    const std::string_view reply = reply_text;
    constexpr size_t npos = std::string_view::npos;
    ParsedAssistantResponse out;
    size_t at = 0;
    while (at <= reply.size()) {
        size_t opener = npos;
        size_t opener_length = 0;
        if (!scanner.FirstOpener(at, opener, opener_length))
            opener = npos;
        const size_t think_open = scanner.Find(scanner.think_open, at);
        const size_t think_close = scanner.Find(scanner.think_close, at);
        // An absent marker is npos, the largest value, so the minimum is the nearest marker
        // present.
        const size_t first = std::min({opener, think_open, think_close});
        if (first == npos)
            break;
        // The 7 and 8 added here and below are the lengths of "<think>" and "</think>".
        if (first == think_open) {
            const size_t close = scanner.Find(scanner.think_close, think_open + 7);
            if (close == npos)
                break;  // an unfinished reasoning span hides the rest of the reply
            at = close + 8;
            continue;
        }
        // A "</think>" without its opening tag is stepped over; the text after it counts as
        // outside reasoning.
        if (first == think_close) {
            at = think_close + 8;
            continue;
        }
        const size_t body_start = opener + opener_length;
        const size_t reasoning_end = scanner.Find(scanner.think_close, body_start);
        // With no "</think>" after the opener there is no doubt that the block stands outside
        // reasoning.
        if (reasoning_end == npos) {
            ProcessBlock(reply, scanner, opener, opener_length, copy_text, out);
            return out;
        }
        size_t close = 0;
        std::string_view closer;
        if (scanner.Closer(body_start, opener_length, close, closer) && close <= reasoning_end) {
            // The block is complete, but a "</think>" follows. If a "<think>" opens between them,
            // that tag closes a new span and the block is real. Otherwise, as in
            // "<tool_call>...</tool_call> hmm</think>", the block was part of the reasoning and is
            // skipped.
            const size_t later_think = scanner.Find(scanner.think_open, close + closer.size());
            if (later_think != npos && later_think <= reasoning_end) {
                ProcessBlock(reply, scanner, opener, opener_length, copy_text, out);
                return out;
            }
        } else if (scanner.SegmentStartedRealCall(body_start, reasoning_end, opener_length)) {
            // The "</think>" comes before any closer, yet a call had begun, so the tag is taken as
            // part of the block's content.
            ProcessBlock(reply, scanner, opener, opener_length, copy_text, out);
            return out;
        }
        at = reasoning_end + 8;
    }
    out.text_is_reply = true;
    // An empty range at the end, so a caller that applies the cut without checking `text_is_reply`
    // removes nothing.
    out.cut_begin = out.cut_end = reply.size();
    if (copy_text)
        out.text = reply_text;
    return out;
}

}  // namespace

ParsedAssistantResponse ParseAssistantResponse(const std::string& reply, bool copy_text)
{
    tool_call_text::ReplyScanner scanner(reply);
    return ParseWithScanner(reply, copy_text, scanner);
}

ParsedAssistantResponse ParseAssistantResponse(const std::string& reply, bool copy_text, size_t first_tag)
{
    // `first_tag` must be exact. The scanner does not look again, so a value past the real first
    // '<' would hide the markers before it.
    tool_call_text::ReplyScanner scanner(reply, first_tag);
    return ParseWithScanner(reply, copy_text, scanner);
}

bool ContainsToolCallOpenMarker(std::string_view text)
{
    constexpr size_t npos = std::string_view::npos;
    // Ignores reasoning and closers, so true does not mean that the reply holds a call. The second
    // marker also covers the form with the colon.
    return text.find("<tool_call>") != npos || text.find("<|tool_call>call") != npos;
}

std::string MakeToolCallDiagnosticPreview(std::string_view text)
{
    return tool_call_text::MakeRawPreview(text);
}
