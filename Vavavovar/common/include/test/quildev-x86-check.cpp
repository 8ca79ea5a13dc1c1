// Compiled for x86 only: every shared record's size and offset checks hold in 32-bit builds.
#include <QuilDev/DeviceMemory.h>
#include <QuilDev/HGSMI.h>
#include <QuilDev/QLVA.h>
#include <QuilDev/SharedCommand.h>
#include <QuilDev/VHWA.h>
#include <QuilDev/VideoPorts.h>
#include <QuilDev/HGCM.h>
#include <QuilDev/RequestHeader.h>
#include <QuilDev/RequestSizes.h>
#include <QuilDev/Requests.h>
#include <QuilDev/WddmRecords.h>

static_assert(sizeof(void *) == 4, "a 32-bit build");
