// A batch job over every area of the library ("/A:*"): the areas of
// CTL\_ANAMES.DBF in their order, each worked on as a job with one "/A:"
// works on it. An error in one area or one of its directories is reported
// with the area and directory, the run is noted as failed, and the job goes
// on with the next directory and area.
#pragma once

#include <functional>
#include <string>

class MessageSink;

// `area` is kAllAreas: `job` runs for every area in turn, going on past
// errors as said above. Any other `area`: `job` runs for it alone, and an
// error ends the job as it always did.
void ForEachArea(const std::string& area, MessageSink& out, const std::function<void(const std::string&)>& job);
