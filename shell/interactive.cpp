#include "kelbase/errors.h"
#include "shell/mainrun.h"

void RunInteractive(const std::string&, long)
{
    throw ErrorMessage("The interactive editor is not available in this build.");
}
