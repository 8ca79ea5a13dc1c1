// The text of the error information a failed call left on the calling thread.
#pragma once

#include <glue/error-info.h>
#include <glue/utf8str.h>

#include <string>

/** The text of the error the last failed call left on this thread (consumed). */
inline std::string lastErrorText()
{
    com::ErrorInfo info;
    info.initFromCurrentThread();
    return com::Utf8Str(info.getText()).c_str();
}
