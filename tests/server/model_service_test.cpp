// The model service's shut-down: server events posted afterwards never arrive.
#include <gtest/gtest.h>
#include <wx/app.h>

#include "app/app_state.h"
#include "app/base/user_folders.h"
#include "app/base/ui_event_post.h"
#include "server/model_service.h"
#include "server/server_events.h"

TEST(ModelService, EventsPostedAfterShutdownAreDropped)
{
    VtUseXdgFileLayout();
    wxTheApp->SetAppName("Vantorell");
    AppState state;
    ModelService service(state);
    auto alive = service.AliveToken();
    EXPECT_TRUE(vantorell_ui_event_post::QueueIfAlive(&service, alive, new vt::WorkerEvent(wxEVT_SERVER_READY)));
    service.Shutdown();
    EXPECT_FALSE(vantorell_ui_event_post::QueueIfAlive(&service, alive, new vt::WorkerEvent(wxEVT_SERVER_ERROR)));
    service.Shutdown();  // a second shut-down (the destructor's) is harmless
    service.DeletePendingEvents();
}
