// A result code as the texts for users and logs show it.
#pragma once

#include <com/hresult.h>
#include <glue/utf8str.h>

namespace com {

/**
 * The result's name and number, "E_FAIL (0x80004005)": the API's own codes (QUIL_E_...), COM's
 * and the platform's by name, a platform error wrapped in a result by the error's name, and a
 * result nobody names by its number alone ("0x80AB0001").
 */
Utf8Str resultText(HRESULT hrc);

} // namespace com
