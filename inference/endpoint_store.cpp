// Loading of "endpoints.json".
#include "inference/endpoint_store.h"

#include "app/user_folders.h"

#include <Poco/JSON/Parser.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

std::string EndpointStore::GetEndpointsFilePath()
{
    return VtUserLocalDataDir() + "/endpoints.json";
}

bool EndpointStore::Load()
{
    savingDisabled_ = false;
    loadError_.clear();
    const std::string path = filePath_.empty() ? GetEndpointsFilePath() : filePath_;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return true;  // no file yet: no connections
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    if (!in || in.bad()) {
        savingDisabled_ = true;
        loadError_ = "cannot read " + path;
        return false;
    }
    try {
        Poco::JSON::Parser parser;
        if (parser.parse(text.str()).type() != typeid(Poco::JSON::Object::Ptr))
            throw std::runtime_error("the top level is not a JSON object");
    } catch (const std::exception& e) {
        savingDisabled_ = true;
        loadError_ = std::string("invalid JSON: ") + e.what();
        return false;
    }
    return true;
}
