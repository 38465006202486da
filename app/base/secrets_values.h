// The two stored forms of a secret (a JSON string literal, or {"$env": NAME}) and the name
// clean-ups applied to what the user types.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vt_secrets {

// Trims ASCII whitespace, removes one matching pair of surrounding " or ', trims again.
std::string StripOneMatchingQuotePair(std::string_view text);

// Accepts $env:NAME, env:NAME, %NAME% and quoted names; returns the bare name (case kept).
std::string NormalizeEnvRefName(std::string_view text);

// Upper-case ASCII letters and digits, every other run as one "_", none at either end.
std::string EnvNameComponent(std::string_view text);

// The literal stored form decoded, or nothing when the text is not a JSON string literal.
std::optional<std::string> TryDecodeJsonStringLiteral(const std::string& stored);

// The normalised variable name of a stored {"$env": NAME}, or nothing (also for an empty name).
std::optional<std::string> TryParseEnvRefJson(const std::string& stored);

// The stored form of an environment reference.
std::string EnvRefJson(const std::string& name);

}  // namespace vt_secrets
