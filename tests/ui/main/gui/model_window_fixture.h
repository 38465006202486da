// Main windows with their model binding: model files in the temporary models folder, AI
// connections on 127.0.0.1 in the application's connection store, the stand-in llama-server as
// the local server on a free port, and the transcript read back as text.
#pragma once

#include <unistd.h>

#include <string>

#include "app/base/secrets_store.h"
#include "inference/endpoint_store.h"
#include "server/gui/model_switcher.h"
#include "server/server_events.h"
#include "server/server_manager.h"
#include "tests/inference/log_capture.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/support/test_env.h"
#include "tests/ui/main/gui/main_window_fixture.h"
#include "ui/main/gui/status_dot.h"

namespace vt_main_test {

class ModelWindowTest : public MainWindowTest {
protected:
    void PrepareSettings() override
    {
        resources = vt_test::MakeTempDir("resources");
        ASSERT_EQ(::symlink((vt_test::BinDir() + "/llama-server").c_str(), (resources + "/llama-server").c_str()), 0);
        ::setenv("VANTORELL_RESOURCES_DIR", resources.c_str(), 1);
        ModelSwitcher::launchPortForTesting = vt_test::FreePort();
    }

    void SetUp() override
    {
        MainWindowTest::SetUp();
        ServerTimings timings;
        timings.pollWaitStepMs = 5;
        timings.killGraceMs = 3000;
        service->Server().SetTimings(timings);
    }

    void TearDown() override
    {
        MainWindowTest::TearDown();
        ModelSwitcher::downloaderFactory = nullptr;
        ModelSwitcher::managerFactory = nullptr;
        ModelSwitcher::launchPortForTesting = 0;
        ::unsetenv("VT_STANDIN_READY_AFTER_MS");
        ::unsetenv("VT_STANDIN_EXIT_CODE");
    }

    // A model file in the models folder.
    std::string Model(const std::string& name)
    {
        const std::string path = ServerManager::GetModelsDir() + "/" + name + ".gguf";
        EXPECT_TRUE(vt_test::WriteFile(path, "GGUF"));
        return path;
    }

    // Connections "one" and "two" (both offering "shared") on a closed loopback port, with a key,
    // in place of the seeded ones.
    void AddConnections()
    {
        state->GetEndpointStore().endpoints.clear();
        state->GetSecretsStore().SetSecret("prov", "api_key", "sk-test");
        for (const char* id : {"one", "two"}) {
            EndpointStore::Endpoint e;
            e.id = id;
            e.display_name = std::string("Conn ") + id;
            e.base_url = "http://127.0.0.1:9";
            e.secret_provider = "prov";
            e.models = {{"shared", "Shared Model", false, false, true, 0},
                        {std::string("own-") + id, std::string("Own ") + id, false, false, true, 0}};
            state->GetEndpointStore().endpoints.push_back(e);
        }
    }

    // A window whose first-window start-up already happened elsewhere (no initial server).
    MyFrame* OpenLater()
    {
        service->SetInitialServerStarted();
        return Open();
    }

    // Loads a model through the service and waits until it is ready.
    void LoadAndWait(const std::string& model)
    {
        ASSERT_TRUE(service->RequestLocalModel(model, Config()));
        ASSERT_TRUE(vt_test::PumpUntil([this] { return service->IsReady(); }));
        vt_test::PumpEvents(30);
    }

    ServerConfig Config() const
    {
        ServerConfig config = state->MakeServerConfig();
        config.port = ModelSwitcher::launchPortForTesting;
        return config;
    }

    static std::string Transcript(MyFrame* frame) { return CopiedTranscript(frame).utf8_string(); }
    static bool Shows(MyFrame* frame, const std::string& text) { return Transcript(frame).find(text) != std::string::npos; }
    static std::string Label(MyFrame* frame)
    {
        return Internals(frame).topWidgets.modelLabel->GetLabel().utf8_string();
    }

    std::string resources;
};

}  // namespace vt_main_test
