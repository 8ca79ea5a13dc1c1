// NetworkNameList: collects, sorts and deduplicates network names.
#include <server/dhcp/network-name-list.h>

#include <glue/safearray.h>

#include <rt/utf16.h>

#include <algorithm>

void NetworkNameList::add(const com::Bstr &aName)
{
    if (aName.isNotEmpty())
        m_names.push_back(aName);
}

std::vector<com::Bstr> NetworkNameList::sorted() const
{
    std::vector<com::Bstr> names = m_names;
    // Code unit by code unit: upper case before lower case, and no locale involved.
    std::stable_sort(names.begin(), names.end(),
                     [](const com::Bstr &a, const com::Bstr &b) { return RTUtf16Cmp(a.raw(), b.raw()) < 0; });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const com::Bstr &a, const com::Bstr &b) { return RTUtf16Cmp(a.raw(), b.raw()) == 0; }),
                names.end());
    return names;
}

void NetworkNameList::detachTo(SAFEARRAY **aNames) const
{
    std::vector<com::Bstr> const names = sorted();
    com::SafeArray<BSTR> aList(names.size());
    for (size_t i = 0; i < names.size(); i++)
        names[i].cloneTo(&aList[i]);
    aList.detachTo(aNames);
}
