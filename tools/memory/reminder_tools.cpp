// The reminder tools: argument splitting, schedule parsing, and the create, list and cancel bodies.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <locale>
#include <sstream>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "app/base/utf8_scrub.h"
#include "tools/memory/reminder_store.h"

namespace vt_reminders {

namespace {

// Measured in bytes after trimming, so a message with non-ASCII text reaches the limit with fewer
// characters. The error text in CreateFromArgs spells the number out, so change both together.
constexpr size_t kMaxMessageBytes = 4096;
// 365 days of 86400 seconds. ParseSchedule applies it to "in" schedules, and its error text names
// the same bound.
constexpr double kMaxDelaySeconds = 31536000;
constexpr size_t kPreviewBytes = 120;

// A filled `error` is what marks a result as failed, so callers must pass a non-empty text; `body`
// and `body_language` stay empty.
ReminderToolResult Failure(const std::string& error)
{
    ReminderToolResult result;
    result.chips = {"error"};
    result.error = error;
    return result;
}

ReminderToolResult Success(std::vector<std::string> chips, std::string body)
{
    ReminderToolResult result;
    result.chips = std::move(chips);
    result.body = std::move(body);
    result.body_language = "markdown";
    return result;
}

// Reads up to `most` digits at `at` (at least one).
bool ReadNumber(std::string_view text, size_t& at, size_t most, int& value)
{
    // Moves `at` past the digits it takes and leaves a digit beyond `most` in place, so the
    // caller's next check rejects it: in "20260-01-01" the fifth digit meets Expect('-'). The
    // small limits used here also keep `value` from overflowing.
    size_t digits = 0;
    value = 0;
    while (at < text.size() && digits < most && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + (text[at++] - '0');
        ++digits;
    }
    return digits > 0;
}

// Steps over `c` only on a match; otherwise `at` stays where it was.
bool Expect(std::string_view text, size_t& at, char c)
{
    if (at >= text.size() || text[at] != c)
        return false;
    ++at;
    return true;
}

}  // namespace

namespace detail {

bool SplitCreateArgs(const std::string& args, std::string& schedule, std::string& message)
{
    // A line break wins over "|", so a bar in a message on its own line survives: "in 2
    // hours\ncall A|B" gives the message "call A|B". With CR LF the cut is at the CR, and trimming
    // removes the LF left in front of the message.
    size_t cut = args.find_first_of("\r\n");
    if (cut == std::string::npos)
        cut = args.find('|');
    if (cut == std::string::npos)
        return false;
    schedule = TrimAsciiWhitespace(std::string_view(args).substr(0, cut));
    message = TrimAsciiWhitespace(std::string_view(args).substr(cut + 1));
    return !schedule.empty() && !message.empty();
}

// Compares the whole word, ignoring case and trailing dots or commas: "Hrs." becomes "hrs" and
// gives 3600. `seconds` is left alone when the word is unknown.
bool UnitSeconds(const std::string& word, double& seconds)
{
    std::string unit = vt_ascii::Lower(word);
    while (!unit.empty() && (unit.back() == '.' || unit.back() == ','))
        unit.pop_back();
    static constexpr struct {
        const char* name;
        double seconds;
    } kUnits[] = {
        {"sec", 1},    {"secs", 1},     {"second", 1},     {"seconds", 1},
        {"m", 60},     {"min", 60},     {"mins", 60},      {"minute", 60},    {"minutes", 60},
        {"h", 3600},   {"hr", 3600},    {"hrs", 3600},     {"hour", 3600},    {"hours", 3600},
        {"d", 86400},  {"day", 86400},  {"days", 86400},
    };
    for (const auto& entry : kUnits) {
        if (unit == entry.name) {
            seconds = entry.seconds;
            return true;
        }
    }
    return false;
}

bool ParseAbsoluteLocal(const std::string& text, int64_t& epoch)
{
    const std::string_view s(text);
    size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The digit counts are upper limits, so "2026-8-7 9:30" is read just like "2026-08-07 09:30".
    if (!ReadNumber(s, at, 4, year) || !Expect(s, at, '-') || !ReadNumber(s, at, 2, month) || !Expect(s, at, '-') ||
        !ReadNumber(s, at, 2, day))
        return false;
    if (at < s.size() && (s[at] == 'T' || s[at] == 't')) {
        ++at;
    } else {
        const size_t before = at;
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t'))
            ++at;
        if (at == before)
            return false;
    }
    if (!ReadNumber(s, at, 2, hour) || !Expect(s, at, ':') || !ReadNumber(s, at, 2, minute))
        return false;
    if (at < s.size() && s[at] == ':') {
        ++at;
        if (!ReadNumber(s, at, 2, second))
            return false;
    }
    // Anything but blanks after the time fails the parse, so "09:30 PM" or a zone suffix is
    // refused rather than ignored.
    if (!TrimAsciiView(s.substr(at)).empty())
        return false;
    std::tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies on that date; a fixed
    // 0 would move summer times by the length of the shift.
    local.tm_isdst = -1;
    // mktime adjusts out-of-range fields instead of failing, so the result is turned back into
    // fields and compared. 2026-02-30 becomes 2 March, whose month differs, and is refused; month
    // 13 or minute 75 fail the same way.
    const std::time_t t = std::mktime(&local);
    std::tm back {};
    if (!::localtime_r(&t, &back))
        return false;
    // A day past the end of its month, or a wall-clock time skipped by a daylight-saving change,
    // comes back as another time.
    if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != day || back.tm_hour != hour ||
        back.tm_min != minute || back.tm_sec != second)
        return false;
    epoch = static_cast<int64_t>(t);
    return true;
}

bool ParseSchedule(const std::string& schedule, int64_t now, int64_t& due, std::string& error)
{
    const std::string text = TrimAsciiWhitespace(schedule);
    // The keyword includes its blank, so "inside" or a bare "in" does not match and ends at the
    // last error of this method.
    const std::string keyword = vt_ascii::Lower(std::string_view(text).substr(0, 3));
    if (keyword == "in ") {
        std::istringstream in(text.substr(3));
        // With the classic locale "1.5" is read with a decimal point whatever the global locale
        // is.
        in.imbue(std::locale::classic());
        double number = 0;
        std::string word;
        // Written as !(number > 0) so that zero, negative values and NaN all fail in one test.
        if (!(in >> number >> word) || !(number > 0) || !std::isfinite(number)) {
            error = "Relative reminder syntax is 'in <number> <seconds|minutes|hours|days>'.";
            return false;
        }
        std::string rest;
        // Takes all the remaining text, line breaks included, so that "in 2 hours call Mum" gets
        // an error instead of losing the words after the unit.
        std::getline(in, rest, '\0');
        if (!TrimAsciiView(rest).empty()) {
            error = "Relative reminder schedule has unexpected extra text. Put the reminder message on the next line "
                    "(or after '|').";
            return false;
        }
        double per_unit = 0;
        if (!UnitSeconds(word, per_unit)) {
            error = "Unsupported reminder time unit. Use seconds, minutes, hours, or days.";
            return false;
        }
        // The range is tested before rounding, so 0.5 seconds is refused and llround gets a value
        // that fits. "1.5 hours" gives 5400, and 1.5 seconds rounds to 2.
        const double delay = number * per_unit;
        if (delay < 1 || delay > kMaxDelaySeconds) {
            error = "Reminder delay must be between 1 second and 365 days.";
            return false;
        }
        due = now + static_cast<int64_t>(std::llround(delay));
        return true;
    }
    if (keyword == "at ") {
        int64_t at = 0;
        if (!ParseAbsoluteLocal(TrimAsciiWhitespace(std::string_view(text).substr(3)), at)) {
            error = "Absolute reminder syntax is 'at YYYY-MM-DD HH:MM' (24-hour local time).";
            return false;
        }
        // A time equal to `now` counts as past; typed without seconds, the current minute is
        // therefore refused too.
        if (at <= now) {
            error = "Reminder time is in the past. Choose a future local date/time.";
            return false;
        }
        due = at;
        return true;
    }
    error = "Reminder schedule must start with 'in' or 'at'. Examples: 'in 2 hours' or 'at 2026-08-07 09:30'.";
    return false;
}

std::string OneLinePreview(const std::string& text, size_t max_bytes)
{
    // Tabs and line breaks as spaces, runs of spaces as one, no space at either end.
    std::string line = CollapseAsciiWhitespace(text);
    if (line.size() <= max_bytes)
        return line;
    // The dots come out of the limit: with 120, the cut is asked for at 117 bytes. The test
    // against 3 keeps the unsigned subtraction from wrapping.
    line.resize(vt_utf8::CharBoundaryPrefix(line, max_bytes >= 3 ? max_bytes - 3 : 0));
    return line + "...";
}

}  // namespace detail

ReminderToolResult ReminderStore::CreateFromArgs(const std::string& args)
{
    std::string schedule;
    std::string message;
    // Splitting, the length check and schedule parsing use only the arguments and the clock, so
    // they run before the lock, and bad input fails without loading the file.
    if (!detail::SplitCreateArgs(args, schedule, message)) {
        return Failure("reminder_create requires a schedule on the first line and the reminder message on following "
                       "line(s). Slash form may use: in 2 hours | message");
    }
    if (message.size() > kMaxMessageBytes)
        return Failure("Reminder message is too long (maximum 4096 UTF-8 bytes).");
    int64_t due = 0;
    std::string error;
    if (!detail::ParseSchedule(schedule, Now(), due, error))
        return Failure(error);

    std::lock_guard lock(mutex_);
    if (!EnsureLoadedLocked())
        return LoadErrorResultLocked();
    // The local time text is fixed here and stored with the record, so later listings show it
    // without formatting the epoch again.
    ReminderRecord record {MakeIdLocked(), due, detail::FormatLocal(due), message};
    records_.push_back(record);
    if (!SaveLocked()) {
        // The mutex has been held since push_back, so the last record is still the new one.
        // Removing it keeps memory in step with the file, which a failed save leaves unchanged.
        records_.pop_back();
        return Failure(SaveFailureText("Could not save the reminder store at " + path_));
    }
    return Success({"created", record.due_local},
                   "Reminder created.\n\n- ID: `" + record.id + "`\n- Due: " + record.due_local + "\n- Message: " +
                       record.message +
                       "\n- Delivery: in-app while Vantorell is running; if it was closed at the due time, the overdue "
                       "reminder appears after the next launch.");
}

ReminderToolResult ReminderStore::ListPending()
{
    // Held until the text is built, because `sorted` points into `records_` and a change to that
    // vector could leave the pointers dangling. Reminders already shown but not completed are
    // still in `records_` and are listed too.
    std::lock_guard lock(mutex_);
    if (!EnsureLoadedLocked())
        return LoadErrorResultLocked();
    if (records_.empty())
        return Success({"no reminders"}, "No pending reminders.");
    std::vector<const ReminderRecord*> sorted;
    sorted.reserve(records_.size());
    for (const ReminderRecord& r : records_)
        sorted.push_back(&r);
    // Sorts pointers, so the stored order of the records does not change; the tie on id makes the
    // listing come out the same each time.
    std::sort(sorted.begin(), sorted.end(),
              [](const ReminderRecord* a, const ReminderRecord* b) { return detail::DueBefore(*a, *b); });
    std::string body = "Pending reminders:\n";
    body.reserve(sorted.size() * 200);
    for (const ReminderRecord* r : sorted) {
        body += "- `";
        body += r->id;
        body += "` \xE2\x80\x94 ";
        body += r->due_local;
        body += " \xE2\x80\x94 ";
        // Messages may span several lines, and a raw line break would split the list item.
        body += detail::OneLinePreview(r->message, kPreviewBytes);
        body += '\n';
    }
    return Success({std::to_string(sorted.size()) + " pending"}, std::move(body));
}

ReminderToolResult ReminderStore::Cancel(const std::string& args)
{
    const std::string id = TrimAsciiWhitespace(args);
    if (id.empty())
        return Failure("reminder_cancel requires a reminder ID.");
    // `lookup` owns the lock until the method returns, which keeps `found` valid and allows the
    // calls below that need the mutex held. Do not lock `mutex_` again here.
    const LockedLookup lookup = LockAndFind(id);
    if (!lookup.loaded)
        return LoadErrorResultLocked();
    const auto it = lookup.found;
    if (it == records_.end())
        return Failure("Reminder not found: " + id);
    // The record is moved out before erase, which invalidates `it`, so that a failed save can put
    // it back.
    ReminderRecord removed = std::move(*it);
    records_.erase(it);
    shown_ids_.erase(id);
    if (!SaveLocked()) {
        // The record returns at the end, not in its old position; ListPending sorts, so its output
        // does not depend on that.
        records_.push_back(std::move(removed));
        return Failure(SaveFailureText("Could not save the reminder store after cancellation."));
    }
    return Success({"removed"}, "Cancelled reminder `" + id + "`.");
}

}  // namespace vt_reminders
