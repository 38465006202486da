// The built-in tool table: names, descriptions and parameter schemas as models read them,
// safety metadata, and card titles and icons. Validators and handlers come from the tool
// families (InstallToolEntryPoints).
#include "tools/core/tool_catalog.h"

#include <string_view>

#include "tools/core/tool_titles.h"

namespace {

using Flags = ToolSafetyProfile;

// Read-only tools that read local paths (absolute ones outside the working directory too).
const Flags kReadsFiles{.read_only = true, .reads_outside_cwd = true};
// Designated initializers have to follow the order in which ToolSafetyProfile declares its
// members, and a member not named keeps its default. A flag added to one of these profiles must
// therefore go in its declared place, not simply at the end.
const Flags kReadsFilesOnWorker{.read_only = true, .reads_outside_cwd = true, .uses_generic_worker = true};
// Shared by grep and the inspect tools that take a file. It differs from the worker profile above
// in one flag, the executor, so moving a tool between the two leaves its read permissions as they
// were.
const Flags kInspectHelper{.read_only = true, .reads_outside_cwd = true, .uses_async_executor = true};
// For helpers that read a file from wherever the user keeps it and write a result of their own.
// write_root_scoped stays unset because the path argument names the input; the output goes to a
// conversation folder tied to the tool, such as Documents or Spreadsheets.
const Flags kArtifactHelper{
    .approval_kind = 1, .mutates = true, .reads_outside_cwd = true, .uses_async_executor = true};
// For tools whose argument names the place to be written. write_root_scoped marks that this path
// is confined to the working directory or the attached project's root, which the schemas of these
// tools also tell the model.
const Flags kScopedWrite{.approval_kind = 1, .mutates = true, .write_root_scoped = true, .uses_generic_worker = true};

// Appends one entry and fills only what the table knows: name, texts, schema and safety. Icon and
// display title are set later by BuildBuiltinSpecs, and batch_safe is left at its default. The
// views may point into a temporary string from ArgsSchema that dies at the end of the calling
// statement, so the spec must hold its own copy of the text.
void Add(std::vector<ToolSpec>& list, std::string_view name, std::string_view description, std::string_view schema,
         const Flags& f, std::string_view note)
{
    ToolSpec spec;
    spec.name = name;
    spec.description = description;
    spec.parameters_schema = schema;
    spec.safety = f;
    // The note goes in after the whole profile has been assigned; the other way round, the
    // assignment would overwrite it. It is written to the spec's own profile, so a shared constant
    // such as kInspectHelper can serve many tools with different notes.
    spec.safety.safety_note = note;
    // spec is not used after this line, so its strings can be moved into the list.
    list.push_back(std::move(spec));
}

// Registers a tool like Add and then marks it batch safe. Each tool registered this way has
// read_only set, but the reverse does not hold: shell, wait, open and web_fetch_url are read-only
// and still go through plain Add. Choosing this function is thus a separate decision from choosing
// the profile.
void AddBatchSafe(std::vector<ToolSpec>& list, std::string_view name, std::string_view description,
                  std::string_view schema, const Flags& f, std::string_view note)
{
    // The entry has to be in the list before the next line, which reaches it through back().
    Add(list, name, description, schema, f, note);
    // Add appends exactly one entry, so back() is the tool just registered. Anything appended
    // between the two lines would receive the flag in its place.
    list.back().batch_safe = true;
}

// One argument text parameter.
std::string ArgsSchema(std::string_view description)
{
    // The description is spliced into the JSON as it stands, with no escaping. A caller that wants
    // a quotation mark must write \\\" in the C++ literal, which leaves \" in the string and so a
    // valid JSON escape; a bare quotation mark would end the description early and break the whole
    // schema. The single args member is always required, so tools that take nothing use
    // kNoParameters instead.
    return std::string(R"({"type":"object","properties":{"args":{"type":"string","description":")") +
           std::string(description) + R"("}},"required":["args"]})";
}

// An object with no properties and no required list, so an empty argument object satisfies it. It
// is still a full schema, which lets tools without arguments pass through Add like the others.
constexpr std::string_view kNoParameters = R"({"type":"object","properties":{}})";

// Registers the tools that read or list local files through dedicated parameters rather than one
// args string. All of them share one profile and are batch safe; a tool added here that writes
// anything would need another profile and plain Add.
void AddFileReadingTools(std::vector<ToolSpec>& list)
{
    // The path description explains the resolution rules in full because other entries refer back
    // to it with "resolves like read". A change to how read resolves paths has to be reflected
    // here, or the texts of read_head, hash, copy and view_image mislead the model as well.
    AddBatchSafe(
        list, "read",
        "Read a text or code file into the conversation. Native args use {path}; legacy/XML args may still be just "
        "the path string.",
        R"({"type":"object","properties":{"path":{"type":"string","description":"The file to read. Project-relative paths (PROJECT.md, src/main.cpp, Workflows/..., Outputs/...) resolve to the attached project's root; conversation-lane paths (Extracted/..., Scripts/..., Documents/..., PDFs/..., Word/..., ToolOutputs/..., Web Pages/..., Spreadsheets/...) resolve beside Workspace; absolute local paths outside it are allowed when readable."}},"required":["path"]})",
        kReadsFilesOnWorker, "Reads one file; never changes anything.");
    // lines is optional and falls back to 40. The upper limit of 500 stands only in the
    // description, not as a maximum keyword, so the schema alone does not reject 501; that check
    // has to happen when the arguments are validated.
    AddBatchSafe(
        list, "read_head",
        "Preview the first N lines of a text/code file without reading the whole file. Prefer this before editing or "
        "inspecting large source files.",
        R"({"type":"object","properties":{"path":{"type":"string","description":"The file; resolves like read."},"lines":{"type":"integer","description":"Number of lines to show; default 40, at most 500."}},"required":["path"]})",
        kReadsFilesOnWorker, "Reads the start of one file; never changes anything.");
    // Both ends count, so a range holds end - start + 1 lines: 1 to 500 and 501 to 1000 together
    // make exactly 1000 and fit, while 1 to 1001 is refused. Only path is required, since either
    // ranges or start with end may carry the rest. In these raw literals a closing bracket
    // directly before a quotation mark ends the string, so the full stop after "(inclusive)" in
    // the schema must stay.
    AddBatchSafe(
        list, "read_range",
        "Read one or several non-contiguous line ranges from one text/code file. Native arguments are "
        "{path, ranges:[{start,end},...]} with ranges ascending and not overlapping, or {path,start,end} for one "
        "range. At most 20 ranges; each range and the whole request at most 1000 lines; oversized requests fail "
        "instead of being shortened. Ranges are 1-based and inclusive (after 1:500 continue with 501:1000). "
        "Text-protocol form: \"START:END[,START:END...] <path>\".",
        R"({"type":"object","properties":{"path":{"type":"string","description":"The file; also Workspace-relative names such as Vars/... or an imported attachment's file name."},"start":{"type":"integer","description":"First line of the single-range form (1-based)."},"end":{"type":"integer","description":"Last line of the single-range form (inclusive)."},"ranges":{"type":"array","description":"1 to 20 line ranges, ascending and not overlapping; the end never before the start.","minItems":1,"maxItems":20,"items":{"type":"object","properties":{"end":{"type":"integer","minimum":1},"start":{"type":"integer","minimum":1}},"required":["start","end"]}}},"required":["path"]})",
        kReadsFilesOnWorker, "Reads line ranges of one file; never changes anything.");
    // path is deliberately absent from any required list, because leaving it out or sending it
    // empty means the working directory. Adding a required list would turn that ordinary call into
    // an error.
    AddBatchSafe(
        list, "ls", "List the contents of a directory.",
        R"({"type":"object","properties":{"path":{"type":"string","description":"One folder; empty or omitted lists the working directory. A path only, never a command, pipeline, wildcard or redirection. Lane paths resolve beside Workspace; absolute local paths are allowed when readable."}}})",
        kReadsFilesOnWorker, "Lists one folder; never changes anything.");
    // expected has two meanings, told apart by its form: 64 hexadecimal digits are a SHA-256 (32
    // bytes at two digits each), anything else is the path of a second file to digest. That second
    // case is why the note speaks of one or two files.
    AddBatchSafe(
        list, "hash",
        "Compute one file's SHA-256 and byte size. Give expected (a 64-hex digest or a second file path) to get a "
        "literal \"Match: True/False\" line. Use this for single-file checks instead of writing a script, and quote "
        "its output rather than retyping digests. For a whole folder or many files, use one shell command instead.",
        R"({"type":"object","properties":{"expected":{"type":"string","description":"Optional: a SHA-256 of 64 hexadecimal digits in either case, or a second file path to compare with."},"path":{"type":"string","description":"The file; resolves like read."}},"required":["path"]})",
        kReadsFilesOnWorker, "Reads one or two files to digest them; never changes anything.");
}

// Registers tools that act on the session, the shell or the agent loop. Their profiles have little
// in common, so most are written out at the entry instead of using a shared constant.
void AddShellAndSessionTools(std::vector<ToolSpec>& list)
{
    // The schema has no field for a key and sets additionalProperties to false, so a call that
    // carries one does not fit it; keys are typed in the set-up itself. This is the one schema in
    // the table that closes its property list. A new provider has to be added to the enum, and to
    // the description if the model must tell it from the others.
    Add(list, "setup_connection",
        "When the user asks to add or configure an AI provider, open guided setup. Pass only the provider and an "
        "optional model search: provider \"chatgpt\" for the user's ChatGPT Plus or Pro plan (sign-in, no API key), "
        "\"openai\" for an OpenAI API key. Never ask for an API key or password in chat. Call this tool alone; the "
        "turn ends after setup.",
        R"({"type":"object","properties":{"model_query":{"type":"string","description":"Optional model search text, at most 100 characters.","maxLength":100},"provider":{"type":"string","description":"The provider to set up.","enum":["openrouter","openai","custom","chatgpt"]}},"required":["provider"],"additionalProperties":false})",
        Flags{.mutates = true, .code_a = 2},
        "Opens the connection set-up for the user; keys are typed by the user there, never in chat.");
    // Takes no path and reads no file, so reads_outside_cwd stays unset even though the tool is
    // read-only.
    AddBatchSafe(list, "pwd", "Show the current conversation working directory.", kNoParameters,
                 Flags{.read_only = true}, "Shows a folder name; touches nothing.");
    AddBatchSafe(
        list, "grep",
        "Search files for a literal text pattern. Context shows N lines before and after each match (like grep -C), "
        "overlapping neighbourhoods merged. Native arguments {pattern, optional path, optional context}; "
        "text-protocol and typed arguments \"-C N\", the pattern and an optional path on one line, or the three on "
        "separate lines.",
        R"({"type":"object","properties":{"context":{"type":"integer","description":"Lines of context before and after each match, 0 to 50; default 0.","minimum":0,"maximum":50},"path":{"type":"string","description":"Optional file or folder; empty searches the working directory recursively. Lanes and absolute local paths are allowed."},"pattern":{"type":"string","description":"Literal text to find; spaces match literally; no regular expression."}},"required":["pattern"]})",
        kInspectHelper, "Reads files to search them; never changes anything.");
    // One entry covers both commands that only look and commands that change things, so the
    // profile cannot settle approval for all of them. It sets no approval_kind and relies on
    // policy_enforced, with the decision made for each command. The time-out appears in the prose
    // and the schema, and both must agree: five minutes is the default of 300, within 15 to 1800.
    Add(list, "shell",
        "Run one finite foreground zsh command (Linux) for local inspection or developer automation. The default "
        "time-out is five minutes; timeout_seconds may ask for 15 to 1800 seconds. Clearly read-only commands run at "
        "once in a sandbox (read-only file system, no network, no credentials or secret environment variables); "
        "broader ones need the user's approval first and run outside it. Do not use &, nohup, disown, setsid, systemd-run or any "
        "other detached launcher: every process the command started is stopped when zsh exits. Standard input is "
        "closed, so pass non-interactive flags. The user sees the latest output line live, so prefer line-based "
        "progress output for long downloads or builds.",
        R"({"type":"object","properties":{"args":{"type":"string","description":"One finite foreground zsh command line."},"timeout_seconds":{"type":"integer","description":"Time-out in seconds, 15 to 1800; default 300.","minimum":15,"maximum":1800}},"required":["args"]})",
        Flags{.read_only = true, .reads_outside_cwd = true, .uses_async_executor = true, .policy_enforced = true},
        "Runs one command under the command policy; commands that may change things need approval.");
    // The seconds and the reason travel in one string: "120 build still running" waits 120 seconds
    // and shows the rest on the card. Since the schema only sees text, the limits of 15 and 600
    // are stated in words and cannot be enforced by it. The per-turn budget means that several
    // waits, each within the limits, can still be too much together.
    Add(list, "wait",
        "Pause the agent loop for N seconds, then resume automatically. Arguments are the seconds (15 to 600) and an "
        "optional reason. Use it only between status checks of externally managed work whose status can be observed "
        "on its own (a remote job with an id or log, a task started by a dedicated job tool, a process the user "
        "started); never start detached local work just to wait for it. Alternate wait with one short status check "
        "per cycle instead of sleep loops in commands.",
        ArgsSchema("First token the seconds to wait (integer 15 to 600), the rest an optional short reason shown on "
                   "the tool card. The total wait per turn is budgeted."),
        Flags{.read_only = true}, "Waits; touches nothing.");
}

// Registers the tools backed by fixed Python helpers. They come in two kinds: inspecting tools
// return JSON, write nothing and are batch safe, while reporting, converting, extracting and
// filling tools leave an artifact and carry mutates with an approval_kind. A helper that starts to
// write a file has to move from the first kind to the second.
void AddDocumentHelperTools(std::vector<ToolSpec>& list)
{
    // Has its own flags instead of kInspectHelper because it takes no path, so there is nothing
    // outside the working directory for it to read.
    AddBatchSafe(list, "python_health",
                 "Check the controlled Python backend by running the fixed built-in python_health helper. Takes no "
                 "arguments and never runs arbitrary code.",
                 kNoParameters, Flags{.read_only = true, .uses_async_executor = true},
                 "Runs a fixed helper; changes nothing.");
    // Returns only a summary with sample rows, which lets the model learn columns and delimiter
    // before it calls csv_report or csv_to_xlsx on the same file.
    AddBatchSafe(list, "csv_inspect",
                 "Inspect a local CSV/TSV file using the fixed Python csv_inspect helper. Returns JSON summary only; "
                 "does not modify files.",
                 ArgsSchema("Path of a local .csv or .tsv file (absolute paths outside the working directory are "
                            "allowed for reading). The JSON gives encoding, delimiter, columns, row count and sample "
                            "rows."),
                 kInspectHelper, "Reads one file with a fixed helper; changes nothing.");
    // Registered with plain Add, unlike csv_inspect, because each call writes a report. The path
    // it takes is the input; the caller has no say in the output folder.
    Add(list, "csv_report",
        "Create a Markdown report from a local CSV/TSV file using the fixed Python csv_report helper. Writes one "
        "report to the conversation Documents folder and returns an artifact card.",
        ArgsSchema("Path of a local .csv or .tsv file (absolute paths outside the working directory are allowed for "
                   "reading). The helper returns JSON plus the artifact card."),
        kArtifactHelper, "Reads one file and writes one report into the conversation's folders.");
    // Same profile and argument as csv_report. It needs openpyxl in addition, and the description
    // says so to let the model connect a failed call with python_install_package.
    Add(list, "csv_to_xlsx",
        "Convert a local CSV/TSV file into an .xlsx workbook using the fixed Python csv_to_xlsx helper. Writes one "
        "workbook to the conversation Spreadsheets folder and returns an artifact card.",
        ArgsSchema("Path of a local .csv or .tsv file (absolute paths outside the working directory are allowed for "
                   "reading). Needs the openpyxl package."),
        kArtifactHelper, "Reads one file and writes one workbook into the conversation's folders.");
    // The summary covers each sheet separately, so a workbook whose data sits on the second sheet
    // is not mistaken for an empty one.
    AddBatchSafe(list, "xlsx_inspect",
                 "Inspect a local .xlsx workbook using the fixed Python xlsx_inspect helper. Returns a JSON summary "
                 "across every sheet only; does not modify files.",
                 ArgsSchema("Path of a local .xlsx file (absolute paths outside the working directory are allowed "
                            "for reading). JSON per sheet: name, dimensions, columns, sample rows. Needs openpyxl."),
                 kInspectHelper, "Reads one workbook with a fixed helper; changes nothing.");
    // One call gives one report for the whole workbook, so the model need not call it once per
    // sheet.
    Add(list, "xlsx_report",
        "Create a Markdown report from a local .xlsx workbook using the fixed Python xlsx_report helper. Writes one "
        "report covering every sheet to the conversation Documents folder and returns an artifact card.",
        ArgsSchema("Path of a local .xlsx file (absolute paths outside the working directory are allowed for "
                   "reading). Needs openpyxl."),
        kArtifactHelper, "Reads one workbook and writes one report into the conversation's folders.");
    // The data arrives in the argument itself, so reads_outside_cwd is not set, unlike in
    // kArtifactHelper. Percent columns depend on all their values: 12 and 45 both exceed 1 and
    // become 0.12 and 0.45 with a warning, while 0.5 and 45 are mixed and stay as they are,
    // flagged. The argument text uses \\\" because ArgsSchema splices it into JSON; the
    // description above it is stored as plain text and needs only \".
    Add(list, "xlsx_create_workbook",
        "Create a new formatted .xlsx workbook from structured JSON data using the fixed Python helper. It writes one "
        "workbook to the conversation Spreadsheets folder and returns an artifact card; prefer this over "
        "python_create_script for new Excel reports. Use it only for small hand-composed workbooks (roughly under 30 "
        "rows); for more data, extend the script that produced it. Put \"rows\" last in each sheet. Percent columns "
        "take the decimal form; a column whose bare values all exceed 1 is read as whole percents and divided by 100 "
        "(with a warning), and a mixed column is left unchanged and flagged. Integer columns never round. Titles and "
        "headers are literal text. Check the result's warnings. Dates in yyyy-mm-dd, m/d/yyyy or m/d/yy. Formulas "
        "are text unless the user asks to allow them (\"allow_formulas\": true, formula cells as strings beginning "
        "with \"=\").",
        ArgsSchema("The JSON workbook spec {\\\"filename\\\", \\\"allow_formulas\\\", \\\"sheets\\\": [{\\\"name\\\", "
                   "\\\"title\\\", \\\"headers\\\", \\\"currency_columns\\\", \\\"number_columns\\\", "
                   "\\\"percent_columns\\\", \\\"integer_columns\\\", \\\"date_columns\\\", \\\"freeze_top_row\\\", "
                   "\\\"auto_filter\\\", \\\"table\\\", \\\"rows\\\"}]} with optional \\\"percent_scale\\\" "
                   "(\\\"decimal\\\" or \\\"whole\\\", top level or per sheet) and \\\"cell_formats\\\" (cell "
                   "reference to currency, number, integer, percent or date)."),
        Flags{.approval_kind = 1, .mutates = true, .uses_async_executor = true},
        "Writes one new workbook into the conversation's folders from the given data.");
    // Works on text that is already in the PDF. A scanned page holds only an image, and since
    // there is no OCR it yields no text.
    Add(list, "pdf_extract_text",
        "Extract selectable text from a local text-based PDF using the fixed Python pdf_extract_text helper. Writes "
        "one Markdown artifact to the conversation PDFs folder and returns an artifact card. No OCR.",
        ArgsSchema("Path of a local text-based .pdf (absolute paths outside the working directory are allowed for "
                   "reading); no OCR or PDF editing."),
        kArtifactHelper, "Reads one PDF and writes its text into the conversation's folders.");
    // This is the source of the field names and on-states that pdf_fill_form demands to the
    // letter, so the two entries have to change together.
    AddBatchSafe(list, "pdf_inspect_form",
                 "Inspect the AcroForm fields of a local fillable PDF using the fixed Python pdf_inspect_form helper. "
                 "Returns a JSON list of every field (name, type, page, current value, options or on-states, "
                 "required, tooltip); modifies nothing and needs no approval. Call it before pdf_fill_form to know "
                 "the exact field names.",
                 ArgsSchema("Path of a fillable AcroForm .pdf; XFA-only files are refused with an explanation."),
                 kInspectHelper, "Reads one PDF with a fixed helper; changes nothing.");
    // The first line is the path and everything after it is one JSON object, so a line break has
    // to separate the two. Validation covers the whole map before writing: with nine correct
    // fields and one misspelt name, none of the nine is filled. The result is a separate copy, so
    // the form that was read keeps its contents.
    Add(list, "pdf_fill_form",
        "Fill the AcroForm fields of a local fillable PDF using the fixed Python pdf_fill_form helper. The first "
        "line is the path, the remaining lines a JSON object mapping field names exactly as pdf_inspect_form "
        "reported them to values. Validation is hard-fail across the whole map: an unknown field or invalid value "
        "rejects the call and nothing is written. On success one filled .pdf goes to the conversation Filled Forms "
        "folder with an artifact card. Always inspect first.",
        ArgsSchema("Several lines: the path (lane paths such as PDFs/... allowed), then the JSON object. Text fields "
                   "take strings (numbers and booleans are turned into strings); check boxes true or false or their "
                   "on-state string; radio groups the on-state string of the option or \\\"Off\\\"; lists one of "
                   "their option strings."),
        kArtifactHelper, "Reads one PDF and writes a filled copy into the conversation's folders.");
    // Two readers stand behind this tool, python-docx and a simpler built-in one, so the call
    // still works without the package but may return plainer output.
    Add(list, "docx_extract_text",
        "Extract text from a local Word .docx/.docm file using the fixed Python docx_extract_text helper. It uses "
        "python-docx when available and otherwise a built-in ZIP/XML reader for readable text and basic tables, "
        "writes one Markdown artifact to the conversation Word folder and returns an artifact card.",
        ArgsSchema("Path of a local .docx or .docm file. Paragraphs and tables come in document order; heading "
                   "styles become Markdown headings, list paragraphs bullet or numbered lists, tables Markdown "
                   "tables."),
        kArtifactHelper, "Reads one document and writes its text into the conversation's folders.");
    // Headings and tables are each capped at 100, so a list with exactly 100 entries may be cut
    // short and should not be taken as a total.
    AddBatchSafe(list, "docx_inspect",
                 "Inspect the structure of a local Word .docx/.docm file using the fixed Python docx_inspect helper. "
                 "It uses python-docx when available, else the built-in fallback, and returns a JSON summary with "
                 "paragraph count, headings (level and text, at most 100), tables (rows and columns, at most 100), "
                 "section count, whether there are images and the styles in use. It modifies nothing and needs no "
                 "approval; use it for a structure overview before extracting full text.",
                 ArgsSchema("The .docx or .docm file path."), kInspectHelper,
                 "Reads one document with a fixed helper; changes nothing.");
    // Reading only the central directory keeps the call cheap for a large archive, but it also
    // means that sizes and ratios are what the archive states about itself. zip_extract therefore
    // counts the bytes again while it unpacks.
    AddBatchSafe(list, "zip_inspect",
                 "Inspect the contents of a local .zip archive using the fixed Python zip_inspect helper. It reads "
                 "only the central directory (never decompresses or extracts) and returns a JSON manifest: entry, "
                 "file and folder counts; compressed and uncompressed totals; overall and largest-entry compression "
                 "ratios; top-level entries; whether there is a single root folder; an extension histogram; a capped "
                 "per-entry list; safety flags for encrypted entries, path-traversal suspects, symbolic links, "
                 "executables, abnormally high ratios and backslash separators. Read-only, no approval; call it "
                 "first when the user shares a .zip.",
                 ArgsSchema("The archive path."), kInspectHelper,
                 "Reads one archive's directory with a fixed helper; changes nothing.");
    // The first pass looks at all entries before anything is written, so one bad entry among many
    // leaves no half-extracted folder. The second pass counts the bytes actually produced, which
    // the first cannot know because it goes by the stated sizes. A stop in the second pass comes
    // after writing has begun, so the promise of no writes belongs to the first pass alone.
    Add(list, "zip_extract",
        "Extract a local .zip archive using the fixed Python zip_extract helper. It extracts into a per-archive "
        "subfolder of the conversation Extracted folder, in two hard-fail passes: the whole archive is refused with "
        "no writes when any entry is a path traversal, an absolute path, a symbolic link, encrypted, or over the "
        "per-entry compression-ratio cap, and the second pass streams with a running byte cap that aborts a "
        "size-lying archive. Executable entries are extracted but reported. Always call zip_inspect first.",
        ArgsSchema("The archive path. Files are written only into the conversation's Extracted folder."),
        kArtifactHelper, "Writes the archive's files into the conversation's Extracted folder only.");
}

// Registers vision and the Python tools. Apart from view_image they all carry approval_kind 2 and
// mutates, since they store, run or install code.
void AddImageAndPythonTools(std::vector<ToolSpec>& list)
{
    // The limit of 8 counts images, not elements of paths: a single folder with 12 pictures
    // directly inside already exceeds it. This is why the limit stands in words and not as
    // maxItems on the array. Subfolders are not searched, so nested pictures need their own folder
    // listed.
    AddBatchSafe(
        list, "view_image",
        "Look at image files on disk with your own vision: the images are attached to the conversation right after "
        "this tool result. Use it whenever the user wants pictures that are files described, compared, read or "
        "analysed (photos from an extracted archive, images saved by web_fetch_url, charts made by a script, any "
        "local folder); read cannot show images. At most 8 images per call; needs a vision-capable model. The user "
        "does not see these images: to show one, put a Markdown image link (an exclamation mark, a label in square "
        "brackets, the absolute path in round brackets) on its own line in your reply.",
        R"({"type":"object","properties":{"paths":{"type":"array","description":"Image files (png, jpg or jpeg, gif, bmp, webp) or folders (a folder stands for the image files directly inside it, not recursively). At most 8 images per call, at most 20 MB each. Relative paths resolve like read (Workspace first, then the conversation lanes); absolute local paths are allowed when readable.","items":{"type":"string"}}},"required":["paths"]})",
        kReadsFilesOnWorker, "Reads image files to attach them; never changes anything.");
    // Creating and running are two tools linked by the file name: the name returned here is what
    // python_run_script expects. It takes a bare name and the folder is fixed, so
    // write_root_scoped is not set. Because ".py" may be appended, the created name can differ
    // from the one passed in, and the next call has to use the created one.
    Add(list, "python_create_script",
        "Create a Python script artifact in the conversation Scripts folder from model-provided code. Use it instead "
        "of write or overwrite_file for any script to be run with python_run_script (those create ordinary "
        "Workspace files that python_run_script does not run). Returns an artifact card. In agent mode, call "
        "python_run_script with the exact created file name next when the workflow needs an output file, without "
        "asking for a second approval.",
        R"({"type":"object","properties":{"content":{"type":"string","description":"The script's source; not run by this tool."},"filename":{"type":"string","description":"A file name without folder, saved in the conversation Scripts folder; \".py\" is required or appended."}},"required":["filename","content"]})",
        Flags{.approval_kind = 2, .mutates = true, .uses_generic_worker = true},
        "Writes one script into the conversation's Scripts folder after approval; does not run it.");
    // The search order decides which script runs: a report.py in both Scripts and Skills resolves
    // to the one in Scripts. Each argv element reaches the script as one token, so an option and
    // its value are either two elements, "--out" and "a.csv", or the one element "--out=a.csv";
    // "--out a.csv" in a single element would arrive as one odd argument. Only script is required,
    // since many scripts take no arguments.
    Add(list, "python_run_script",
        "Run an existing Python script from the conversation Scripts folder, an optional Python helper script from "
        "the active project's Workflows folder, or a Python helper script from the Vantorell Skills folder. Native "
        "arguments {script, argv:[...]}; text-protocol arguments: the script on line 1 and one argv token per "
        "further line. Bare file names are looked up in the conversation Scripts folder, then the project's "
        "Workflows folder (when a project is attached), then Skills, so a project script shadows a Skill script of "
        "the same name; ordinary Workspace .py files are not run. Standard output, standard error and the exit code "
        "are captured. Approval is required except for the one immediate run of a script just created with "
        "python_create_script. A non-zero exit must not be reported as success.",
        R"({"type":"object","properties":{"argv":{"type":"array","description":"Arguments: each flag and each value its own element, or one element with \"=\".","items":{"type":"string"}},"script":{"type":"string","description":"File name or full .py path in the conversation Scripts folder, the project's Workflows folder or the Skills folder; a lane selector naming the folder is accepted."}},"required":["script"]})",
        Flags{.approval_kind = 2, .mutates = true, .uses_async_executor = true},
        "Runs a script from the conversation, project or Skills folders after approval.");
    // One package per call keeps each approval card to a single decision. The aliases cover names
    // under which a library is imported but not published: a script that fails on fitz needs
    // pymupdf, so the import name from the error message can be passed straight on.
    Add(list, "python_install_package",
        "Install one Python package from PyPI into Vantorell's managed Python environment using pip. Every install "
        "shows its own approval card. Use it when a helper or approved script failed for a missing dependency or "
        "when the user asks. Pass the canonical PyPI name, one package per call: no versions, URLs, requirement "
        "files, extras or pip flags.",
        ArgsSchema("One package name. The aliases docx, fitz, pil, pptx and bs4 are normalised to python-docx, "
                   "pymupdf, pillow, python-pptx and beautifulsoup4. An approval card is shown for each install even "
                   "when the chat's one-approval mode is on."),
        Flags{.approval_kind = 2, .mutates = true, .code_a = 1, .uses_async_executor = true},
        "Installs one package into the program's own Python environment after approval.");
    // Calls depend on each other through the variables that earlier ones left behind, so their
    // order matters and a repeated call can give another result. After a time-out, cancel or crash
    // nothing remains, and the model has to load its data again before it uses a name from before.
    // Work that must survive belongs in a script file instead.
    Add(list, "py",
        "Execute Python code in this conversation's PERSISTENT Python session. Variables, imports, functions and "
        "loaded data survive across calls; a trailing bare expression prints its repr (also bound to _). Use it for "
        "arithmetic on extracted values, incremental exploration and multi-step computation, and "
        "python_create_script with python_run_script for reusable scripts. The session's working directory is the "
        "conversation workspace, so Vars files read directly; preloaded helpers load(path), ws(pattern) and "
        "peek(obj). On time-out, cancel or crash the session is killed and all variables are lost; the result says "
        "so, and the next call starts a fresh session.",
        ArgsSchema("The Python source; standard output and standard error are captured and returned."),
        Flags{.approval_kind = 2, .mutates = true, .code_a = 1, .uses_async_executor = true},
        "Runs code in the conversation's Python session after approval.");
}

// Registers the tools that open, create, change and remove files. Apart from open they are scoped
// to the chat's write roots, and only delete departs from the kScopedWrite profile.
void AddFileChangingTools(std::vector<ToolSpec>& list)
{
    // The one tool here that only reads, and the one user of kReadsFiles, which names neither the
    // worker nor the async executor. It stays out of the batch-safe set: a media file starts an
    // application on the user's desktop, which goes beyond returning text.
    Add(list, "open",
        "Open/play/view a file or fuzzy-match against recent listings. Safe media and .html/.htm pages launch in the "
        "user's default app or browser; other text/code files are read into the chat.",
        ArgsSchema("Path or file name to open, play, run, show or view. Lane paths resolve beside Workspace; file "
                   "names fuzzy-match against recent folder listings, and a partial path may be resolved by fuzzy "
                   "matching inside its parent folder. Absolute local paths allowed. Text and code come back inline, "
                   "media launch in the default application, executables and scripts are blocked."),
        kReadsFiles, "Reads a file or hands safe media to the default application; never runs programs.");
    // Meant for new files only, so that a mistaken path does not replace existing work;
    // overwrite_file is the tool for that. A final newline is added when missing, so "abc" is
    // stored as four bytes, while empty content stays an empty file.
    Add(list, "write", "Create a new file inside the working directory or active project root.",
        R"({"type":"object","properties":{"content":{"type":"string","description":"The file's content; an empty string creates an empty file; a trailing newline is added when missing."},"path":{"type":"string","description":"A new file only (use overwrite_file or edit otherwise); restricted to the working directory or the attached project's root."}},"required":["path","content"]})",
        kScopedWrite, "Creates one new file inside the chat's write roots.");
    // Takes the same two arguments as write but accepts an existing file. The replacement is
    // atomic, so a reader finds either the old content or the new, not a part of each.
    Add(list, "overwrite_file",
        "Create or replace a whole file inside the working directory or active project root. Prefer this over edit "
        "for full-file replacement and project setup files. Executable/scriptable extensions are blocked.",
        R"({"type":"object","properties":{"content":{"type":"string","description":"The whole content. Existing regular files are replaced atomically, folders never; Python files are syntax-checked before commit when Python is available."},"path":{"type":"string","description":"The file; restricted to the working directory or the attached project's root. For files such as PROJECT.md, requirements.txt and other non-executable generated files."}},"required":["path","content"]})",
        kScopedWrite, "Creates or replaces one file inside the chat's write roots.");
    // Missing parents are created along the way, so a/b/c needs one call even when a does not
    // exist yet. copy does not do this, so a new destination folder has to be made here first.
    Add(list, "mkdir",
        "Create a directory inside the working directory or active project root, including missing intermediate "
        "directories.",
        ArgsSchema("The folder path; missing parents are created; restricted to the working directory or the "
                   "attached project's root."),
        kScopedWrite, "Creates folders inside the chat's write roots.");
    // Reading a file and writing it back would not keep it identical: write adds a final newline
    // when there is none, which alone changes the size and the SHA-256. overwrite is optional and
    // defaults to false, so an existing destination is kept unless the call asks otherwise.
    Add(list, "copy",
        "Copy one file byte-for-byte into a trusted write root and verify the copy by SHA-256. Use this whenever a "
        "file must be duplicated or made byte-identical to another file; never read a file and re-write its contents "
        "for that.",
        R"({"type":"object","properties":{"destination":{"type":"string","description":"Where the copy goes; restricted to the trusted write roots like overwrite_file; the parent folder must exist; executable or scriptable extensions are blocked."},"overwrite":{"type":"boolean","description":"Replace an existing destination file; default false."},"source":{"type":"string","description":"The file to copy; resolves like read."}},"required":["source","destination"]})",
        kScopedWrite, "Copies one file into the chat's write roots.");
    // old_str has to match exactly once. With no match there is nothing to change, and with two
    // the tool could not know which was meant, so the model adds surrounding lines until the block
    // is unique. new_str may be empty, which deletes the block, but it is still required, so a
    // forgotten replacement is not taken for a deletion.
    Add(list, "edit",
        "Replace a unique text block in an existing file. It also works on shell scripts (.sh, .bash, .zsh) and "
        ".ps1 script files, after an approval card.",
        R"({"type":"object","properties":{"new_str":{"type":"string","description":"The replacement text; empty deletes the matched text."},"old_str":{"type":"string","description":"The text to replace; must occur exactly once, so include enough surrounding text."},"path":{"type":"string","description":"The file; inside the working directory or the attached project's root."}},"required":["path","old_str","new_str"]})",
        kScopedWrite, "Changes one file inside the chat's write roots.");
    // Written out in full because it differs from kScopedWrite in approval_kind and code_b; the
    // other flags are the same and should be kept in step. Folders must be empty, so a single call
    // cannot take a whole tree with it.
    Add(list, "delete",
        "Delete a file, or an empty directory, in the working directory or active project root. Requires approval.",
        ArgsSchema("The path. Files are removed, folders only when empty; restricted to the working directory or "
                   "the attached project's root; risky extensions are blocked."),
        Flags{.approval_kind = 2,
              .mutates = true,
              .write_root_scoped = true,
              .code_b = 1,
              .uses_generic_worker = true},
        "Deletes one file or empty folder inside the chat's write roots after approval.");
}

// Registers notes, reminders and web fetching. These write to stores or folders of the program's
// own, or fetch from the network, so none of them sets write_root_scoped.
void AddMemoryAndWebTools(std::vector<ToolSpec>& list)
{
    // An optional first line of the form "file: name.md" picks the target; without it the text
    // goes to paths.md. The named file must already exist, so a misspelt name does not quietly
    // start a second notes file. Text over 300 characters or 3 lines is refused, not shortened,
    // which means the model has to rephrase it or use write.
    Add(list, "notes_append",
        "Save one short fact (path, name, handle, preference; max 300 characters, 3 lines) to the user's notes -- "
        "paths.md by default, or an existing notes file named on a first 'file: <name>.md' line. Use it only when "
        "the user explicitly asks to save or remember something; longer material goes into its own notes file "
        "created with write.",
        ArgsSchema("The fact (at most 300 characters and 3 lines), saved as a bullet in paths.md, or, after a first "
                   "line naming an existing notes file relative to the Notes folder, appended there. Longer text is "
                   "refused."),
        Flags{.approval_kind = 1, .mutates = true, .uses_generic_worker = true},
        "Appends one line to the user's notes.");
    // The schedule and the message share one string, so the first line break, or " | " in typed
    // input, divides them: "in 2 hours" on line one and "Call the office" on line two. Absolute
    // times are local, so the model must not convert them to UTC. Nothing fires while the
    // application is closed; an overdue reminder appears after the next launch.
    Add(list, "reminder_create",
        "Create a real persistent in-app reminder when the user explicitly asks to be reminded. Arguments are the "
        "schedule and the message on separate lines (or separated by \" | \" when typed); schedules are relative "
        "(\"in 2 hours\") or absolute local (\"at YYYY-MM-DD HH:MM\"). Reminders fire while the application runs; "
        "overdue ones are shown after the next launch.",
        ArgsSchema("First line the schedule: relative 'in <number> <seconds|minutes|hours|days>' or absolute 'at "
                   "YYYY-MM-DD HH:MM' in local 24-hour time; further lines the message."),
        Flags{.approval_kind = 1, .mutates = true}, "Adds one reminder to the reminder store.");
    // Sets reads_outside_cwd although it takes no path, because the reminder store it reads is not
    // part of the chat's working directory. Its output supplies the IDs that reminder_cancel
    // needs.
    AddBatchSafe(list, "reminder_list", "List pending Vantorell in-app reminders, including their IDs and due times.",
                 kNoParameters, Flags{.read_only = true, .reads_outside_cwd = true},
                 "Reads the reminder store; changes nothing.");
    // Works by ID and not by message text, since two reminders may have the same wording. The
    // counter at the end of the ID keeps apart reminders made within the same millisecond.
    Add(list, "reminder_cancel",
        "Cancel one pending Vantorell reminder by the ID returned from reminder_create or reminder_list.",
        ArgsSchema("The reminder id (form rem_, milliseconds, underscore, counter)."),
        Flags{.approval_kind = 1, .mutates = true}, "Removes one reminder from the reminder store.");
    // Takes an address and no local path, so reads_outside_cwd is unset. The model sees a preview
    // while the raw HTML and the Markdown text are saved as artifacts, so the rest of a long page
    // can be read from there without fetching it again. Pages that build their text with
    // JavaScript may come back nearly empty, because scripts are not run.
    Add(list, "web_fetch_url",
        "Fetch a public webpage URL and extract readable text so you can summarize, explain, or answer questions "
        "about the site. Use it when the user pastes a link or asks what a page is about. It does not run "
        "JavaScript or use logged-in browser sessions.",
        ArgsSchema("One public web address with the http or https scheme. Local, private-network, file, data and "
                   "javascript addresses are blocked. The raw HTML and the extracted Markdown text are saved as "
                   "artifacts and a preview is returned."),
        Flags{.read_only = true, .code_a = 1, .uses_async_executor = true},
        "Fetches one public page and saves it into the conversation's folders; never sends local data.");
}

}  // namespace

// Builds a fresh list on each call, in two steps: the groups append their entries, then one loop
// adds icons and titles by tool name. The order of the group calls is the order of the tools in
// the result. Nothing here checks for duplicate names, so a new entry needs a name not yet in the
// table.
std::vector<ToolSpec> BuildBuiltinSpecs()
{
    std::vector<ToolSpec> list;
    // The groups add 5, 5, 14, 5, 7 and 5 entries, which makes 41, so the vector does not
    // reallocate while it is filled. The number is only a capacity: with one more tool the list
    // still grows correctly, but the figure should be raised along with it.
    list.reserve(41);
    AddFileReadingTools(list);
    AddShellAndSessionTools(list);
    AddDocumentHelperTools(list);
    AddImageAndPythonTools(list);
    AddFileChangingTools(list);
    AddMemoryAndWebTools(list);
    // Runs after all groups have been added, so no tool is missed. The reference is needed because
    // the loop changes the entries; a copy would lose the icon and title.
    for (ToolSpec& spec : list) {
        // FindToolTitle returns null for a name without a row, and such a tool stays in the list
        // with the default icon and title of its ToolSpec. A tool renamed here but not in the
        // titles table therefore loses its card title without any error.
        if (const ToolTitle* row = FindToolTitle(spec.name)) {
            spec.icon = row->icon;
            spec.display_title = row->title;
        }
    }
    return list;
}
