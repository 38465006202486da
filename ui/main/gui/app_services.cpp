// Finding the application's services from a window.
#include "ui/main/gui/app_services.h"

#include <wx/app.h>

AppServices* VtGetAppServices()
{
    return dynamic_cast<AppServices*>(wxApp::GetInstance());
}
