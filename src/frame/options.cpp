#include "frame/options.h"

ProgramOptions Options;
