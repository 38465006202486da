// What a main window needs of the running application: its settings, its model service and
// conversation registry, and a way to open one more window. The application object provides it;
// the window reaches it through this interface so that it never depends on the application.
#pragma once

class AppState;
class ConversationRegistry;
class ModelService;

class AppServices {
public:
    virtual ~AppServices() = default;

    virtual AppState* GetAppState() const = 0;
    virtual ModelService* GetModelService() const = 0;
    virtual ConversationRegistry& GetConversationRegistry() = 0;
    // Opens one more main window next to the current top window.
    virtual void OpenNewWindowFromSecondLaunch() = 0;
};

// The running application's services, or null when the process's application object provides
// none (tests that build a window on their own).
AppServices* VtGetAppServices();

// Tests that build windows without the application object provide the services here; null
// returns to the application's own.
void VtSetAppServicesForTesting(AppServices* services);
