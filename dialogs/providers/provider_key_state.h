// The "API key" column of the provider list: whether a provider can be asked.
#pragma once

#include <string>

#include "inference/endpoint_store.h"

class SecretsStore;

// "ChatGPT: <e-mail>", "ChatGPT: signed in", "ChatGPT: plan use not allowed", "ChatGPT: sign in
// needed", "Not required", "Saved" or "Needs API key".
std::string ProviderKeyState(const EndpointStore::Endpoint& endpoint, const SecretsStore* secrets);
