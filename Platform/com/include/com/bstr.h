// BSTR: the UTF-16 string of the COM interfaces. A null BSTR and an empty one are distinct
// values; the interfaces hand out and take both.
#pragma once

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR *;
using LPCOLESTR = const OLECHAR *;
using BSTR = OLECHAR *;
