#include "commands/database_write.h"

#include <cstdio>

#include "console/console.h"
#include "frame/exit_codes.h"
#include "platform/errors.h"
#include "platform/names.h"

namespace {

int CantOpen(const std::string& name, const std::string& why) {
    std::fprintf(stderr, "Can't open the CRC file \"%s\" (%s)\a\n", NameForConsole(name).c_str(),
                 why.c_str());
    return RC_CANT_WRITE_DATABASE;
}

} // namespace

int CantWriteDatabase(const std::string& name, int writeErrno) {
    std::fprintf(stderr, "Can't write the CRC file \"%s\" (%s)\a\n", NameForConsole(name).c_str(),
                 ErrorText(writeErrno).c_str());
    return RC_CANT_WRITE_DATABASE;
}

int OpenDatabase(DatabaseOutput& output, const std::string& name, DatabaseMode mode, bool readOld) {
    const DatabaseOpen opened = OpenDatabaseOutput(name, mode, output, readOld);
    switch (opened) {
    case DatabaseOpen::Opened:
        return 0;
    case DatabaseOpen::Exists:
        std::fprintf(stderr, "The database \"%s\" already exists.\a\n",
                     NameForConsole(name).c_str());
        return RC_DATABASE_EXISTS;
    case DatabaseOpen::Busy:
        std::fprintf(stderr, "The database \"%s\" is being written by another run.\a\n",
                     NameForConsole(name).c_str());
        return RC_DATABASE_BUSY;
    case DatabaseOpen::ForeignLink:
    case DatabaseOpen::DanglingLink:
        return CantOpen(name, LinkRefusalText(opened == DatabaseOpen::ForeignLink, output.Link,
                                              output.LinkOwner));
    case DatabaseOpen::LockRefused:
        return CantOpen(name,
                        "its lock file \"" + NameForConsole(output.Link) + "\" " + output.LockWhy);
    case DatabaseOpen::CopyFailed:
        return CantWriteDatabase(name, output.Failure.Errno);
    case DatabaseOpen::Failed:
        break;
    }
    return CantOpen(name, ErrorText(output.Failure.Errno));
}

int OpenDatabaseToReplace(DatabaseOutput& output, const std::string& name) {
    return OpenDatabase(output, name, DatabaseMode::Overwrite, true);
}

int CommitDatabaseText(DatabaseOutput& output, const std::string& name, const std::string& text) {
    if (const SysFailure failed = WriteDatabaseOutput(output, text.data(), text.size())) {
        AbandonDatabaseOutput(output);
        return CantWriteDatabase(name, failed.Errno);
    }
    if (const SysFailure failed = CommitDatabaseOutput(output))
        return CantWriteDatabase(name, failed.Errno);
    return 0;
}
