// Wording of the model manager's questions and notes.
#include "models/link_texts.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "app/base/ascii_case.h"
#include "app/base/byte_format.h"

namespace model_links {
namespace {

// Builds the sentences shown around a link download or a deletion from names, byte counts and
// folder labels passed in by the caller. Nothing here touches the disk or keeps state, so the
// caller gathers the facts first. SizeText and FormatSize supply the sizes inside the longer
// texts, and the line from CheckSpace is made to be handed on as the freeLine of DownloadQuestion
// or ReplaceQuestion.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, or the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

int64_t Decimal(const std::string& text)
{
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be a number: "12x", an empty text and a value past the int64_t range
    // all give 0. A minus sign is accepted, so the result can be negative.
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// "a" or "an" as the phrase is spoken: "an 11.3 GB", "an 8.0 GB", "an unknown size", "a 1.8 TB".
std::string WithArticle(const std::string& phrase)
{
    bool an = !phrase.empty() && std::string_view("aeiouAEIOU").find(phrase[0]) != std::string_view::npos;
    if (!phrase.empty() && phrase[0] >= '0' && phrase[0] <= '9') {
        // Eight, eleven and eighteen open with a vowel sound, as do eleven thousand and so on.
        const size_t digits = phrase.find_first_not_of("0123456789");
        const size_t whole = digits == std::string::npos ? phrase.size() : digits;
        // Length decides for 11 and 18: "11" has two digits and "11000" five, both leaving 2 when
        // divided by 3, so they take "an". "110" and "1100" leave 0 and 1 and take "a". A leading
        // 8 takes "an" at any length.
        an = phrase[0] == '8' || (whole % 3 == 2 && (phrase.starts_with("11") || phrase.starts_with("18")));
    }
    return (an ? "an " : "a ") + phrase;
}

}  // namespace

std::string FormatSize(uint64_t bytes)
{
    return VtHumanBytes(bytes, kDiskByteStyle);
}

std::string SizeText(int64_t probedBytes)
{
    // Zero counts as unknown too, and the test keeps a negative count from turning into a huge
    // unsigned one.
    return probedBytes < 1 ? "unknown size" : FormatSize(static_cast<uint64_t>(probedBytes));
}

SpaceCheck CheckSpace(const std::string& name, int64_t probedBytes, int64_t freeBytes)
{
    SpaceCheck check;
    // With the free space unknown the download is neither refused nor given a line.
    if (freeBytes < 0)
        return check;
    // An unknown size passes, since there is nothing to compare. Otherwise the spare gigabyte is
    // added: a file of 5000000000 bytes needs 6073741824 bytes free.
    if (probedBytes < 1 || freeBytes >= probedBytes + kSpareBytes) {
        check.line = "Free space on the drive: " + FormatSize(static_cast<uint64_t>(freeBytes)) + "\n";
        return check;
    }
    check.refused = true;
    check.error = "Not enough disk space: " + name + " needs " + SizeText(probedBytes) + " and the drive has " +
                  FormatSize(static_cast<uint64_t>(freeBytes)) + " free.";
    return check;
}

std::string LargeDownloadQuestion(const std::string& name, int64_t bytes, int64_t freeBytes)
{
    std::string text = name + " is " + WithArticle(SizeText(bytes)) + " download.\n";
    if (freeBytes >= 0)
        text += "Free space on the drive: " + FormatSize(static_cast<uint64_t>(freeBytes)) + "\n";
    return text + "\nDownload it now?";
}

std::string IdenticalCopyNote(const std::string& name, const std::string& label)
{
    return name + " is already in your models folder" + (label.empty() ? "" : " (in " + label + ")") +
           " and is the same size as the linked file, so it was not downloaded again. Delete your copy first to "
           "force a fresh download.";
}

std::string DownloadQuestion(const std::string& name, int64_t probedBytes, const std::string& freeLine,
                             const std::string& folder)
{
    // The free-space line brings its own line break or is empty, so "Saved to:" starts a line
    // either way.
    return "Download " + name + " (" + SizeText(probedBytes) + ")?\n\n" + freeLine + "Saved to: " + folder;
}

std::string ReplaceQuestion(const ReplaceFacts& f)
{
    const std::string place = f.label.empty() ? "your models folder" : "your models folder (in " + f.label + ")";
    std::string text = f.name + " is already in " + place + ".\n\n";
    // The sizes are not compared here, so a caller that knows both must have ruled out equal ones;
    // IdenticalCopyNote words that case. A copy of 0 bytes still counts as known.
    if (f.probedBytes >= 1 && f.yourBytes >= 0)
        text += "The linked file is a different size (yours: " + FormatSize(static_cast<uint64_t>(f.yourBytes)) +
                ", link: " + SizeText(f.probedBytes) + "), so it is probably a different version of the file.\n\n";
    else
        text += "Vantorell can't tell whether the linked file is the same as yours.\n\n";
    if (!f.keepBothFolder.empty())
        text += "Keep both: saves the new file in its own folder (" + f.keepBothFolder + ").\n";
    text += "Replace: overwrites your copy when the download finishes. If the download fails, your copy is kept.";
    if (f.loaded)
        text += " This model is loaded right now; eject it before replacing it.";
    text += "\n\nDownload size: " + SizeText(f.probedBytes) + "\n" + f.freeLine;
    return text;
}

std::string CompletionNote(const std::string& name, bool isCompanion, const std::string& label, bool modelLoaded)
{
    // The order of the tests matters: a model ignores the label, a companion with a label is
    // described by its folder, and only a loose companion is told apart by name.
    if (!isCompanion)
        return "Downloaded " + name + ". It's now in your model picker.";
    if (!label.empty())
        return "Downloaded " + name + " into " + label + ". It loads with that model the next time the model starts" +
               (modelLoaded ? " (eject it and load it again to use it now)" : "") + ".";
    if (vt_ascii::Lower(name).find("mmproj") != std::string::npos)
        return "Downloaded " + name + " to the models folder. Projectors aren't listed in the model picker; this one "
               "pairs with a loose model whose file name matches.";
    return "Downloaded " + name + " to the models folder. Draft models aren't listed in the model picker, and are "
           "only used from inside a model's own folder in the default models location.";
}

std::string ProgressNote(const std::string& name, const std::string& progressText, long percent)
{
    const size_t bar = progressText.find('|');
    // The text is expected as "done|total". With "1048576|4194304" and 25 percent the note reads
    // "1.0 MB of 4.0 MB (25%)". Without the bar both counts become 0 and the total is left out.
    const int64_t done = bar == std::string::npos ? 0 : Decimal(progressText.substr(0, bar));
    const int64_t total = bar == std::string::npos ? 0 : Decimal(progressText.substr(bar + 1));
    // Decimal can return a negative number, which the unsigned cast would turn into an enormous
    // size.
    std::string text = "Downloading " + name + " - " + FormatSize(static_cast<uint64_t>(std::max<int64_t>(done, 0)));
    if (total >= 1)
        text += " of " + FormatSize(static_cast<uint64_t>(total)) + " (" + std::to_string(percent) + "%)";
    return text;
}

std::string OneLine(std::string message)
{
    // Pairs go first; in the other order a blank line would become two spaces.
    ReplaceAll(message, "\n\n", " ");
    ReplaceAll(message, "\n", " ");
    return message;
}

std::string DeleteQuestion(const std::string& name, const std::string& path, bool configured)
{
    std::string text = "Delete \"" + name + "\"?\n\nFile: " + path + "\n\n";
    if (configured)
        text += "This model is currently selected/configured for Vantorell. If you delete it, choose another model "
                "before sending your next message.\n\n";
    return text + "This cannot be undone.";
}

}  // namespace model_links
