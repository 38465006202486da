// Finding the application's services from a window.
#include "ui/main/gui/app_services.h"

#include <wx/app.h>

namespace {
AppServices* g_testServices = nullptr;
}  // namespace

void VtSetAppServicesForTesting(AppServices* services)
{
    g_testServices = services;
}

AppServices* VtGetAppServices()
{
    if (g_testServices)
        return g_testServices;
    return dynamic_cast<AppServices*>(wxApp::GetInstance());
}
