// The global object's media: the list, the running enumeration's thread (null when none runs)
// and the item its next event fills.
#pragma once

#include <globals/QuilMediaList.h>

#include "media-enum-thread.h"

struct QuilGlobalMedia
{
    QuilGlobalMedia() = default;
    QuilGlobalMedia(const QuilGlobalMedia &) = delete;
    QuilGlobalMedia &operator=(const QuilGlobalMedia &) = delete;
    ~QuilGlobalMedia() { delete pThread; }

    QuilMediaList list;
    MediaEnumThread *pThread = nullptr; ///< owned
    /** A hint only: the event's medium id decides which item it fills. */
    QuilMediaList::iterator position;
};
