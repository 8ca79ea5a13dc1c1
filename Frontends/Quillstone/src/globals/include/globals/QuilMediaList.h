// QuilMediaList: the GUI's list of every medium the API server knows, in a fixed order (the
// no-medium item, hard disks with their children depth first, host CD/DVD drives, CD/DVD
// images, host floppy drives, floppy images; each group sorted by name). Items stay at their
// addresses while others come and go, so that a differencing disk can point at its parent's
// item. The global object owns the one list and changes it on the GUI thread only.
#pragma once

#include <globals/QuilMedium.h>

#include <list>

class QuilMediaList : public std::list<QuilMedium>
{
};
