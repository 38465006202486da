// Links to single GGUF model files: checking a pasted link without touching the network, the
// probe that asks the server for the file's first bytes and size, and the small naming rules
// that decide where such a file goes in the models folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ChatRequestControl;

namespace model_url {

struct ParseResult {
    bool ok = false;
    std::string url;       // the https address to download; empty unless ok
    std::string filename;  // the file name, percent-decoded; empty unless ok
    std::string error;     // the message for the user; empty when ok
};

// Checks a pasted link and turns it into a download address and a file name, or into one
// plain-language message saying what is wrong. A file page of the model-hosting site becomes
// its download address.
ParseResult Parse(const std::string& text);

// True for a file that goes with a model rather than being one (a vision projector or a draft).
bool IsCompanionFilename(const std::string& name);

// The name of the model's own folder for `name`: the name without ".gguf" and without trailing
// dots and blanks ("model" when nothing is left), followed by " (n)" from n = 2 on.
std::string BundleFolderName(const std::string& name, int n);

namespace detail {

// The model-hosting site's host names; `host` is given in lower case.
bool IsHuggingFaceHost(const std::string& host);
// "%XX" escapes decoded; a "%" without two hex digits after it stays; "+" stays "+".
std::string PercentDecode(const std::string& text);
// One part of a model split into several files ("...-00001-of-00003.gguf"); `name` in lower case.
bool IsSplitPart(const std::string& name);
// A name that every common file system can store as one file name.
bool IsSafeFilename(const std::string& name);

}  // namespace detail
}  // namespace model_url

// What the probe learnt about a link.
struct ModelUrlProbe {
    bool ok = false;          // the server answered with a file that begins with "GGUF"
    int64_t totalBytes = -1;  // the file's size; -1 when the server did not say
    std::string error;        // the message for the user; empty when ok
};

// Asks the server for the first four bytes of `url` (following up to nine requests of
// redirects), checks the GGUF magic and reads the total size. Blocks; run it on a worker. The
// probe is counted among the open model transfers, so exit cuts it short; `control`, when
// given, cancels it too.
ModelUrlProbe ProbeModelUrl(const std::string& url, std::shared_ptr<ChatRequestControl> control = nullptr,
                            int timeoutSeconds = 30);
