// Texts of the model download rows: byte counts and the hardware wording of descriptions.
#pragma once

#include <cstdint>
#include <string>

// "?" for a negative count; else B, KB, MB, GB or TB (1024-based), no decimals for bytes and one
// otherwise: 1536 is "1.5 KB".
std::string FormatBytes(int64_t bytes);

// Rewrites a catalogue description's GPU wording into Mac memory sizes ("Needs 10+ GB VRAM."
// becomes "Needs a Mac with 16 GB+ of memory."). A number too large to read is left as it is.
std::string VtMacWording(const std::string& text);
