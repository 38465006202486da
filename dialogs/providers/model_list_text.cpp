/*
 * Turns picker models into lines of text, reads such lines back into models, and merges them into
 * the full list. ModelsToText and ParseModelsText must agree on quoting and tags: both take
 * IdLooksLikeImageModel as the default for image output, so a change to that rule changes what an
 * untagged line means. MergePickerModels then applies the parsed models by id.
 */
#include "dialogs/providers/model_list_text.h"

#include <unordered_map>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "dialogs/providers/model_list_fetch.h"

namespace {

bool EndsWithNoCase(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && vt_ascii::EqualsNoCase(std::string_view(text).substr(text.size() - tail.size()), tail);
}

// The quoted value when `name` is a whole quoted string (white space may follow); else false.
bool Unquote(const std::string& name, std::string& value)
{
    // Starts behind the opening quote, which the caller has already checked. A backslash takes the
    // next character as it is, so \" does not end the value. Anything but blanks or tabs after the
    // closing quote makes this false, and the caller then keeps the raw text, quotes included.
    value.clear();
    for (size_t i = 1; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '\\' && i + 1 < name.size()) {
            value += name[++i];
        } else if (c == '"') {
            return TrimSpaceTabView(std::string_view(name).substr(i + 1)).empty();
        } else {
            value += c;
        }
    }
    return false;
}

}  // namespace

std::string ModelsToText(const std::vector<EndpointStore::Model>& models)
{
    std::string text;
    for (const EndpointStore::Model& m : models) {
        if (!m.show_in_picker)
            continue;
        text += m.id;
        if (!m.display_name.empty()) {
            text += " = \"";
            for (char c : m.display_name) {
                if (c == '"' || c == '\\')
                    text += '\\';
                text += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
            }
            text += '"';
        }
        // The [text] tag is written just for a model whose id looks like an image model's but
        // which gives text; without it the reader would guess image from the id.
        if (m.image_output)
            text += " [image]";
        else if (IdLooksLikeImageModel(m.id))
            text += " [text]";
        if (m.no_tools)
            text += " [no-tools]";
        text += '\n';
    }
    return text;
}

std::vector<EndpointStore::Model> ParseModelsText(const std::string& text)
{
    std::vector<EndpointStore::Model> out;
    std::unordered_map<std::string, size_t> positions;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = TrimAsciiWhitespace(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty())
            continue;
        EndpointStore::Model m;
        int imageChoice = -1;  // -1 unset, 1 image, 0 text
        // Takes tags off the end one at a time, in whatever order they stand. The rightmost of
        // [image] and [text] is met first and wins, so "x [image] [text]" is a text model. The
        // numbers cut off are the tags' lengths: 10, 7 and 6. A tag inside a quoted name is left
        // alone, since that line ends in a quote.
        for (bool matched = true; matched;) {
            matched = false;
            if (EndsWithNoCase(line, "[no-tools]")) {
                m.no_tools = true;
                line.resize(line.size() - 10);
                matched = true;
            } else if (EndsWithNoCase(line, "[image]")) {
                if (imageChoice < 0)
                    imageChoice = 1;
                line.resize(line.size() - 7);
                matched = true;
            } else if (EndsWithNoCase(line, "[text]")) {
                if (imageChoice < 0)
                    imageChoice = 0;
                line.resize(line.size() - 6);
                matched = true;
            }
            line = std::string(TrimEndView(line, " \t"));
        }
        std::string name;
        // Splits at the first '=', so the name may contain more of them.
        if (const size_t eq = line.find('='); eq != std::string::npos) {
            m.id = std::string(TrimSpaceTabView(std::string_view(line).substr(0, eq)));
            name = std::string(TrimSpaceTabView(std::string_view(line).substr(eq + 1)));
            std::string unquoted;
            if (!name.empty() && name.front() == '"' && Unquote(name, unquoted))
                name = unquoted;
        } else {
            m.id = line;
        }
        if (m.id.empty())
            continue;
        m.display_name = name.empty() ? PrettyNameFromId(m.id) : name;
        m.image_output = imageChoice < 0 ? IdLooksLikeImageModel(m.id) : imageChoice == 1;
        // Position of each id in `out`: a catalogue's worth of lines stays linear.
        if (const auto [at, added] = positions.try_emplace(m.id, out.size()); added)
            out.push_back(std::move(m));
        else
            out[at->second] = std::move(m);
        if (end == text.size())
            break;
    }
    return out;
}

void MergePickerModels(std::vector<EndpointStore::Model>& models, const std::vector<EndpointStore::Model>& parsed)
{
    std::unordered_map<std::string, size_t> first;  // id -> its first model
    first.reserve(models.size() + parsed.size());
    for (size_t i = 0; i < models.size(); ++i) {
        models[i].show_in_picker = false;
        // try_emplace keeps the first index of a repeated id, so later duplicates in `models` just
        // stay out of the picker.
        first.try_emplace(models[i].id, i);
    }
    for (const EndpointStore::Model& p : parsed) {
        // Stores indexes, not pointers, because push_back may move the models. An appended id is
        // entered here as well, so a repeat of it in `parsed` updates that model instead of adding
        // a second.
        const auto [at, added] = first.try_emplace(p.id, models.size());
        if (added) {
            models.push_back(p);
            continue;
        }
        EndpointStore::Model& m = models[at->second];
        // Saved before the assignment overwrites it. The text form carries no context limit, so an
        // edit as text would otherwise lose the one already set.
        const int keep = m.context_limit;
        m = p;
        if (p.context_limit <= 0)
            m.context_limit = keep;
    }
}
