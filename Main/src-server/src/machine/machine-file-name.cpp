// Machine names as file names.
#include <server/machine/machine-file-name.h>

#include <string>

com::Utf8Str machineNameForFile(const com::Utf8Str &aName)
{
    std::string str(aName.c_str());
    for (char &ch : str)
        if (ch == '/')
            ch = '_';
    if (str == "." || str == "..")
        str.assign(str.size(), '_');
    return com::Utf8Str(str.c_str());
}
