#include "commands/command_table.h"

#include "commands/compare.h"
#include "commands/create.h"
#include "commands/update.h"
#include "frame/exit_codes.h"

// Besides the flags every command takes: CREATE records, so it takes the
// flags of what is recorded (/E, /M, /S), of how (/O, /1); COMPARE takes
// those of the comparison (/C, /J, /T, /-) and of its report (/N); UPDATE
// walks with what each block recorded and accepts by the database's own
// rules, so it takes those of its report alone (/J, /N).
const CommandEntry COMMANDS[] = {
    {"CREATE", CreateCrcList, "EMOS1", RC_FLAG_INVALID_CREATE, "during CRC list creation",
     "creating", "CREATE  [+]crcfile [+][folder/][mask]|@list ...   record them"},
    {"COMPARE", CompareCommand, "CJNT-", RC_FLAG_INVALID_COMPARE, "during compare operations",
     "comparing",
     "COMPARE crcfile                      walk what was recorded again\n"
     "COMPARE crcfile '$ListedFilesOnly'   check the recorded files only\n"
     "COMPARE crcfile newer.crc            set two databases side by side"},
    {"UPDATE", UpdateCommand, "JN", RC_FLAG_INVALID_UPDATE, "during database updates", "updating",
     "UPDATE  crcfile [name ...]           accept what changed"},
    {nullptr, nullptr, "", 0, "", ""},
};
