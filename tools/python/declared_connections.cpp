/*
 * Works out which connections a script's instruction document declares. FindOwningInstructionDoc
 * climbs from the script's folder to the nearest document, ParseDeclaredConnections turns that
 * document's text into a list of names, and IsDeclared tests a connection against the list. Names
 * meet in the form KeyForm gives: AddUnique stores them that way and IsDeclared converts its
 * arguments, so a list built by other means must hold key forms too. The functions share no state,
 * and reading the document's text is left to the caller.
 */
#include "tools/python/declared_connections.h"

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "tools/python/python_resources.h"
#include "tools/python/script_resolution.h"
#include "app/base/path_text.h"

namespace vt_skill_connections {
namespace detail {

// For comparison only: lower case and without trailing slashes, though "/" itself stays. Files are
// opened by the path that has not been through this lowering.
std::string CompareKey(const std::string& path)
{
    std::string key = vt_ascii::Lower(NormalizePathForCompare(path));
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

// Accepts LF and CRLF and returns at least one line, even for empty text: "a\r\nb\n" gives "a",
// "b" and "".
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (true) {
        const size_t lf = text.find('\n', at);
        std::string line = text.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (lf == std::string::npos)
            break;
        at = lf + 1;
    }
    return lines;
}

// Entries are already in key form, so converting the new word once is enough: after "Mail-Key",
// the word "mail_key" is a repeat.
void AddUnique(std::vector<std::string>& names, const std::string& word)
{
    if (word.empty())
        return;
    const std::string key = KeyForm(word);
    for (const std::string& n : names) {
        if (n == key)
            return;
    }
    names.push_back(key);
}

// Skips quotes and Markdown emphasis, then reads up to the first byte outside letters, digits,
// ".", "-" and "_". "**Mail-Key**: for sending" gives "Mail-Key". Trailing punctuation goes as
// well, so "_mail_" gives "mail"; text without a word gives an empty string, which AddUnique
// ignores.
std::string FirstWord(const std::string& text)
{
    const std::string t = TrimAsciiWhitespace(text);
    size_t at = 0;
    while (at < t.size() && (t[at] == '"' || t[at] == '\'' || t[at] == '*' || t[at] == '_' || t[at] == '`'))
        ++at;
    size_t end = at;
    while (end < t.size()) {
        const char c = t[end];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok)
            break;
        ++end;
    }
    std::string word = t.substr(at, end - at);
    while (!word.empty() && (word.back() == '.' || word.back() == '-' || word.back() == '_'))
        word.pop_back();
    return word;
}

bool StripListMarker(const std::string& line_in, std::string& item)
{
    const std::string line = TrimAsciiWhitespace(line_in);
    if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && (line[1] == ' ' || line[1] == '\t')) {
        item = line.substr(2);
        return true;
    }
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    // Something must follow the marker and its blank: "1. x" has one digit and size 4, so 3 < 4
    // passes, while "1." fails.
    if (digits == 0 || digits + 2 >= line.size())
        return false;
    if ((line[digits] == '.' || line[digits] == ')') && (line[digits + 1] == ' ' || line[digits + 1] == '\t')) {
        item = line.substr(digits + 2);
        return true;
    }
    return false;
}

}  // namespace detail

// Works byte by byte and keeps the length: "Mail-Key 2" becomes "mail_key_2", and a two-byte UTF-8
// letter becomes "__".
std::string KeyForm(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        const char lower = vt_ascii::Lower(c);
        c = ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) ? lower : '_';
    }
    return out;
}

std::string FindOwningInstructionDoc(const std::string& script_path, const std::vector<std::string>& roots)
{
    const std::string script = detail::CompareKey(script_path);
    std::string root_key;
    for (const std::string& root : roots) {
        if (root.empty())
            continue;
        const std::string key = detail::CompareKey(root);
        // The slash check makes the match end at a folder boundary: "/skills" holds
        // "/skills/a/run.py" but not "/skills2/run.py". Roots are tried in the order given, so an
        // earlier root wins over a deeper one later on.
        if (script.size() > key.size() + 1 && script.compare(0, key.size(), key) == 0 && script[key.size()] == '/') {
            root_key = key;
            break;
        }
    }
    if (root_key.empty())
        return {};
    std::string folder = vt_path::ParentDir(NormalizePathForCompare(script_path));
    // For root "/s" and script "/s/a/b/run.py" this looks in /s/a/b and /s/a, then stops, as "/s"
    // is no longer than the root key. A nearer WORKFLOW.md wins over a SKILL.md further up.
    while (!folder.empty() && detail::CompareKey(folder).size() > root_key.size()) {
        for (const char* name : {"SKILL.md", "WORKFLOW.md"}) {
            const std::string doc = vt_path::Join(folder, name);
            if (FileExistsRegular(doc))
                return doc;
        }
        folder = vt_path::ParentDir(folder);
    }
    return {};
}

std::vector<std::string> ParseDeclaredConnections(const std::string& text)
{
    const std::vector<std::string> lines = detail::SplitLines(text);
    std::vector<std::string> names;
    size_t body = 0;
    if (lines.size() >= 2) {
        std::string first = lines[0];
        if (first.rfind("\xEF\xBB\xBF", 0) == 0)
            first = first.substr(3);
        if (TrimAsciiWhitespace(first) == "---") {
            size_t close = 1;
            while (close < lines.size() && TrimAsciiWhitespace(lines[close]) != "---")
                ++close;
            // Without a closing "---" there is no frontmatter: body stays 0 and the whole text is
            // read as body.
            if (close < lines.size()) {
                body = close + 1;
                for (size_t i = 1; i < close; ++i) {
                    const std::string& line = lines[i];
                    // Indented lines belong to another key, so a nested "connections" is not taken
                    // for the top-level one.
                    if (line.empty() || line[0] == ' ' || line[0] == '\t')
                        continue;
                    const size_t colon = line.find(':');
                    if (colon == std::string::npos ||
                        vt_ascii::Lower(TrimAsciiWhitespace(std::string_view(line).substr(0, colon))) != "connections")
                        continue;
                    std::string value = TrimAsciiWhitespace(std::string_view(line).substr(colon + 1));
                    if (!value.empty()) {
                        if (value.front() == '[')
                            value.erase(0, 1);
                        if (!value.empty() && value.back() == ']')
                            value.pop_back();
                        // "[mail, Web-Api]" loses its brackets and splits into "mail" and
                        // "web_api"; "[]" leaves an empty word, which AddUnique drops.
                        size_t at = 0;
                        while (true) {
                            const size_t comma = value.find(',', at);
                            detail::AddUnique(names, detail::FirstWord(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
                            if (comma == std::string::npos)
                                break;
                            at = comma + 1;
                        }
                        continue;
                    }
                    // With no value on the key's line, the indented list items below it are read.
                    // The first line that is empty, not indented or not an item ends the list.
                    for (size_t j = i + 1; j < close; ++j) {
                        const std::string& item_line = lines[j];
                        std::string item;
                        if (item_line.empty() || (item_line[0] != ' ' && item_line[0] != '\t') ||
                            !detail::StripListMarker(item_line, item))
                            break;
                        detail::AddUnique(names, detail::FirstWord(item));
                    }
                }
            }
        }
    }
    bool in_code = false;
    bool in_section = false;
    for (size_t i = body; i < lines.size(); ++i) {
        const std::string line = TrimAsciiWhitespace(lines[i]);
        // A fence line toggles the state, so headings and lists inside a code example declare
        // nothing.
        if (line.rfind("```", 0) == 0 || line.rfind("~~~", 0) == 0) {
            in_code = !in_code;
            continue;
        }
        if (in_code)
            continue;
        if (!line.empty() && line[0] == '#') {
            const size_t start = line.find_first_not_of('#');
            const std::string heading =
                vt_ascii::Lower(TrimAsciiWhitespace(start == std::string::npos ? std::string_view() : std::string_view(line).substr(start)));
            // A heading of any level opens or ends the section, so items under a "### Notes"
            // inside it no longer count.
            in_section = heading == "connections";
            continue;
        }
        std::string item;
        if (in_section && detail::StripListMarker(line, item))
            detail::AddUnique(names, detail::FirstWord(item));
    }
    return names;
}

// Either name is enough: a declared "mail-token" is stored as "mail_token" and matches the
// variable MAIL_TOKEN, whatever the connection is called.
bool IsDeclared(const std::vector<std::string>& declared, const std::string& connection, const std::string& variable)
{
    const std::string a = KeyForm(connection);
    const std::string b = KeyForm(variable);
    for (const std::string& d : declared) {
        if (d == a || d == b)
            return true;
    }
    return false;
}

}  // namespace vt_skill_connections
