// Stand-in until COMPARE lands.
#include "compare/compare.h"

int CompareCommand(const std::string&, const std::vector<std::string>&) {
    std::fputs("COMPARE is not built yet.\n", stderr);
    return 1;
}
