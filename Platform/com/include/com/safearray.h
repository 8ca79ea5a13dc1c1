// SAFEARRAY: the self-describing array of the COM interfaces. Only passed by pointer here.
#pragma once

struct SAFEARRAY;
