// libxml2's one-time set-up, and ownership of its documents.
#pragma once

#include <libxml/tree.h>

namespace xml {

/** Lets std::unique_ptr own a libxml2 document. */
struct XmlDocFree
{
    void operator()(xmlDocPtr pDoc) const noexcept { xmlFreeDoc(pDoc); }
};

/**
 * Initialises libxml2 once per process (it is used from many threads) and raises its element
 * depth limit, so that long snapshot chains, which nest one element per snapshot, stay
 * readable. Also silences libxml2's generic error output on the calling thread.
 */
void initLibXml() noexcept;

} // namespace xml
