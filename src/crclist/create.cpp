// Stand-in until CREATE lands.
#include "crclist/create.h"

int CreateCrcList(const std::string&, const std::vector<std::string>&) {
    std::fputs("CREATE is not built yet.\n", stderr);
    return 1;
}
