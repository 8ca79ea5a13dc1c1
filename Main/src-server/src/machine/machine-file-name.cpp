// Machine names: as given to a machine, and as file names.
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

com::Utf8Str machineNameTrimmed(const com::Utf8Str &aName)
{
    std::string str(aName.c_str());
    size_t const offFirst = str.find_first_not_of(" \t\n\v\f\r");
    if (offFirst == std::string::npos)
        return com::Utf8Str();
    size_t const offLast = str.find_last_not_of(" \t\n\v\f\r");
    return com::Utf8Str(str.substr(offFirst, offLast - offFirst + 1).c_str());
}
