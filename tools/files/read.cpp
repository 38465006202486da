// read: the file's text up to the context budget, cut on a whole character and line, with chips
// for every change made to it (UTF-16 shown as UTF-8, a byte-order mark removed).
#include "tools/files/read.h"

#include "app/base/ascii_case.h"
#include "app/base/utf8_scrub.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/files/read_common.h"

// Reads as much of one file as the context budget allows, then converts, trims and labels it. When
// OpenForReading fails it has already filled the result, so the early return is complete. UTF-16
// is converted before the binary test, because its zero bytes would make plain text look binary.
ReadResult ReadFile(const std::string& arg, const ToolContext& ctx)
{
    const auto start = ToolClock::now();
    ReadResult result;
    std::string path;
    read_detail::OpenedFile file;
    if (!read_detail::OpenForReading(arg, ctx, start, "File too large to read: ", result, path, file))
        return result;

    const uint64_t size = file.Size();
    const uint64_t budget = ContextByteBudget(ctx.context_tokens, kReadBudgetCap);
    const bool truncated = size > budget;
    std::string text = file.ReadPrefix(static_cast<size_t>(std::min(size, budget)));
    const bool utf16 = TranscodeUtf16BomToUtf8(text);
    if (truncated)
        text.resize(vt_utf8::CompletePrefix(text));
    // Counted before the truncation notice is added, so the chip gives lines of the file only.
    const size_t lines = CountTextLines(text);
    const std::string size_chip = VtHumanBytes(size, kToolByteStyle);
    if (truncated) {
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += "\n[... truncated: showing " + VtHumanBytes(text.size(), kToolByteStyle) + " of " + size_chip +
                " to fit model context (ctx=" + std::to_string(ctx.context_tokens) + " tokens) ...]\n";
    }
    if (read_detail::LooksBinary(text)) {
        read_detail::ShowAsHex(result, size, text, start);
        return result;
    }
    result.chips.push_back(size_chip);
    result.chips.push_back(truncated ? VtCount(lines, "shown line", "shown lines") : VtCount(lines, "line", "lines"));
    if (truncated)
        result.chips.push_back("truncated");
    if (utf16)
        result.chips.push_back("UTF-16 shown as UTF-8");
    if (text.size() > 2 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text.erase(0, 3);
        result.chips.push_back("UTF-8 BOM");
    }
    // Compared after the byte-order mark is gone: such a file is three bytes short of size and so
    // not marked whole. A read that returned fewer bytes fails the same test.
    result.body_is_whole_file = size != 0 && !truncated && !utf16 && text.size() == size;
    result.body = size == 0 ? "(empty file: 0 bytes)\n" : std::move(text);
    result.body_language = InferBodyLang(path);
    // Lowered first, so "SKILL.md" matches as well.
    const std::string name = vt_ascii::Lower(tool_path_safety::Basename(path));
    if (!truncated && (name == "skill.md" || name == "workflow.md"))
        result.inline_threshold = ContextByteBudget(ctx.context_tokens, kSmallReadBudgetCap);
    result.chips.push_back(VtElapsedChip(start));
    return result;
}
