// The main run after start-up: the command line's batch jobs, or the
// interactive cycle area list -> directory list -> editor.
#pragma once

#include <string>
#include <vector>

// Clears the screen in white on black with the cursor hidden.
void PrepareScreen();

// Runs the command line; when no batch job ran, the interactive cycle.
void RunMain(const std::vector<std::string>& arguments);

// The interactive cycle, preselected by the command line's area and
// directory (empty / 0 when none was given). Takes the terminal over; a
// directory number without an area is refused.
void RunInteractive(const std::string& areaName, long directoryNumber);

// The same cycle on the screen and keyboard already installed.
void RunInteractiveCycle(const std::string& areaName, long directoryNumber);
