// Stand-in until the listing lands.
#include "eadiag/eadiag.h"

void ListExtendedAttributesOfTestFiles() { std::fputs("/X is not built yet.\n", stderr); }
void ListExtendedAttributes(const std::string&, int, const std::string&) {}
