// The fourteen document helper tools: each checks its argument text, rewrites a lane path or a
// project source reference to a full path, echoes the call and hands the input to one fixed
// helper of the window's one-shot Python runner. The helper's result arrives later.
#include <string_view>

#include "app/base/ascii_trim.h"
#include "tools/handlers/handler_helpers.h"
#include "tools/handlers/tool_families.h"
#include "tools/core/tool_icons.h"
#include "tools/core/tool_path_safety.h"

namespace {

using tool_handlers::MakeCommandEcho;

using namespace tool_icons;

constexpr std::string_view kNoRunner = "Python runner not available in this context.";

using StartOne = bool (PythonRunnerInterface::*)(const std::string&, const std::string&, int64_t);

// One row describes a complete tool, because these tools differ only in their texts, their icon
// and the runner method they start. `start` fits methods that take an input text, a folder and a
// time-out; StartHealth has no input text, so python_health cannot be a row.
struct SingleFileTool {
    const char* name;
    const char* empty_message;
    const char* title;
    std::string_view icon;
    StartOne start;
    const char* helper_label;  // "... helper" in the start-failure text
};

const SingleFileTool kSingleFileTools[] = {
    {"csv_inspect", "csv_inspect requires a .csv or .tsv file path in args", "CSV Inspect", kChart,
     &PythonRunnerInterface::StartCsvInspect, "CSV inspect"},
    {"csv_report", "csv_report requires a .csv or .tsv file path in args", "CSV Report", kMemo,
     &PythonRunnerInterface::StartCsvReport, "CSV report"},
    {"csv_to_xlsx", "csv_to_xlsx requires a .csv or .tsv file path in args", "CSV to XLSX", kGreenBook,
     &PythonRunnerInterface::StartCsvToXlsx, "CSV to XLSX"},
    {"xlsx_inspect", "xlsx_inspect requires an .xlsx file path in args", "XLSX Inspect", kChart,
     &PythonRunnerInterface::StartXlsxInspect, "XLSX inspect"},
    {"xlsx_report", "xlsx_report requires an .xlsx file path in args", "XLSX Report", kGreenBook,
     &PythonRunnerInterface::StartXlsxReport, "XLSX report"},
    {"pdf_extract_text", "pdf_extract_text requires a .pdf file path in args", "PDF Extract Text", kPage,
     &PythonRunnerInterface::StartPdfExtractText, "PDF text extraction"},
    {"pdf_inspect_form", "pdf_inspect_form requires a .pdf file path in args", "PDF Inspect Form", kPage,
     &PythonRunnerInterface::StartPdfInspectForm, "PDF form inspector"},
    {"docx_extract_text", "docx_extract_text requires a .docx file path in args", "DOCX Extract Text", kPage,
     &PythonRunnerInterface::StartDocxExtractText, "DOCX text extraction"},
    {"docx_inspect", "docx_inspect requires a .docx file path in args", "DOCX Inspect", kPage,
     &PythonRunnerInterface::StartDocxInspect, "DOCX inspect"},
    {"zip_inspect", "zip_inspect requires a .zip file path in args", "ZIP Inspect", kPackage,
     &PythonRunnerInterface::StartZipInspect, "ZIP inspect"},
    {"zip_extract", "zip_extract requires a .zip file path in args", "ZIP Extract", kOutbox,
     &PythonRunnerInterface::StartZipExtract, "ZIP extract"},
};

// A start method answers only true or false, so the text can name the likely cause but not a
// certain one.
std::string StartFailure(const std::string& helper_label)
{
    return "Could not start " + helper_label + " helper (another Python helper is already running?).";
}

// A lone carriage return counts as a break too, not just a line feed.
bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The common start of a helper's answer: named, echoed, language "json", kind Invalid until the
// runner accepts.
DispatchOutcome Begin(const ToolInvocation& inv, const char* name, const char* title, std::string_view icon,
                      std::string echo)
{
    // Unlike PreFill, this looks up no registered spec: title and icon are exactly what the caller
    // passes. Both error returns in Launch leave the kind set here in place.
    DispatchOutcome o;
    o.kind = DispatchOutcome::kInvalid;
    ToolInvocationResult& r = o.result;
    r.tool_kind = name;
    r.raw_call = inv.raw;
    r.icon = icon;
    r.title = title;
    r.command_echo = std::move(echo);
    r.output_language = "json";
    return o;
}

// Steps shared by every helper once the input is known: no runner, or the runner busy, is an
// error; a started helper answers Async.
DispatchOutcome Launch(DispatchOutcome o, const DispatchDeps& deps, const std::function<bool()>& start,
                       const std::string& failure)
{
    ToolInvocationResult& r = o.result;
    // This test has to come before `start` runs, because the callers' lambdas dereference
    // deps.python without testing it.
    if (!deps.python) {
        r.error = kNoRunner;
        r.chips = {"error"};
        return o;
    }
    // `start` runs inside this call, which is why the lambdas may capture the callers' locals by
    // reference. Keeping it for a later call would leave those references dangling.
    if (!start()) {
        r.error = failure;
        r.chips = {"error"};
        return o;
    }
    o.kind = DispatchOutcome::kAsync;
    return o;
}

// Builds the validator and the handler as closures over one row. They hold the row by reference,
// so it must outlive the returned entry; the static table does.
ToolEntryPoints SingleFileEntry(const SingleFileTool& tool)
{
    ToolValidator validate = [&tool](const std::string& args, std::string& error) {
        if (TrimAsciiView(args).empty()) {
            error = tool.empty_message;
            return false;
        }
        // The untrimmed text is tested, so a trailing break is refused as well: "data.csv"
        // followed by a line feed fails although it names one file. Text made only of breaks has
        // already been answered with the empty message.
        if (HasLineBreak(args)) {
            error = std::string(tool.name) + " accepts one file path only; no multi-line args";
            return false;
        }
        return true;
    };
    ToolHandler handle = [&tool](const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps& deps) {
        const std::string path = tool_handlers::ResolveProjectSourceArgForSinglePathTool(inv.args, ctx);
        DispatchOutcome o = Begin(inv, tool.name, tool.title, tool.icon, MakeCommandEcho(tool.name, path));
        return Launch(
            std::move(o), deps, [&] { return (deps.python->*tool.start)(path, ctx.cwd, ctx.timeout_ms); },
            StartFailure(tool.helper_label));
    };
    // The path list uses the same rewrite as the handler, so the path reported for a call is
    // formed like the one handed to the helper.
    return {tool.name, std::move(validate), std::move(handle),
            tool_handlers::WholeTextPath(tool_handlers::ResolveProjectSourceArgForSinglePathTool)};
}

bool ValPythonHealth(const std::string& args, std::string& error)
{
    // Blank text counts as no arguments; anything else is refused rather than ignored, so the
    // model learns that it had no effect.
    if (TrimAsciiView(args).empty())
        return true;
    error = "python_health does not accept args; it runs the fixed built-in helper only";
    return false;
}

DispatchOutcome DoPythonHealth(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps& deps)
{
    DispatchOutcome o = Begin(inv, "python_health", "Python Health", kSnake, "python_health");
    return Launch(
        std::move(o), deps, [&] { return deps.python->StartHealth(ctx.cwd, ctx.timeout_ms); },
        "Could not start Python helper (another Python helper is already running?).");
}

// Counted in bytes of the trimmed text: 262144 bytes still pass, 262145 are refused.
constexpr size_t kWorkbookSpecLimit = 262144;

bool ValXlsxCreateWorkbook(const std::string& args, std::string& error)
{
    const std::string_view spec = TrimAsciiView(args);
    // The empty test must stay first, since front() on an empty view is undefined. Only the
    // opening brace and the size are judged here; text that starts with a brace but is broken
    // further on passes this check.
    if (spec.empty())
        error = "xlsx_create_workbook requires a JSON workbook spec in args";
    else if (spec.front() != '{')
        error = "xlsx_create_workbook args must be a JSON object workbook spec";
    else if (spec.size() > kWorkbookSpecLimit)
        error = "xlsx_create_workbook JSON spec is too large for the first-phase helper";
    else
        return true;
    return false;
}

DispatchOutcome DoXlsxCreateWorkbook(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps& deps)
{
    // Trimmed as in the validator, so the helper receives the text whose first character and size
    // were checked.
    const std::string spec = TrimAsciiWhitespace(inv.args);
    // The bare name: the specification never appears in the echo.
    DispatchOutcome o = Begin(inv, "xlsx_create_workbook", "Create Workbook", kGreenBook, "xlsx_create_workbook");
    return Launch(
        std::move(o), deps, [&] { return deps.python->StartXlsxCreateWorkbook(spec, ctx.cwd, ctx.timeout_ms); },
        StartFailure("XLSX create workbook"));
}

bool ValPdfFillForm(const std::string& args, std::string& error)
{
    // May be npos, so it is used for slicing only in the branches after the npos test. With
    // "f.pdf", a line feed and a JSON object, lf is 5: the path is bytes 0 to 4 and the object
    // starts at byte 6.
    const size_t lf = args.find('\n');
    if (TrimAsciiView(args).empty())
        error = "pdf_fill_form requires a .pdf file path on the first line of args and a JSON {field: value} object "
                "on the remaining lines";
    else if (lf == std::string::npos)
        error = "pdf_fill_form args must be: path/to/form.pdf on the first line, then a JSON {field: value, ...} "
                "object on the remaining lines";
    else if (TrimAsciiView(std::string_view(args).substr(0, lf)).empty())
        error = "pdf_fill_form requires a .pdf file path on the first line";
    else if (TrimAsciiView(std::string_view(args).substr(lf + 1)).empty())
        error = "pdf_fill_form requires a JSON {field: value, ...} object after the path line";
    else
        return true;
    return false;
}

// Only the path line is rewritten, so the field map reaches the helper byte for byte.
std::string RewriteFormPathLine(const std::string& args, const ToolContext& ctx)
{
    // A lane path is tried before a project source. Either way ReplaceFirstLine swaps only the
    // text before the first break, and a blank first line returns the arguments untouched.
    const std::string first = TrimAsciiWhitespace(tool_handlers::BeforeLineBreak(args));
    if (first.empty())
        return args;
    bool lane = false;
    const std::string lane_path = tool_path_safety::ResolveReadOnlyToolPath(first, ctx.cwd, ctx.project_root, &lane);
    if (lane && !lane_path.empty())
        return tool_handlers::ReplaceFirstLine(args, lane_path);
    const std::string resolved = tool_handlers::ResolveProjectSourceArgForSinglePathTool(first, ctx);
    // The comparison is with the trimmed line, so when no lookup matches, the original text is
    // returned together with any blanks around its path.
    return resolved != first ? tool_handlers::ReplaceFirstLine(args, resolved) : args;
}

std::vector<std::string> PdfFillFormPaths(const std::string& args, const ToolContext& ctx)
{
    // Repeats the handler's rewrite and keeps only the path line, so the field map is never taken
    // for a path.
    return {tool_handlers::BeforeLineBreak(RewriteFormPathLine(args, ctx))};
}

DispatchOutcome DoPdfFillForm(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps& deps)
{
    const std::string payload = RewriteFormPathLine(inv.args, ctx);
    // The echo comes from the first line of the rewritten payload: it shows the resolved form and
    // leaves the field values out.
    DispatchOutcome o = Begin(inv, "pdf_fill_form", "PDF Fill Form", kPage,
                              MakeCommandEcho("pdf_fill_form", tool_approval::FirstLineTrimmedEnd(payload)));
    return Launch(
        std::move(o), deps, [&] { return deps.python->StartPdfFillForm(payload, ctx.cwd, ctx.timeout_ms); },
        StartFailure("PDF form fill"));
}

}  // namespace

namespace tool_handlers {

std::vector<ToolEntryPoints> DocumentToolEntryPoints()
{
    // These three are written out because their arguments are not a single path. Only
    // pdf_fill_form lists a path, as the other two take no file path as their argument.
    std::vector<ToolEntryPoints> all = {{"python_health", ValPythonHealth, DoPythonHealth},
                                        {"xlsx_create_workbook", ValXlsxCreateWorkbook, DoXlsxCreateWorkbook},
                                        {"pdf_fill_form", ValPdfFillForm, DoPdfFillForm, PdfFillFormPaths}};
    // The loop must go by reference. A copied row would end with its turn of the loop while the
    // closures from SingleFileEntry still referred to it.
    for (const SingleFileTool& tool : kSingleFileTools)
        all.push_back(SingleFileEntry(tool));
    return all;
}

}  // namespace tool_handlers
