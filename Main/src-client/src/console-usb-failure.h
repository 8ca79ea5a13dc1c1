// The text of a proxy device that could not be created for a USB device, by monitor status.
#pragma once

#include <glue/utf8str.h>

com::Utf8Str consoleUsbProxyFailureText(int vrc);
