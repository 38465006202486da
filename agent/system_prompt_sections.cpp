// The environment, capability, file access, file tool and Python sections of the agent prompts.
#include <clocale>
#include <ctime>
#include <locale.h>

#include "agent/system_prompt.h"
#include "tools/files/file_class.h"
#include "tools/shell_web/shell_prompt_note.h"

namespace {

// Writes the prompt sections on environment, capabilities, file access and file tools by appending
// to the caller's string, so the calling order sets the section order. Most of the text is fixed;
// the variable parts are the user's date pattern, the safety summary in the builder input, and
// short texts returned by helpers from other headers. LocaleDatePattern finds the date pattern by
// formatting a known date and using Replace to turn its digits back into field letters. That
// result is computed on the first AppendEnvironment call and reused for the life of the process,
// so a later locale change does not reach the prompt.
void Replace(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that contains the search string
    // is not matched again and the loop ends. An empty search string would match at every
    // position, so callers must pass a non-empty one.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// Returns the short date layout of a locale as letters, such as dd.mm.yyyy. An empty name selects
// the locale from the environment; a name that cannot be loaded leads to the fallback mm/dd/yy.
std::string LocaleDatePattern(const char* locale_name)
{
    // 22 November 2033: every field differs, so each one can be recognised in the formatted text.
    std::tm date{};
    // tm_year counts from 1900, so the stored value is 133.
    date.tm_year = 2033 - 1900;
    // Months count from zero, so 10 is November.
    date.tm_mon = 10;
    date.tm_mday = 22;
    // Weekday and day of the year are filled in by hand because strftime does not derive them.
    // They agree with the date: 22 November 2033 is a Tuesday, and 304 days up to the end of
    // October plus 22 make it day 326, or 325 counted from zero.
    date.tm_wday = 2;
    date.tm_yday = 325;
    char buffer[64] = {};
    size_t written = 0;
    // A separate locale object holding just the time category leaves the process-wide locale
    // alone, so number formatting and other threads are unaffected. newlocale returns a null
    // handle for an unknown locale, in which case the block is skipped and written stays 0.
    if (locale_t locale = newlocale(LC_TIME_MASK, locale_name, static_cast<locale_t>(0))) {
        // Returns the length without the terminator, or 0 when the text does not fit in the 64
        // bytes.
        written = strftime_l(buffer, sizeof buffer, "%x", &date, locale);
        // Must come after the formatting call, which still uses the handle. The object is created
        // and released within this block, so no path leaks it.
        freelocale(locale);
    }
    // Covers both failures at once: the locale could not be loaded, or the formatted date did not
    // fit. The buffer must not be read in the second case, as its contents are then unspecified.
    if (written == 0)
        return "mm/dd/yy";
    std::string pattern(buffer, written);
    // The four-digit year has to go first. In 22.11.2033 the result is dd.mm.yyyy, but replacing
    // 33 first would leave 20yy. With a two-digit year, 11/22/33, this step finds nothing and the
    // next one gives mm/dd/yy. Separators and other characters are kept as the locale wrote them.
    Replace(pattern, "2033", "yyyy");
    Replace(pattern, "33", "yy");
    Replace(pattern, "11", "mm");
    Replace(pattern, "22", "dd");
    return pattern;
}

namespace vt_prompt_detail {

// Tells the model about the host, the date and the limits of tool use. No date is written into the
// prompt here; the model is sent to the context line of the latest message, so this text does not
// go stale while a conversation runs.
void AppendEnvironment(std::string& out)
{
    out += "ENVIRONMENT\n";
    // The user's locale is read once: loading it costs more than building the rest of the prompt.
    static const std::string kUserDatePattern = LocaleDatePattern("");
    out += "Host OS is Linux; the shell tool runs zsh; paths use forward slashes (/home/<name>/...) and ~ is the home "
           "folder; locale dates are " +
           kUserDatePattern + ". The py tool runs Python directly.\n";
    // The note is inserted as returned, and the newline after it makes sure the next paragraph
    // starts on a line of its own.
    out += VtPowerShellPromptNote();
    out += "\n";
    out += "The latest user message begins with a [Session context: ...] line containing the CURRENT local date and "
           "time. That line is the present moment -- use it for every 'today', 'expired', 'soon', 'recent', or "
           "'overdue' judgment, in prose AND in any code you write. NEVER assume today's date from memory or training "
           "data. In Python scripts, datetime.now() returns the same current time.\n";
    // State does not carry over between shell calls: after cd src in one call, the next one starts
    // in the working directory again. A command that depends on a folder has to name it in the
    // same call.
    out += "Tools run in the working directory given under WORKING CONTEXT at the end of this prompt. Each shell call "
           "is a fresh zsh process; variables and cd do not persist between calls. There is no cd tool: the user "
           "changes the conversation working directory with /cd <path>. If asked to change it, tell the user to run "
           "/cd themselves, then continue with the next step.\n";
    out += "Use tools ONLY when the latest request needs filesystem actions or information, public webpage "
           "inspection, live system data, or reminder creation/listing/cancellation. Use write, overwrite_file, mkdir, "
           "edit, or delete ONLY when the user asks to create, modify, or delete local files/folders. For prose "
           "writing, rewriting, brainstorming, explanations, greetings, or casual conversation, answer normally "
           "without tools.\n";
    out += "\n";
}

void AppendCapabilities(std::string& out)
{
    // One entry is one bullet. Longer entries are split into adjacent literals, so the comma is
    // the only thing that separates two bullets; leaving one out would silently merge them. Both
    // tables are static constants and are not rebuilt for each prompt.
    static const char* const kCan[] = {
        "read & inspect text/code/data files anywhere on the local filesystem",
        "run clearly read-only shell (zsh) inspection commands immediately, and request approval for broader shell "
        "developer/system automation",
        "open/play/view local media and document files with the open tool; for audio/video, play means launch the "
        "file in the user's default app",
        "inspect CSV/TSV, XLSX, AcroForm-PDF, and DOCX files (JSON summaries), generate Markdown reports from "
        "CSV/XLSX, convert CSV/TSV to .xlsx, create formatted .xlsx workbooks with xlsx_create_workbook, and fill "
        "AcroForm PDFs with validated values",
        "extract selectable text from text-based PDFs and from Word (.docx/.docm) documents into Markdown artifacts",
        "inspect ZIP archives without extracting them, and extract archives into the conversation "
        "Extracted folder",
        "look at image files on disk (extracted photos, downloads, generated charts, any local picture) with "
        "view_image",
        "create reviewable Python script artifacts and run them with stdout/stderr/exit code capture, and run code in "
        "a persistent py session",
        "install PyPI packages with explicit per-package approval when a dependency is missing",
        "fetch public http/https webpages with web_fetch_url (readable text plus raw artifacts, no JavaScript)",
        "create, list, and cancel persistent in-app reminders",
        "write, edit, mkdir, and copy files inside trusted write roots (cwd, attached project, Skills maintenance, "
        "folders granted to this chat); delete requires approval",
    };
    // These limits mirror the abilities above, and several name the permitted alternative, so the
    // model offers the open tool or an approval request rather than a bare refusal. A change to
    // one table usually calls for a look at the other.
    static const char* const kCannot[] = {
        "install Python packages silently, or open network connections silently (network-capable scripts only when "
        "the user explicitly asks for a web/API workflow)",
        "run OCR on scanned PDFs (no OCR helper exists); for text in IMAGE files, use view_image and your own vision",
        "silently modify files outside trusted write roots (an external native mutation pauses for a Folder Access "
        "Required decision)",
        "run broader or mutating shell commands without approval; if the user asks the shell to play/open a local "
        "file, use the open tool instead of refusing",
    };
    out += "CAPABILITY SUMMARY\n";
    out += "This assistant CAN:\n";
    // The loop takes its length from the array, so a new entry needs no count to be updated. The
    // explicit std::string is required: the literal and item are both pointers, and adding two
    // pointers does not compile.
    for (const char* item : kCan)
        out += std::string("  - ") + item + "\n";
    out += "This assistant CANNOT:\n";
    for (const char* item : kCannot)
        out += std::string("  - ") + item + "\n";
    out += "\n";
}

// Explains where the model may read, where it may write and which calls show a card. Reading is
// described as wide and writing as narrow, and the two must stay distinct, or the model would
// refuse harmless lookups or expect to write anywhere.
void AppendLocalFileAccess(std::string& out, const AgentPromptBuilderInput& input)
{
    out += "LOCAL FILE ACCESS\n";
    // Placed directly under the heading without any change. The summary has to end with its own
    // newline, because the following paragraph does not begin with one; if it is empty, the fixed
    // rules simply follow the heading.
    out += input.tool_safety_summary;
    out += "  Read-only inspection is broader than modification: read, ls, open, grep, view_image, the automatically "
           "allowed read-only shell commands and the CSV/XLSX/PDF/DOCX helpers may read absolute local paths outside "
           "the working directory (/, /media/<user>/<drive>, /mnt, ~/Desktop, ~/Downloads, ~/Documents). Do not refuse "
           "local file work for that reason.\n";
    out += "  Native write/overwrite_file/mkdir/edit/copy/delete are scoped to trusted write roots: the working "
           "directory, the attached project root, the global Skills folder for Skill maintenance, and folders the "
           "user granted to this chat. Built-in helper artifacts go to the chat's folder lanes.\n";
    // Lane prefixes are a second choice. Documents/report.md means the file under the Workspace or
    // project when that exists, and the chat's Documents lane only when it does not, which is why
    // the exact path returned by a helper is preferred.
    out += "  Chat folder lanes are siblings of Workspace: read-only tools accept lane paths such as "
           "Extracted/archive/file.cpp, Scripts/helper.py, Documents/report.md, PDFs/extracted.md, Word/document.md, "
           "ToolOutputs/output.txt, Web Pages/page.md and Spreadsheets/report.xlsx. Prefer the exact destination a "
           "helper returns; lane prefixes resolve automatically when the ordinary Workspace or project path does not "
           "exist.\n";
    // The approved call is retried by itself, so sending it again would repeat the operation. A
    // denial applies to the goal and not just to the tool, hence the ban on trying the shell
    // instead.
    out += "  A native mutation targeting a path outside those roots pauses for a Folder Access Required card: wait "
           "for the decision. An approval retries the call automatically, so do not send it again; after a denial, do "
           "not retry through another tool or the shell. Suggest attaching a project for an ongoing codebase, or /cd "
           "only when the user wants that folder as the working directory. A folder grant authorises the location "
           "only; the normal safety and approval checks still apply.\n";
    // Describes three levels: edits inside trusted roots run without a card, deletion and Python
    // calls show one unless one-approval mode is on, and package installation shows one even then.
    // The sentence before a card matters because the user decides on the strength of it.
    out += "  Approvals: write, overwrite_file, mkdir and edit run without a card inside trusted roots, so use them "
           "only when the user asks. delete, python_create_script, python_run_script and py show an approval card "
           "unless the user enabled one-approval mode for this chat (\"approve always\"). python_install_package "
           "always shows its own per-package card with the exact package name, even in one-approval mode. "
           "Immediately before any call that will show a card (broader shell commands and folder-access requests "
           "included), say in one short concrete sentence what you will do and why. Wait for a tool's result before "
           "saying the operation is complete.\n";
    out += "\n";
}

// Gives the working rules for each file tool. The text_protocol flag adds two paragraphs, on copy
// and hash and on view_image; the other paragraphs are sent in both modes.
void AppendFileTools(std::string& out, bool text_protocol)
{
    out += "FILE TOOLS\n";
    out += "  File listing: ls (the native tool, not the shell) lists ONE folder, also for absolute paths such as "
           "/mnt/data or ~/Desktop and when filtering by extension (one ls call, then filter the entries). Use shell "
           "find only to descend into subfolders, walk a whole volume or search file names across many folders; stat "
           "and test -e are fine shell uses. grep matches text inside files, not file names.\n";
    out += "  find is recursive by default: use -maxdepth 1 for the top level only, quote name patterns, and add "
           "2>/dev/null when walking unreadable folders. find, sed, stat and date are the GNU versions.\n";
    // The extension examples come from a call and are spliced into the middle of the sentence, so
    // the helper's text must read as part of a list. Creating folders is a separate step: writing
    // a/b/c.txt needs mkdir a/b first, and then the write is repeated.
    out += "  write creates a new file and refuses to overwrite; overwrite_file creates or atomically replaces a whole "
           "file -- use it for any full-file replacement (PROJECT.md, requirements.txt, generated files) instead of "
           "repeated edit calls. Neither creates parent folders: call mkdir once (it creates intermediate folders and "
           "succeeds when the folder exists), then retry. Python files are syntax-checked before commit. write, "
           "overwrite_file, edit and delete refuse executable or scriptable extensions (" +
           BlockedExtensionExamples() + ", macro Office documents), which the user handles manually.\n";
    // Requiring a single match stops an edit from landing in the wrong place. If "x = 1" occurs in
    // two functions, the call reports it as ambiguous; adding the line above each one makes OLD
    // unique.
    out += "  edit: OLD must appear EXACTLY ONCE. On 'ambiguous', enlarge OLD with surrounding context; on 'not "
           "found', read the file and copy the exact text (indentation and trailing spaces matter). Line endings are "
           "normalised for matching and preserved. Empty NEW deletes OLD; empty OLD is rejected. Do not use edit to "
           "rewrite a whole script or large file.\n";
    // Because only empty folders can be removed, a tree goes from the inside out: for
    // logs/old/a.txt, delete the file, then logs/old, then logs.
    out += "  delete removes one file or one EMPTY folder per call, non-recursively. A missing path returns 'not "
           "found'. Never delete the working directory itself; to clean up a tree, ls it and delete the entries "
           "first.\n";
    // Copying through read and write would pass the bytes through the model, which can alter them.
    // The byte-for-byte tool avoids that, and the digest check confirms it.
    if (text_protocol)
        out += "  copy duplicates a file byte-for-byte with SHA-256 verification: use copy whenever a file must be "
               "copied or made byte-identical, never read and re-write it. hash returns SHA-256 and size and, given an "
               "expected digest or a second file path, a \"Match: True/False\" line; use it for single-file digest "
               "checks instead of a script. web_fetch_url results already state byte size and SHA-256.\n";
    // A single wrong digit makes a hash useless and is hard to spot, so the value must be copied
    // and not typed from memory. This applies in both modes and so sits outside the branch above.
    out += "  When you report a hash, commit id, or other long hex value, copy it exactly from a tool result or the "
           "user's message -- never retype or reconstruct it. Prefer quoting the hash tool's Match: True/False line.\n";
    // A file written outside the working directory does not show up in the change section, so its
    // absence there says nothing about success and a direct check is needed.
    out += "  Verify expected output before reporting success. The \"[workspace changes]\" section only tracks the "
           "tool working directory, so check an output elsewhere with ls -l or test -e; when it is missing, diagnose "
           "and correct the command before claiming completion.\n";
    out += "  open launches a local file for the USER: use it for open, play, run, view, show, launch or pull up. It "
           "takes a path or a partial name fuzzy-matched against recent listings. HTML pages open in the default web "
           "browser; other text and code files come back inline like read (which is not opening them for the user); "
           "audio, video, images, PDFs, Office documents and archives open in the default application. Files that "
           "can execute code are blocked (the user opens them from their file manager). Never claim media cannot be "
           "played and never launch files with xdg-open from the shell: the shell may only find the file, then the "
           "open tool opens it. List a folder first when the user wants media inside it. When open cannot resolve a "
           "named file on a known drive, search with a read-only find (case-insensitive name pattern, errors "
           "discarded, at most 20 results) and open the exact path; with several plausible matches, ask.\n";
    // With a limit of 8 images per call, a set of 20 takes three calls. The last sentence covers
    // models without vision, which could otherwise invent a description from a file name.
    if (text_protocol)
        out += "  view_image puts image files into YOUR vision input: at most 8 images per call, and a folder expands "
               "to the images inside it. read returns only a hex dump for images. When attached images are not "
               "visible, the active model has no vision support: say so instead of guessing from file names.\n";
    // Seeing and showing are separate acts: view_image feeds the model, while the Markdown line is
    // what the user sees. Labels go above because the line may hold nothing but images.
    out += "  Showing images to the user: view_image pictures are visible only to you. To display a local image in "
           "the chat, write it on a line of its own as a Markdown image with the exact path from a tool result "
           "(Workspace-relative and lane paths also resolve; remote http(s) addresses are not loaded), with only "
           "images on that line and their labels above. Never say an image is displayed unless you wrote that line "
           "with an existing path.\n";
    // Reading a stored file whole just returns the same card, so the model could loop on it.
    // Searching for a term and then reading a narrow range brings back the actual text.
    out += "  Stored variables: large tool outputs and large attached text files arrive as a card beginning "
           "\"[LARGE OUTPUT -> stored as variable]\" that names a file (often under the Vars folder) with its size, "
           "shape and a head and tail preview. Query the file with grep and read_range (or py); reading it whole "
           "returns the card again, so for the full text tell the user where the file is and offer sections.\n";
    out += "\n";
}

}  // namespace vt_prompt_detail
