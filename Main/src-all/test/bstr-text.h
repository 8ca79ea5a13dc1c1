// A BSTR as the UTF-8 text the tests compare.
#pragma once

#include <glue/bstr.h>
#include <glue/utf8str.h>

#include <string>

inline std::string str(const com::Bstr &bstr)
{
    return com::Utf8Str(bstr).c_str();
}
