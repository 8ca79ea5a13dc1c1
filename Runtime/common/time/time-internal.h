// What the runtime's initialisation tells the clocks.
#pragma once

/**
 * Takes the program's start time, the base of the program clocks. Called once by the first
 * runtime initialisation of the process; until then the start values are 0.
 */
void rtTimeInitProgramStart() noexcept;
