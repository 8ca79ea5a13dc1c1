// pm::MetricSelector: the (object, pattern) pairs that the names and objects of a metrics call
// select, and pm::matchMetricPattern, the name matching with '*', '?' and the colon before an
// aggregate suffix.
#pragma once

#include <com/safearray.h>
#include <com/unknown.h>
#include <glue/com-ptr.h>

#include <string>
#include <utility>
#include <vector>

namespace pm {

/** Byte for byte, case-sensitive; a trailing ':' stands for a name without aggregate suffix. */
bool matchMetricPattern(const char *pszPattern, const char *pszName) noexcept;

class MetricSelector
{
public:
    MetricSelector() = default;
    /** From a call's name and object arrays; an absent or mistyped array counts as empty. */
    MetricSelector(SAFEARRAY *psaNames, SAFEARRAY *psaObjects);

    /** One pair per comma-separated piece of strText (pieces are not trimmed). */
    void addPatternList(const std::string &strText, IUnknown *pObject);
    /** The call's rule for the two arrays (names already UTF-8). */
    void addObjectNames(const std::vector<std::string> &names, const std::vector<IUnknown *> &objects);
    /** pIdentity is the object's IUnknown identity; a pair with no object matches every one. */
    bool matches(IUnknown *pIdentity, const char *pszName) const noexcept;
    const std::vector<std::pair<ComPtr<IUnknown>, std::string>> &pairs() const noexcept { return m_pairs; }

private:
    std::vector<std::pair<ComPtr<IUnknown>, std::string>> m_pairs;
};

} // namespace pm
