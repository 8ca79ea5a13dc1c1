// The text descriptor of a VMDK image: "key=value" lines, extent lines and "ddb." keys, kept
// as lines so that a rewrite changes only the keys it sets.
#pragma once

#include <rt/types.h>

#include <string>
#include <vector>

class VmdkDescriptor
{
public:
    /** Parses the text (up to its first zero byte); false when it is not a descriptor. */
    bool parse(const char *pch, size_t cch);
    /** The value of a key without quotes, or null when absent. */
    const std::string *get(const std::string &strKey) const;
    /** Sets a key ("ddb." keys quoted, at the end; others before the extent lines). */
    void set(const std::string &strKey, const std::string &strValue);
    void remove(const std::string &strKey);
    std::string text() const;

    struct Extent
    {
        std::string strAccess;
        uint64_t cSectors = 0;
        std::string strType;
        std::string strFile;
    };
    const std::vector<Extent> &extents() const { return m_aExtents; }
    void addExtent(const Extent &Ext);

private:
    struct Line
    {
        std::string strText;
        std::string strKey; ///< empty for comments, blank and extent lines
        std::string strValue;
    };
    std::vector<Line> m_aLines;
    std::vector<Extent> m_aExtents;
};
