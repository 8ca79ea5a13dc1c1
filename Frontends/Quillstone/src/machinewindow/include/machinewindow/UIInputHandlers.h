// The keyboard and mouse handlers of a machine logic.
#pragma once

#include <machinewindow/UIKeyboardHandler.h>
#include <machinewindow/UIMouseHandler.h>
