// Included ahead of every source file of the program (see CMakeLists.txt).
// Functions that are unsafe with outside text are made compile errors, so
// they cannot creep back in: formatted output goes through snprintf, text
// through std::string, processes through the platform layer, times through
// the reentrant forms.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime> // declared before the poison, so the standard headers still build
#include <iostream>
#include <stdlib.h> // the C form too, which later headers (the intrinsics) pull in
#include <string>
#pragma GCC poison sprintf vsprintf strcpy strcat strtok gets system popen
// Time conversions share one static buffer; the platform layer's local-time
// helpers use the _r forms. strncpy leaves a text without its terminator.
#pragma GCC poison localtime gmtime ctime asctime strncpy
