// The pnames of the generated query table, read from the generator's summary, and a snapshot
// of every answer the tracker gives for them.
#pragma once

#include "cr_glstate.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace crtest {

struct QueryRow
{
    std::string name;
    GLenum pname;
    int count;
    std::string kind;
    std::string guard; // "-" for none
};

/** The rows of the query table in table order. */
inline const std::vector<QueryRow> &queryTable()
{
    static const std::vector<QueryRow> s_rows = [] {
        std::vector<QueryRow> rows;
        std::ifstream in(QUIL_GL_SUMMARY);
        std::string line;
        while (std::getline(in, line))
        {
            std::istringstream words(line);
            std::string record, value, unit, source;
            QueryRow row;
            if (!(words >> record) || record != "query")
                continue;
            words >> row.name >> value >> row.count >> row.kind >> row.guard >> unit >> source;
            row.pname = static_cast<GLenum>(std::stoul(value, nullptr, 16));
            rows.push_back(row);
        }
        return rows;
    }();
    return s_rows;
}

/** Every answer of the four getters for every pname, the errors included. */
struct QuerySnapshot
{
    std::vector<std::string> lines;

    static QuerySnapshot take()
    {
        QuerySnapshot s;
        for (const QueryRow &row : queryTable())
        {
            GLdouble d[16] = {};
            GLint i[16] = {};
            GLboolean b[16] = {};
            crStateGetDoublev(row.pname, d);
            GLenum const error = crStateGetError();
            crStateGetIntegerv(row.pname, i);
            crStateGetBooleanv(row.pname, b);
            crStateGetError();
            std::ostringstream text;
            text << row.name << " error " << error << ":";
            for (int k = 0; k < row.count; k++)
                text << " " << d[k] << "/" << i[k] << "/" << int(b[k]);
            s.lines.push_back(text.str());
        }
        return s;
    }
};

} // namespace crtest
