/*
 * Turns saved models and a server's fetched list into the rows of a model checklist, and holds the
 * helpers around it. FetchedRows prepares labels and texts once per fetched list, and
 * BuildModelChecklist merges them with the saved models under the search text. PlanChecklistEdits
 * reduces the difference between two row lists to at most two edits, and SetModelPickerVisibility
 * applies a tick to the saved models. The rest formats, reads or shortens text.
 */
#include "dialogs/providers/model_checklist.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "app/base/ascii_case.h"
#include "dialogs/providers/model_list_fetch.h"

void FetchedRows::Update(const std::vector<std::string>& ids, const std::map<std::string, std::string>& names,
                         const std::map<std::string, int>& sizes)
{
    // The same input returns at once, so repeated calls are cheap; otherwise all the derived
    // tables are rebuilt together. labels_ and texts_ run parallel to ids_, one entry per id.
    if (ids == ids_ && names == names_ && sizes == sizes_)
        return;
    ids_ = ids;
    names_ = names;
    sizes_ = sizes;
    index_.clear();
    index_.reserve(ids_.size());
    labels_.clear();
    labels_.reserve(ids_.size());
    texts_.clear();
    texts_.reserve(ids_.size());
    for (const std::string& id : ids_) {
        index_.insert(id);
        const auto name = names_.find(id);
        const bool named = name != names_.end() && !name->second.empty();
        std::string pretty = PrettyNameFromId(id);
        std::string text = id;
        if (named && name->second != pretty)
            text += "  =  " + name->second;
        if (const int size = SizeOf(id); size > 0)
            text += "   \u00b7 " + FormatContextTokens(size);
        labels_.push_back(named ? name->second : std::move(pretty));
        texts_.push_back(std::move(text));
    }
}

int FetchedRows::SizeOf(const std::string& id) const
{
    const auto it = sizes_.find(id);
    return it == sizes_.end() ? 0 : it->second;
}

Checklist BuildModelChecklist(const ChecklistInput& in)
{
    static const std::vector<EndpointStore::Model> kNone;
    const std::vector<EndpointStore::Model>& models = in.models ? *in.models : kNone;
    const std::string& filter = in.search;
    FetchedRows local;
    if (!in.fetched)
        local.Update(in.fetched_ids, in.fetched_names, in.fetched_sizes);
    const FetchedRows& fetched = in.fetched ? *in.fetched : local;
    const bool anyFetched = !fetched.Ids().empty();
    Checklist out;
    out.rows.reserve(models.size() + fetched.Ids().size());
    std::unordered_set<std::string_view> modelRows;  // ids of models of groups 1 and 2
    modelRows.reserve(models.size());
    auto addModel = [&](const EndpointStore::Model& m) {
        // Recorded before the filter can return, so a saved model hidden by the search isn't added
        // again as a fetched row.
        modelRows.insert(m.id);
        // Ticked models the server doesn't list stay visible whatever the search says. With no
        // fetched list, nothing counts as missing.
        const bool missing = m.show_in_picker && anyFetched && !fetched.Contains(m.id);
        if (!filter.empty() && !missing && !vt_ascii::ContainsNoCase(m.id, filter) &&
            !vt_ascii::ContainsNoCase(m.display_name, filter))
            return;
        std::string text = m.id;
        if (!m.display_name.empty() && m.display_name != m.id && m.display_name != PrettyNameFromId(m.id))
            text += "  =  " + m.display_name;
        if (m.image_output)
            text += "   [image]";
        if (m.no_tools)
            text += "   (chat only)";
        // The saved limit beats the fetched size; if neither is above zero, no size is shown.
        if (const long long size = m.context_limit > 0 ? m.context_limit : fetched.SizeOf(m.id); size > 0)
            text += "   \u00b7 " + FormatContextTokens(size);
        if (missing)
            text += "   (not on this server)";
        out.rows.push_back({m.id, std::move(text), m.show_in_picker});
    };
    size_t inPicker = 0, pickedFetched = 0, pickedMissing = 0;
    for (const EndpointStore::Model& m : models) {
        if (!m.show_in_picker)
            continue;
        ++inPicker;
        (fetched.Contains(m.id) ? pickedFetched : pickedMissing) += 1;
        addModel(m);
    }
    // Unticked saved models that the server doesn't list get no row at all.
    for (const EndpointStore::Model& m : models)
        if (!m.show_in_picker && fetched.Contains(m.id))
            addModel(m);
    const std::vector<std::string>& ids = fetched.Ids();
    for (size_t i = 0; i < ids.size(); ++i) {
        if (modelRows.count(ids[i]))
            continue;
        if (!filter.empty() && !vt_ascii::ContainsNoCase(ids[i], filter) &&
            !vt_ascii::ContainsNoCase(fetched.Label(i), filter))
            continue;
        out.rows.push_back({ids[i], fetched.Text(i), false});
    }
    out.note = inPicker == 1 ? "1 model in your picker" : std::to_string(inPicker) + " models in your picker";
    if (anyFetched) {
        out.note += "  \u00b7  " + std::to_string(pickedFetched) + " of this server's " + std::to_string(fetched.Count());
        if (pickedMissing > 0)
            out.note += "  \u00b7  " + std::to_string(pickedMissing) + " not on this server";
    }
    if (!in.search.empty())
        out.note += "  (" + std::to_string(out.rows.size()) + " shown)";
    return out;
}

std::string PickerSummary(const std::vector<EndpointStore::Model>& models)
{
    size_t n = 0;
    for (const EndpointStore::Model& m : models)
        n += m.show_in_picker ? 1 : 0;
    if (n == 0)
        return "Click a model to add it to your picker.";
    return std::to_string(n) + (n == 1 ? " model" : " models") +
           " in your picker. Click a row to add it, untick to remove it.";
}

// Only the first entry with the id is changed. Hiding keeps the entry with its settings; hiding an
// unknown id does nothing, while showing one adds a new entry.
void SetModelPickerVisibility(std::vector<EndpointStore::Model>& models, const std::string& id, bool show)
{
    for (EndpointStore::Model& m : models) {
        if (m.id == id) {
            m.show_in_picker = show;
            return;
        }
    }
    if (!show)
        return;
    EndpointStore::Model m;
    m.id = id;
    m.display_name = PrettyNameFromId(id);
    m.image_output = IdLooksLikeImageModel(id);
    m.show_in_picker = true;
    models.push_back(m);
}

// Uses a short unit only when it divides exactly: 131072 becomes 128K, 200000 becomes 200K and
// 4097 keeps its digits.
std::string FormatContextTokens(long long n)
{
    if (n <= 0)
        return {};
    if (n % 1048576 == 0)
        return std::to_string(n / 1048576) + "M";
    if (n % 1000000 == 0)
        return std::to_string(n / 1000000) + "M";
    if (n % 1024 == 0)
        return std::to_string(n / 1024) + "K";
    if (n % 1000 == 0)
        return std::to_string(n / 1000) + "K";
    return std::to_string(n);
}

// Blank input is valid and leaves tokens at 0; bad input returns false, also with 0. K and M are
// binary here, so "128k" gives 131072, and the result must lie between 4096 and 2097152.
bool ParseContextTokens(const std::string& text, int& tokens)
{
    tokens = 0;
    std::string s;
    for (char c : text)
        if (c != ' ' && c != ',' && c != '_' && c != '\t')
            s += c;
    if (s.empty())
        return true;
    long long multiplier = 1;
    if (s.back() == 'k' || s.back() == 'K')
        multiplier = 1024;
    else if (s.back() == 'm' || s.back() == 'M')
        multiplier = 1048576;
    if (multiplier != 1)
        s.pop_back();
    // At most nine digits get through, so stoll can't overflow.
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    const long long value = std::stoll(s) * multiplier;  // 64 bits: "999999999M" does not wrap
    if (value < 4096 || value > 2097152)
        return false;
    tokens = static_cast<int>(value);
    return true;
}

// Strips the equal rows at both ends and replaces what lies between. With A B C D before and A X D
// after, p is 1 and s is 1, so two rows at 1 are removed and one is inserted from after[1]. Equal
// lists give no edits.
std::vector<ChecklistEdit> PlanChecklistEdits(const std::vector<ChecklistRow>& before,
                                              const std::vector<ChecklistRow>& after)
{
    const size_t n = before.size(), m = after.size();
    size_t p = 0;
    while (p < n && p < m && before[p] == after[p])
        ++p;
    size_t s = 0;
    while (s < n - p && s < m - p && before[n - 1 - s] == after[m - 1 - s])
        ++s;
    const size_t mb = n - p - s, ma = m - p - s;
    if (mb == 0 && ma == 0)
        return {};
    auto same = [&](size_t b, size_t a, size_t count) {
        return std::equal(before.begin() + static_cast<std::ptrdiff_t>(b),
                          before.begin() + static_cast<std::ptrdiff_t>(b + count),
                          after.begin() + static_cast<std::ptrdiff_t>(a));
    };
    // A moved row needs just one removal and one insertion: A B C to B C A removes row 0, then
    // inserts after[2] at 2, a position counted after the removal.
    if (mb == ma && mb >= 2) {
        // The first row of the span went to its end, or the last one to its start.
        if (same(p + 1, p, mb - 1))
            return {{p, 1, 0, 0}, {p + mb - 1, 0, 1, p + mb - 1}};
        if (same(p, p + 1, mb - 1))
            return {{p + mb - 1, 1, 0, 0}, {p, 0, 1, p}};
    }
    return {{p, mb, ma, p}};
}

// Counts UTF-8 characters, not bytes, so no character is cut in two. The ellipsis is one of the
// keep characters: with keep at 10, 4 come from the start and 5 from the end.
std::string ShortenInMiddle(const std::string& text, size_t keep)
{
    std::vector<size_t> starts;  // where each character starts
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    if (starts.size() <= keep)
        return text;
    if (keep <= 1)
        return "\u2026";
    const size_t head = (keep - 1) / 2;
    const size_t tail = keep - 1 - head;
    return text.substr(0, starts[head]) + "\u2026" + text.substr(starts[starts.size() - tail]);
}
