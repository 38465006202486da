/*
 * Checks names against fixed tables before the Python tools use them. A package name is trimmed,
 * lower-cased and mapped from import name to pip name, and only then tested, so the tests see
 * exactly the text that is returned. The checks run from general to specific, and the first
 * failure picks the error message. The helper check is a separate lookup; no state is kept between
 * calls.
 */
#include "tools/python/python_arg_policy.h"

#include "app/base/ascii_case.h"

#include <array>
#include <string_view>
#include <utility>

namespace python_arg_policy {
namespace {

// Keys are written as they look after lower-casing and after "_" became "-", so "PIL" finds "pil".
// No package name on the right is also a key, which keeps a second pass from changing the result.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kImportToPackage{{
    {"docx", "python-docx"},
    {"fitz", "pymupdf"},
    {"pil", "pillow"},
    {"pptx", "python-pptx"},
    {"bs4", "beautifulsoup4"},
    {"yaml", "pyyaml"},
    {"cv2", "opencv-python"},
    {"sklearn", "scikit-learn"},
}};

// Entries must be lower case, because they are compared with a lower-cased name.
constexpr std::array<std::string_view, 12> kReservedHelperNames{
    "python_health.py",   "csv_inspect.py",     "csv_report.py",      "csv_to_xlsx.py",
    "xlsx_inspect.py",    "xlsx_report.py",     "xlsx_create_workbook.py", "pdf_extract_text.py",
    "pdf_inspect_form.py", "pdf_fill_form.py",  "docx_extract_text.py", "docx_inspect.py",
};

// Quotes are stripped along with white space, in any mix.
bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\''; }
// Has no upper-case range: callers pass text that is already lower-cased.
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsAllowed(char c) { return IsAlnum(c) || c == '-' || c == '.'; }
bool EndsWith(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; }
bool StartsWith(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// These names use only allowed characters, so the character test lets them through.
// "requirements-dev.txt" and "dev-requirements.txt" match; "notes.txt" does not.
bool IsRequirementsFile(std::string_view name)
{
    if (name == "requirements.txt")
        return true;
    if (!EndsWith(name, ".txt"))
        return false;
    return StartsWith(name, "requirements-") || StartsWith(name, "requirements.") ||
           name.find("-requirements") != std::string_view::npos || name.find(".requirements") != std::string_view::npos;
}

}  // namespace

// Works on a copy and assigns `package` only after the last check. Example: " 'Scikit_Learn' "
// becomes "scikit-learn", and "cv2" becomes "opencv-python".
bool NormalizeAllowedPythonPackage(const std::string& text, std::string& package, std::string& error)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsTrimmed(text[begin]))
        ++begin;
    while (end > begin && IsTrimmed(text[end - 1]))
        --end;
    std::string name = vt_ascii::Lower(text.substr(begin, end - begin));
    for (char& c : name) {
        if (c == '_')
            c = '-';
    }
    for (const auto& [import_name, package_name] : kImportToPackage) {
        if (name == import_name) {
            name = package_name;
            break;
        }
    }
    if (name.empty()) {
        error = "python_install_package requires one package name.";
        return false;
    }
    for (char c : name) {
        // This is where "numpy==2.0" stops at "=" and "a/b" at "/".
        if (!IsAllowed(c)) {
            error = "python_install_package accepts one simple package name only; no versions, paths, URLs, extras, "
                    "pip flags, or requirements files.";
            return false;
        }
    }
    // "-r" and "--upgrade" pass the character test and are refused here, as is "_x", which has
    // become "-x".
    if (name.front() == '-' || IsRequirementsFile(name)) {
        error = "python_install_package does not accept pip flags or requirements files.";
        return false;
    }
    // Only a leading "." can still fail here, since "-" was refused above.
    if (!IsAlnum(name.front())) {
        error = "python_install_package package names must start with a letter or digit.";
        return false;
    }
    if (!IsAlnum(name.back())) {
        error = "python_install_package package names must end with a letter or digit.";
        return false;
    }
    package = std::move(name);
    error.clear();
    return true;
}

// Compares the whole string, so pass a bare file name: "CSV_Report.py" matches,
// "sub/csv_report.py" does not.
bool IsReservedBuiltInPythonHelperName(const std::string& name)
{
    const std::string lower = vt_ascii::Lower(name);
    for (std::string_view reserved : kReservedHelperNames) {
        if (lower == reserved)
            return true;
    }
    return false;
}

}  // namespace python_arg_policy
