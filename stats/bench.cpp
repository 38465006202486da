// "/bench" argument parsing, prompt, run lines, summary and log rows.
#include "stats/bench.h"

#include <algorithm>
#include <cstdio>

#include "app/base/ascii_case.h"
#include "records/tsv_table.h"

namespace bench {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Used for the run lines and for the "cache" column of the log, so a changed label also changes
// what is written to the file.
const char* CacheLabel(CacheState state)
{
    switch (state) {
    case kCold: return "cold";
    case kWarm: return "warm";
    default: return "?";
    }
}

// Two decimals below ten seconds, one from there on: 90 ms is "0.09 s" and 12300 ms is "12.3 s".
std::string Seconds(double ms) { return vt_tsv::Fixed(ms / 1000.0, ms < 10000.0 ? 2 : 1) + " s"; }

// `format` must hold exactly one conversion for a double. Output beyond 63 characters is cut by
// snprintf.
std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// Options are set word by word, so after a false return the words before the bad one have already
// taken effect: "20 cold x" leaves runs at 20 and cold on. `stop` and `help` are only ever set to
// true, so the caller has to start them as false. When several numbers are given, the last one
// counts.
bool ParseArgs(std::string_view args, Options& options, bool& stop, bool& help, std::string& error)
{
    size_t at = 0;
    while (at < args.size()) {
        while (at < args.size() && IsSpace(args[at]))
            ++at;
        size_t end = at;
        while (end < args.size() && !IsSpace(args[end]))
            ++end;
        // Only blanks were left. Without this check the empty token would pass the digit test
        // below, as all_of is true for an empty range, and std::stoi would throw.
        if (end == at)
            break;
        const std::string token = vt_ascii::Lower(args.substr(at, end - at));
        at = end;
        if (token == "cold") {
            options.cold = true;
        } else if (token == "long") {
            options.long_prompt = true;
        } else if (token == "stop") {
            stop = true;
        } else if (token == "help" || token == "?") {
            // At most three digits, so std::stoi can't overflow. "0" and "999" get the range
            // message, while "1000" is treated as an unknown option.
            help = true;
        } else if (token.size() <= 3 && std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            const int n = std::stoi(token);
            if (n < 1 || n > 50) {
                error = "Runs must be between 1 and 50.";
                return false;
            }
            options.runs = n;
        } else {
            error = "Unknown option \"" + token + "\".";
            return false;
        }
    }
    return true;
}

// The numbers in this text repeat the defaults in Options, the limits in ParseArgs and the target
// lengths of BuildPrompt; change them together.
const std::string& UsageText()
{
    static const std::string text =
        "Usage: /bench [runs] [cold] [long]   \xc2\xb7   /bench stop\n"
        "  runs  number of runs, 1-50 (default 5)\n"
        "  cold  disable the prompt cache on every run (local models)\n"
        "  long  ~4k-token prompt instead of ~512 (stresses prompt processing)\n"
        "Each run sends a fixed prompt and generates 128 tokens. Run 1 is always cold on local models. Results go "
        "to Shared/Benchmarks.";
    return text;
}

// The result depends on `long_prompt` alone, so all runs of a series send the same text and can be
// compared, and a prompt cache can match it from the second run on.
std::string BuildPrompt(bool long_prompt)
{
    static const char* const kSentences[] = {
        "The river bends twice before it reaches the old stone bridge.",
        "A lighthouse keeper writes the weather in a leather notebook.",
        "Farmers bring apples, pears and honey to the Saturday market.",
        "The train leaves the valley at dawn and returns after dark.",
        "Children fly paper kites above the harbor on windy afternoons.",
        "A small bakery on the corner sells bread until noon each day.",
        "The museum keeps a map of the coast drawn two centuries ago.",
        "Snow closes the mountain pass for most of the winter months.",
    };
    std::string prompt = "Reference notes for a speed test (read them, no need to repeat them):\n";
    const int lines = long_prompt ? 240 : 30;
    for (int k = 1; k <= lines; ++k)
        prompt += std::to_string(k) + ". " + kSentences[(k - 1) % 8] + "\n";
    prompt += "\nNow write a long, detailed story about the lighthouse keeper (about 150 words). Plain prose only, no "
              "lists or headings.";
    return prompt;
}

// The server's own count wins when it is there: a server_cache_n of 0 means cold even if
// cached_tokens is 500. Otherwise cached_tokens decides, and a negative value means that the state
// is unknown.
CacheState CacheStateOf(const TurnStats& stats)
{
    if (stats.server_timings && stats.server_cache_n >= 0)
        return stats.server_cache_n > 0 ? kWarm : kCold;
    if (stats.cached_tokens > 0)
        return kWarm;
    return stats.cached_tokens == 0 ? kCold : kUnknown;
}

std::string RunLine(const Run& run, int32_t total)
{
    const TurnStats& s = run.stats;
    std::string line = "run " + std::to_string(run.number) + "/" + std::to_string(total) + " \xc2\xb7 " +
                       CacheLabel(run.cache);
    // Negative figures mean "not reported", and their part of the line is left out rather than
    // shown as a number.
    if (s.prompt_tokens >= 0)
        line += " \xc2\xb7 pp " + std::to_string(s.prompt_tokens) + " tok";
    // A warm run may process only a few prompt tokens, too few for a telling speed. The limit of
    // 64 is the same as in Summary, so both texts leave out the same runs.
    if (s.server_timings && s.server_prompt_n > 63 && s.server_prompt_per_second > 0)
        line += Format(" @ %.0f tok/s", s.server_prompt_per_second);
    if (s.completion_tokens >= 0)
        line += " \xc2\xb7 tg " + std::to_string(s.completion_tokens) + " tok";
    const double speed = s.GenerationSpeed();
    if (speed > 0)
        line += Format(" @ %.1f tok/s", speed);
    if (s.first_token_ms >= 0)
        line += " \xc2\xb7 first token " + Seconds(s.first_token_ms);
    return line;
}

// Takes a copy, so sorting doesn't disturb the caller's order. {0, 40, 10, 30, 20} loses the 0 and
// gives (20 + 30) / 2 = 25.
double Median(std::vector<double> values)
{
    // Written as !(v > 0) so that NaN goes too; it would break the ordering that std::sort relies
    // on.
    std::erase_if(values, [](double v) { return !(v > 0); });
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Summary(const std::vector<Run>& runs, const std::string& model_name, bool remote,
                    const std::string& saved_path)
{
    std::string text = "Benchmark \xc2\xb7 " + model_name + (remote ? " (remote)" : " (local)") + " \xc2\xb7 " +
                       std::to_string(runs.size()) + (runs.size() == 1 ? " run\n" : " runs\n");
    // Indexed by CacheState, so the order must follow the enum.
    static const char* const kGroupLabels[] = {"cold", "warm", "cache?"};
    for (int state = kCold; state <= kUnknown; ++state) {
        std::vector<double> gen, prompt, first;
        size_t count = 0;
        for (const Run& run : runs) {
            if (run.cache != state)
                continue;
            ++count;
            gen.push_back(run.stats.GenerationSpeed());
            if (run.stats.server_timings && run.stats.server_prompt_n >= 64)
                prompt.push_back(run.stats.server_prompt_per_second);
            first.push_back(run.stats.first_token_ms);
        }
        if (count == 0)
            continue;
        char head[64];
        // The count covers every run of the group, while Median skips values that aren't above 0,
        // so a median can rest on fewer runs than the head line states.
        std::snprintf(head, sizeof head, "  %-5s (%zu):", kGroupLabels[state], count);
        text += head;
        if (const double m = Median(gen); m > 0)
            text += Format("  tg %.1f tok/s", m);
        if (const double m = Median(prompt); m > 0)
            text += Format("  \xc2\xb7  pp %.0f tok/s", m);
        if (const double m = Median(first); m > 0)
            text += "  \xc2\xb7  first token " + Seconds(m);
        text += "\n";
    }
    text += std::string("  (medians") + (remote ? "; remote speeds include network and provider time" : "") + ")\n";
    // With a path the text ends without a newline, otherwise with one; BenchController::Finish
    // looks at the last character before adding more.
    if (!saved_path.empty())
        text += "Saved: " + saved_path;
    return text;
}

// The three leading columns must stay in the order in which TsvRow writes them.
const std::string& TsvHeader()
{
    static const std::string header = "run\tcache\tprompt_size\t" + TurnStats::TsvHeader();
    return header;
}

std::string TsvRow(const Run& run, bool long_prompt, const std::string& time_text, const std::string& fallback_model)
{
    return std::to_string(run.number) + "\t" + CacheLabel(run.cache) + "\t" + (long_prompt ? "long" : "short") + "\t" +
           run.stats.TsvRow(time_text, fallback_model);
}

std::string LogFileName(const std::string& stamp, const std::string& display_name)
{
    std::string name;
    for (const char c : display_name) {
        // Works on bytes, so a two-byte UTF-8 letter becomes two dashes. "My model/7B" gives
        // "My-model-7B"; replacing the slash keeps the name a single path component.
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        name += keep ? c : '-';
    }
    // Only ASCII is left at this point, so the cut can't split a character.
    if (name.size() > 60)
        name.resize(60);
    if (name.empty())
        name = "model";
    return stamp + "_" + name + ".tsv";
}

}  // namespace bench
