// An INF file as the setup library reads it: sections by name (any letter case), each a list of
// lines, each line its key (empty when it has none) and its comma-separated fields.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace setupapi {

struct InfLine
{
    std::string key;
    std::vector<std::string> fields;   ///< field 1 is fields[0]
};

class InfFile
{
public:
    /** Reads the file; false when it cannot be read. */
    bool Load(const std::string &path);
    /** The section's lines; null when there is no such section. */
    const std::vector<InfLine> *Section(const std::string &name) const;

private:
    std::map<std::string, std::vector<InfLine>> m_sections;   // by upper-case name
};

} // namespace setupapi
