// The INF reader: "[section]" headers, "key = field, field" lines, ';' comments outside quotes,
// quoted fields without their quotes, blanks around fields dropped.
#include <setupapi/inf-file.h>

#include <cctype>
#include <fstream>

namespace setupapi {
namespace {

std::string upper(std::string str)
{
    for (char &ch : str)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return str;
}

std::string trim(const std::string &str)
{
    size_t const first = str.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return str.substr(first, str.find_last_not_of(" \t\r") - first + 1);
}

/** The fields of a line (or of its part after '='): blanks outside quotes around a field
 *  dropped, quotes removed, a ';' outside quotes ending the line. */
std::vector<std::string> splitFields(const std::string &text)
{
    std::vector<std::string> fields(1);
    std::string pending;   // blanks outside quotes, kept only when more of the field follows
    bool fQuoted = false;
    for (char ch : text)
    {
        if (ch == '"')
        {
            fQuoted = !fQuoted;
            fields.back() += pending;
            pending.clear();
        }
        else if (fQuoted)
            fields.back().push_back(ch);
        else if (ch == ';')
            break;
        else if (ch == ',')
        {
            fields.emplace_back();
            pending.clear();
        }
        else if (ch == ' ' || ch == '\t' || ch == '\r')
        {
            if (!fields.back().empty())
                pending.push_back(ch);
        }
        else
        {
            fields.back() += pending;
            pending.clear();
            fields.back().push_back(ch);
        }
    }
    return fields;
}

} // namespace

bool InfFile::Load(const std::string &path)
{
    std::ifstream file(path);
    if (!file)
        return false;
    m_sections.clear();
    std::vector<InfLine> *pSection = nullptr;
    std::string line;
    while (std::getline(file, line))
    {
        std::string const text = trim(line);
        if (text.empty() || text[0] == ';')
            continue;
        if (text[0] == '[')
        {
            size_t const end = text.find(']');
            pSection = &m_sections[upper(trim(text.substr(1, end == std::string::npos ? std::string::npos : end - 1)))];
            continue;
        }
        if (!pSection)
            continue;
        InfLine inf;
        // The key ends at the first '=' outside quotes; it loses its quotes too.
        size_t offEq = std::string::npos;
        bool fQuoted = false;
        for (size_t i = 0; i < text.size() && offEq == std::string::npos; i++)
            if (text[i] == '"')
                fQuoted = !fQuoted;
            else if (text[i] == '=' && !fQuoted)
                offEq = i;
        if (offEq != std::string::npos)
        {
            std::vector<std::string> const key = splitFields(text.substr(0, offEq));
            inf.key = key.front();
            inf.fields = splitFields(text.substr(offEq + 1));
        }
        else
            inf.fields = splitFields(text);
        pSection->push_back(std::move(inf));
    }
    return true;
}

const std::vector<InfLine> *InfFile::Section(const std::string &name) const
{
    auto it = m_sections.find(upper(name));
    return it == m_sections.end() ? nullptr : &it->second;
}

} // namespace setupapi
