// The text the memory writer makes of a document, for the XML tests.
#pragma once

#include <xml/xml.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

/** The document's text; the writer's buffer ends with a terminator after it. */
inline std::string xmlText(const xml::Document &rDoc)
{
    xml::XmlMemWriter Writer;
    void *pv = nullptr;
    size_t cb = 0;
    Writer.write(rDoc, &pv, &cb);
    EXPECT_EQ(static_cast<const char *>(pv)[cb], '\0');
    return std::string(static_cast<const char *>(pv), cb);
}
