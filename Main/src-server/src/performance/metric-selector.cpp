// pm::MetricSelector and pm::matchMetricPattern.
#include <server/pm/metric-selector.h>
#include <server/pm/object-identity.h>

#include <glue/safearray.h>
#include <glue/utf8str.h>

#include <cstring>

namespace pm {

namespace {

/** The rest of the pattern against the rest of the name; colon-matched carries over. */
bool matchPatternFrom(const char *pszPattern, const char *pszName, bool fColonMatched) noexcept
{
    for (;;)
    {
        char const chPattern = *pszPattern;
        if (!chPattern)
            return !*pszName;
        if (chPattern == '*')
        {
            // A '?' right after a star needs no character of its own.
            while (*pszPattern == '*' || *pszPattern == '?')
                ++pszPattern;
            char const chNext = *pszPattern;
            if (chNext == ':' && !pszPattern[1] && !fColonMatched)
                return !std::strchr(pszName, ':');
            if (chNext == ':')
                fColonMatched = true;
            for (const char *psz = pszName;; ++psz)
            {
                if (*psz == chNext && (!chNext || matchPatternFrom(pszPattern + 1, psz + 1, fColonMatched)))
                    return true;
                if (!*psz)
                    return false;
            }
        }
        if (chPattern == ':')
        {
            if (!fColonMatched && !pszPattern[1])
                return !*pszName; // a trailing colon: the name has no aggregate suffix
            if (*pszName != ':')
                return false;
            fColonMatched = true;
        }
        else if (chPattern == '?')
        {
            if (!*pszName)
                return false;
        }
        else if (chPattern != *pszName)
            return false;
        ++pszPattern;
        ++pszName;
    }
}

} // namespace

bool matchMetricPattern(const char *pszPattern, const char *pszName) noexcept
{
    return matchPatternFrom(pszPattern, pszName, false);
}

MetricSelector::MetricSelector(SAFEARRAY *psaNames, SAFEARRAY *psaObjects)
{
    com::SafeArray<BSTR> const names(psaNames);
    com::SafeIfaceArray<IUnknown> const objects(psaObjects);
    std::vector<std::string> utf8Names;
    utf8Names.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        utf8Names.emplace_back(com::Utf8Str(names[i]).c_str());
    std::vector<IUnknown *> objectList(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        objectList[i] = objects[i];
    addObjectNames(utf8Names, objectList);
}

void MetricSelector::addPatternList(const std::string &strText, IUnknown *pObject)
{
    ComPtr<IUnknown> const pIdentity = objectIdentity(pObject);
    size_t offStart = 0;
    for (;;)
    {
        size_t const offComma = strText.find(',', offStart);
        m_pairs.emplace_back(pIdentity, strText.substr(offStart, offComma == std::string::npos ? std::string::npos
                                                                                             : offComma - offStart));
        if (offComma == std::string::npos)
            break;
        offStart = offComma + 1;
    }
}

void MetricSelector::addObjectNames(const std::vector<std::string> &names, const std::vector<IUnknown *> &objects)
{
    if (objects.empty())
    {
        if (names.empty())
            addPatternList("*", nullptr);
        for (const std::string &strName : names)
            addPatternList(strName, nullptr);
        return;
    }
    for (size_t i = 0; i < objects.size(); ++i)
    {
        // Two or more names pair with the objects; an object beyond them has no name and selects nothing.
        if (names.empty())
            addPatternList("*", objects[i]);
        else if (names.size() == 1)
            addPatternList(names[0], objects[i]);
        else if (i < names.size())
            addPatternList(names[i], objects[i]);
    }
}

bool MetricSelector::matches(IUnknown *pIdentity, const char *pszName) const noexcept
{
    for (const auto &[pObject, strPattern] : m_pairs)
        if ((!pObject || pObject == pIdentity) && matchMetricPattern(strPattern.c_str(), pszName))
            return true;
    return false;
}

} // namespace pm
