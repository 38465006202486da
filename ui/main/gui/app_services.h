// What a main window needs of the running application: its settings, its model service and
// conversation registry, and a way to open one more window. The application object provides it;
// the window reaches it through this interface so that it never depends on the application.
#pragma once

#include "conversations/conversation_registry.h"

class AppState;
class ModelService;

class AppServices {
public:
    virtual ~AppServices() = default;

    virtual AppState* GetAppState() const = 0;
    virtual ModelService* GetModelService() const = 0;
    virtual ConversationRegistry& GetConversationRegistry() = 0;
    // Opens one more main window next to the current top window.
    virtual void OpenNewWindowFromSecondLaunch() = 0;
    // A window ends with work it could keep nowhere (its chat unsaved and no recovery copy
    // written): the program's exit status says so.
    virtual void ReportLostWork() {}
};

// The running application's services, or null when the process's application object provides
// none (tests that build a window on their own).
AppServices* VtGetAppServices();

// Tests that build windows without the application object provide the services here; null
// returns to the application's own.
void VtSetAppServicesForTesting(AppServices* services);

// Services over given settings and model service, with a registry of its own: for windows built
// without the application object (tests, benchmarks).
class FixedAppServices : public AppServices {
public:
    AppState* GetAppState() const override { return state; }
    ModelService* GetModelService() const override { return service; }
    ConversationRegistry& GetConversationRegistry() override { return registry; }
    void OpenNewWindowFromSecondLaunch() override {}

    AppState* state = nullptr;
    ModelService* service = nullptr;
    ConversationRegistry registry;
};
