#include "commands/key.h"

#include "crclist/crclist.h"
#include "frame/endings.h"

MacStream LoadRunKey(const std::optional<std::string>& keyFile) {
    if (!keyFile)
        return nullptr;
    MacStream key;
    if (const CrcListError refused = LoadKey(*keyFile, key))
        FatalError(refused.Code, refused.Message);
    return key;
}
