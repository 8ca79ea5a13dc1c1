// Parsing and rewriting the VMDK text descriptor.
#include "vd-vmdk-descriptor.h"

#include <cstring>

namespace {

// Newline is not in the set because parse() has already split on it; the carriage return is, so
// text with CRLF line ends parses the same way.
std::string trim(const std::string &str)
{
    size_t const iFirst = str.find_first_not_of(" \t\r");
    // An all-blank string must leave here: substr() throws when its start is npos.
    if (iFirst == std::string::npos)
        return std::string();
    return str.substr(iFirst, str.find_last_not_of(" \t\r") - iFirst + 1);
}

std::string unquote(const std::string &str)
{
    // The length test matters for a lone quote, which is both front and back and would make size()
    // - 2 wrap.
    if (str.size() >= 2 && str.front() == '"' && str.back() == '"')
        return str.substr(1, str.size() - 2);
    return str;
}

// Fills pExt from a line such as RW 2048 SPARSE "a.vmdk": the part before the first quote gives
// the three fields, the quoted part the file name. Without a closing quote strFile stays as it
// was, and whatever follows the name is ignored.
bool parseExtent(const std::string &strLine, VmdkDescriptor::Extent *pExt)
{
    // ACCESS SECTORS TYPE "FILE" [OFFSET]
    size_t const iQuote = strLine.find('"');
    size_t const iQuoteEnd = iQuote == std::string::npos ? iQuote : strLine.find('"', iQuote + 1);
    std::string const strHead = strLine.substr(0, iQuote);
    char szAccess[16], szType[16];
    unsigned long long cSectors;
    // The widths of 15 leave room for the terminator in the 16-byte arrays.
    if (sscanf(strHead.c_str(), "%15s %llu %15s", szAccess, &cSectors, szType) != 3)
        return false;
    pExt->strAccess = szAccess;
    pExt->cSectors = cSectors;
    pExt->strType = szType;
    if (iQuoteEnd != std::string::npos)
        pExt->strFile = strLine.substr(iQuote + 1, iQuoteEnd - iQuote - 1);
    return true;
}

} // namespace

bool VmdkDescriptor::parse(const char *pch, size_t cch)
{
    // writeDescriptor() pads the descriptor's sectors with zeros, so the text ends at the first
    // one, or at cch when there is none.
    const char *pchEnd = static_cast<const char *>(memchr(pch, '\0', cch));
    std::string const strText(pch, pchEnd ? size_t(pchEnd - pch) : cch);
    if (strText.find("# Disk DescriptorFile") == std::string::npos && strText.find("createType") == std::string::npos)
        return false;
    size_t iPos = 0;
    while (iPos < strText.size())
    {
        size_t iEol = strText.find('\n', iPos);
        if (iEol == std::string::npos)
            iEol = strText.size();
        Line L;
        L.strText = trim(strText.substr(iPos, iEol - iPos));
        iPos = iEol + 1;
        if (L.strText.empty() || L.strText[0] == '#')
        {
            // Kept without a key, so that text() writes comments and blank lines back in their
            // places.
            m_aLines.push_back(L);
            continue;
        }
        Extent Ext;
        if (L.strText.compare(0, 3, "RW ") == 0 || L.strText.compare(0, 7, "RDONLY ") == 0
            || L.strText.compare(0, 8, "NOACCESS ") == 0)
        {
            if (!parseExtent(L.strText, &Ext))
                return false;
            m_aExtents.push_back(Ext);
            m_aLines.push_back(L);
            continue;
        }
        // The first equals sign splits the line, so a=b=c gives key a and value b=c.
        size_t const iEq = L.strText.find('=');
        if (iEq == std::string::npos)
            return false;
        // strText keeps the line's own quoting and spacing; only the copies used for lookup are
        // stripped.
        L.strKey = trim(L.strText.substr(0, iEq));
        L.strValue = unquote(trim(L.strText.substr(iEq + 1)));
        m_aLines.push_back(L);
    }
    return true;
}

// The first line with the key wins. The pointer leads into m_aLines, so use it before the next
// set(), remove() or addExtent().
const std::string *VmdkDescriptor::get(const std::string &strKey) const
{
    for (const Line &L : m_aLines)
        if (L.strKey == strKey)
            return &L.strValue;
    return nullptr;
}

void VmdkDescriptor::set(const std::string &strKey, const std::string &strValue)
{
    bool const fDdb = strKey.compare(0, 4, "ddb.") == 0;
    Line L;
    L.strKey = strKey;
    L.strValue = strValue;
    bool const fQuote = fDdb || strKey == "createType" || strKey == "parentFileNameHint";
    // Gives ddb.adapterType = "ide" with spaces, createType="streamOptimized" without them, and
    // CID=0012abcd without quotes.
    L.strText = fDdb ? strKey + " = \"" + strValue + "\"" : strKey + "=" + (fQuote ? "\"" + strValue + "\"" : strValue);
    for (Line &Old : m_aLines)
        if (Old.strKey == strKey)
        {
            // Replaced in place, so the order of the lines survives a rewrite.
            Old = L;
            return;
        }
    if (fDdb)
    {
        m_aLines.push_back(L);
        return;
    }
    // Header keys go before the extent description.
    size_t i = 0;
    while (i < m_aLines.size() && m_aLines[i].strText.find("# Extent description") == std::string::npos
           && m_aLines[i].strText.compare(0, 3, "RW ") != 0)
        i++;
    // Steps back over blank lines so the key joins the header block: with version, CID, a blank
    // and the extent heading, i goes from 3 to 2.
    while (i > 0 && m_aLines[i - 1].strText.empty())
        i--;
    m_aLines.insert(m_aLines.begin() + long(i), L);
}

void VmdkDescriptor::remove(const std::string &strKey)
{
    for (size_t i = 0; i < m_aLines.size(); i++)
        if (m_aLines[i].strKey == strKey)
        {
            m_aLines.erase(m_aLines.begin() + long(i));
            return;
        }
}

// Both lists must grow together: extents() reads one, text() writes the other.
void VmdkDescriptor::addExtent(const Extent &Ext)
{
    m_aExtents.push_back(Ext);
    Line L;
    L.strText = Ext.strAccess + " " + std::to_string(Ext.cSectors) + " " + Ext.strType + " \"" + Ext.strFile + "\"";
    m_aLines.push_back(L);
}

// Only strText is written, so code that changes a value must rebuild it as set() does.
std::string VmdkDescriptor::text() const
{
    std::string str;
    for (const Line &L : m_aLines)
        str += L.strText + "\n";
    return str;
}
