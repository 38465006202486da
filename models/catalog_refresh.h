// Keeping the cached model catalogue in step with the vendor's site: one fetch of the catalogue
// file over HTTPS with strict limits, validation, and a crash-safe replacement of the cache file
// when the document is valid and new. Outcomes go to the application's log only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/base/ui_event_post.h"

class ChatRequestControl;
class wxEvtHandler;

struct CatalogRefreshInputs {
    std::string cachePath;
    std::string appVersion;
    int timeoutSeconds = 8;
};

// The whole refresh on the calling thread; true when the cache file was replaced (the owner is
// then told). `control` cancels it and cuts its connection.
bool RunCatalogRefresh(const CatalogRefreshInputs& inputs, ChatRequestControl& control);

// Starts the refresh on a background thread (vt::RunWorker); when it replaced the cache file,
// `refreshed` runs on `target`'s thread while `alive` holds. A thread that cannot be started
// means no refresh.
void StartCatalogRefresh(wxEvtHandler* target, vantorell_ui_event_post::WeakAlive alive, std::string cachePath,
                         std::string appVersion, std::function<void()> refreshed);

// Replaces `path` with `bytes` through vt::StagedWriteFile (mode 0644), creating its folder when
// missing; false (old file untouched, no temporary left) on failure.
bool WriteCatalogFile(const std::string& path, const std::string& bytes);
