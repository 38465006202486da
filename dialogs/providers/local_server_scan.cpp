/*
 * Probes ports on this computer for servers that list models, one thread per port, and names those
 * that answer. ScanLocalServers gives each thread its own slot, ProbePort fills it only on
 * success, and a port still at zero marks a slot to drop. LocalServerName picks the label, and
 * SameLocalBase compares addresses apart from the scan.
 */
#include "dialogs/providers/local_server_scan.h"

#include <thread>

#include "app/base/ascii_case.h"
#include "dialogs/providers/model_list_fetch.h"
#include "dialogs/providers/provider_presets.h"

const std::vector<int>& LocalServerPorts()
{
    static const std::vector<int> kPorts = {8080, 8081, 8082, 8083, 8084, 8085, 8086, 8087,
                                            8088, 8089, 8090, 1234, 1919, 8000, 11434};
    return kPorts;
}

namespace {

void ProbePort(int port, LocalServerInfo& slot)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const FetchModelsResult answer = FetchModelIds(base + "/v1/models", "", "", {}, false, 3);
    if (!answer.ok || answer.ids.empty())
        return;
    slot.port = port;
    slot.base_url = base;
    slot.model_ids = answer.ids;
    for (const auto& [id, size] : answer.context_sizes)
        slot.context_by_model[id] = size;
    // The props request is made by base URL, not by model, so its size can only be credited when
    // the server lists exactly one model that has none yet.
    if (answer.ids.size() == 1 && !slot.context_by_model.count(answer.ids[0]))
        if (const int size = FetchPropsContext(base); size != 0)
            slot.context_by_model[answer.ids[0]] = size;
    slot.name = LocalServerName(port, answer.owner);
}

}  // namespace

std::vector<LocalServerInfo> ScanLocalServers(const std::vector<int>& ports)
{
    // Full size from the start: each thread holds a reference to its slot, which a growing vector
    // would break. Slots are read only after the joins.
    std::vector<LocalServerInfo> slots(ports.size());
    std::vector<std::thread> probes;
    probes.reserve(ports.size());
    for (size_t i = 0; i < ports.size(); ++i)
        probes.emplace_back([port = ports[i], &slot = slots[i]] { ProbePort(port, slot); });
    for (std::thread& t : probes)
        t.join();
    std::vector<LocalServerInfo> found;
    for (LocalServerInfo& slot : slots)
        if (slot.port != 0)
            found.push_back(std::move(slot));
    return found;
}

std::string LocalServerName(int port, const std::string& ownedBy)
{
    // The owner is checked before the port, so a vLLM server on 11434 is still named vLLM.
    const std::string owner = vt_ascii::Lower(ownedBy);
    if (owner == "llamacpp" || owner == "llama.cpp")
        return "llama.cpp server";
    if (owner == "vllm")
        return "vLLM";
    if (port == 11434)
        return "Ollama";
    if (port == 1919)
        return "FreeToken";
    if (port == 1234)
        return "LM Studio";
    for (const char* generic : {"", "openai", "system", "user", "organization", "organization_owner", "owner",
                                "library", "local", "me"})
        if (owner == generic)
            return "Local server";
    return PrettyNameFromId(ownedBy);
}

bool SameLocalBase(const std::string& a, const std::string& b)
{
    auto normal = [](std::string url) {
        url = vt_ascii::Lower(vt_providers::NormalizeBaseUrl(std::move(url)));
        if (const size_t at = url.find("://localhost"); at != std::string::npos)
            url.replace(at, 12, "://127.0.0.1");
        return url;
    };
    return normal(a) == normal(b);
}
