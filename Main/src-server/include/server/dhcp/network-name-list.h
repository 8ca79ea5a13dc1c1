// NetworkNameList: the network names that machines' adapters use, as the root object lists
// them (InternalNetworks, GenericNetworkDrivers): sorted by UTF-16 code unit, each once.
#pragma once

#include <glue/bstr.h>

#include <com/safearray.h>

#include <vector>

class NetworkNameList
{
public:
    /** An adapter's name; an empty one names no network and is left out. */
    void add(const com::Bstr &aName);
    /** The names in order, duplicates removed. */
    std::vector<com::Bstr> sorted() const;
    /** sorted() as an array of strings. */
    void detachTo(SAFEARRAY **aNames) const;

private:
    std::vector<com::Bstr> m_names;
};
