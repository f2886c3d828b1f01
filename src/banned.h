// Included ahead of every source file of the program (see CMakeLists.txt).
// Functions that are unsafe with outside text are made compile errors, so
// they cannot creep back in: formatted output goes through snprintf, text
// through std::string, processes through the platform layer.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdlib.h> // the C form too, which later headers (the intrinsics) pull in
#include <string>
#pragma GCC poison sprintf vsprintf strcpy strcat strtok gets system popen
