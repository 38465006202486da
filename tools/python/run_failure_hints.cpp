/*
 * Turns the text of a failed Python run into advice in the tool result. One path searches stderr
 * and stdout for a missing-package message, reduces the match to a package name, asks
 * python_arg_policy whether it can be installed, and replaces the tool output with a card. The
 * other finds a urllib 403 in stderr and appends a hint to the tool error. As one writes the
 * output and the other the error, both can act on the same run.
 */
#include "tools/python/run_failure_hints.h"

#include "app/base/ascii_case.h"
#include "tools/python/python_arg_policy.h"

#include <string_view>

namespace {

// A cancelled or timed-out run is not counted as failed, since its exit code says nothing about a
// missing package or a refused request.
bool Failed(const PythonRunResult& run) { return run.exit_code != 0 && !run.cancelled && !run.timed_out; }

// Dots, hyphens and underscores count, so "google.cloud" and "scikit-learn" are each read as one
// word.
bool IsWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

}  // namespace

bool VtLooksLikeUrllibHttp403(const std::string& text)
{
    return text.find("HTTP Error 403") != std::string::npos && text.find("urllib") != std::string::npos;
}

// Only the first occurrence of the marker is tried. "No module named 'yaml'" gives "yaml": the
// blank and the quote are skipped, and the closing quote ends the word. On false, `word` keeps its
// old value.
bool VtExtractAfterToken(const std::string& text, const std::string& marker, std::string& word)
{
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return false;
    size_t i = at + marker.size();
    while (i < text.size() && std::string_view(" \t\r\n\"'`").find(text[i]) != std::string_view::npos)
        ++i;
    size_t end = i;
    while (end < text.size() && IsWordChar(text[end]))
        ++end;
    if (end == i)
        return false;
    word = text.substr(i, end - i);
    return true;
}

// Punctuation is cut from the ends only, so "numpy." becomes "numpy" while the dot in
// "google.cloud" stays.
std::string VtTrimPackageToken(const std::string& text)
{
    constexpr std::string_view kTrim = " \t\r\n\"'`.,:;()[]{}";
    const size_t b = text.find_first_not_of(kTrim);
    if (b == std::string::npos)
        return {};
    const size_t e = text.find_last_not_of(kTrim);
    return text.substr(b, e - b + 1);
}

bool ApplyMissingPythonPackageRecovery(ToolInvocationResult& tool, const PythonRunResult& run)
{
    if (!Failed(run))
        return false;
    // stderr comes first, so when both streams hold the same marker the one in stderr wins.
    const std::string combined = run.stderr_text + "\n" + run.stdout_text;
    const std::string lower = vt_ascii::Lower(combined);
    std::string name;
    bool import_name = true;
    if (!VtExtractAfterToken(combined, "No module named", name) &&
        !VtExtractAfterToken(combined, "no module named", name)) {
        // From here the name comes from an install command or a known phrase, so it is already a
        // package name and must not be cut at a dot.
        import_name = false;
        // The longer marker has to be tried first: a hyphen is a word character, so the shorter
        // one would return "--disable-pip-version-check" as the package.
        if (!VtExtractAfterToken(lower, "pip install --user --disable-pip-version-check", name) &&
            !VtExtractAfterToken(lower, "pip install --user", name)) {
            if (lower.find("openpyxl python package is required") != std::string::npos)
                name = "openpyxl";
            else if (lower.find("install pymupdf") != std::string::npos)
                name = "pymupdf";
            else if (lower.find("missing pdf form dependency") != std::string::npos ||
                     lower.find("missing pdf text extraction dependency") != std::string::npos ||
                     lower.find("install pypdf") != std::string::npos)
                name = "pypdf";
        }
    }
    name = VtTrimPackageToken(name);
    if (name.empty())
        return false;
    // A dotted import is cut to its top-level module: "yaml.reader" becomes "yaml". Under azure
    // and google the full dotted name is kept, because many separate packages share those
    // prefixes.
    if (import_name) {
        const size_t dot = name.find('.');
        if (dot != std::string::npos) {
            const std::string head = vt_ascii::Lower(name.substr(0, dot));
            if (head != "azure" && head != "google")
                name = VtTrimPackageToken(name.substr(0, dot));
        }
    }
    const std::string module = name;
    std::string package;
    std::string error;
    const bool installable = python_arg_policy::NormalizeAllowedPythonPackage(module, package, error);
    // Used only in the unsupported card, to show the name that was considered: "My_Mod" appears as
    // "my-mod".
    std::string inferred = vt_ascii::Lower(module);
    for (char& c : inferred) {
        if (c == '_')
            c = '-';
    }
    const std::string both = vt_ascii::Lower(run.stdout_text + "\n" + run.stderr_text);
    // Either marker means the output was relayed from another machine. This is tested before
    // `installable`, because a local install would not help there even for an allowed package.
    const bool remote = both.find("\"remote_exit_code\"") != std::string::npos ||
                        both.find("remote command finished on ") != std::string::npos;
    const std::string bq = "`";
    std::string text;
    if (remote) {
        const std::string n = installable ? package : module;
        tool.title = "Missing Remote Python Package";
        text = "The failed run reports " + bq + n + bq +
               " missing \xE2\x80\x94 but the traceback comes from a REMOTE machine whose output was relayed through "
               "this script, not from this computer's Python.\n\nDo NOT use " + bq + "python_install_package" + bq +
               " \xE2\x80\x94 it installs locally and cannot fix the remote host. Install the package on the remote "
               "machine through the same channel that ran this command (for example " + bq +
               "python -m pip install " + n + bq + " via the remote helper), then retry the failed step once.";
    } else if (installable) {
        tool.title = "Missing Python Package";
        text = "Python needs the package " + bq + package + bq + " before this step can continue.\n\n" +
               "Suggested next step for Vantorell: use " + bq + "python_install_package " + package + bq +
               ", then retry the failed step once.\n\n" +
               "No package was installed yet. The user will see an approval card with the exact package name "
               "before pip runs.";
    } else {
        tool.title = "Unsupported Python Package";
        text = "Python tried to import " + bq + module + bq + ", but the inferred package name " + bq + inferred + bq +
               " is not a simple PyPI name Vantorell can install through python_install_package.\n\n" +
               "The script may need to be rewritten using the standard library, or the user can install the "
               "dependency manually.";
    }
    // The old output has to be copied under the card before the next statement replaces it.
    if (!tool.output.empty())
        text += "\n\nOriginal stdout:\n" + tool.output;
    tool.output = text;
    tool.icon = "\xF0\x9F\x93\xA6";
    tool.output_language = "markdown";
    return true;
}

void ApplyPythonHttpBlockedHint(ToolInvocationResult& tool, const PythonRunResult& run)
{
    if (!Failed(run) || !VtLooksLikeUrllibHttp403(run.stderr_text))
        return;
    // Existing error text is ended with a newline first; the hint's own leading newline then
    // leaves a blank line between them.
    if (!tool.error.empty() && tool.error.back() != '\n')
        tool.error += '\n';
    tool.error +=
        "\nHint: HTTP 403 from urllib usually means the site's bot protection (Cloudflare and similar) refuses "
        "Python's default User-Agent; retrying the same request will fail the same way. To read or hash a public URL, "
        "use web_fetch_url: it saves the exact response bytes and states their size and SHA-256. If a script must "
        "fetch, send an explicit User-Agent header, e.g. urllib.request.Request(url, headers={'User-Agent': "
        "'Mozilla/5.0'}).";
}
