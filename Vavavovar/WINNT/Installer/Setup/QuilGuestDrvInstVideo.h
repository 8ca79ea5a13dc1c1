// The older kernel's video driver installation from "QuilVideo.inf" in a folder.
#pragma once

#include <string>

/** Installs the INF's first driver on the legacy display device of its service; false when a
 *  step fails. */
bool QuilGuestDrvInstVideo(const std::string &folder);
