#include "compare/compare.h"

#include <cerrno>
#include <cstdio>

#include "console/console.h"
#include "crc/crc.h"
#include "crclist/filespec.h"
#include "frame/exit_codes.h"
#include "frame/options.h"
#include "textutil/textutil.h"

CompareCounts CompareCounters;
CrcList MainCrcList;

namespace {

bool IsListedFilesOnlyParameter(const std::string& parameter) {
    return UpperCasedAscii(parameter) == UpperCasedAscii(LISTED_FILES_ONLY);
}

void RunDiffCommandIfSet(const char* reason, const std::string& name) {
    if (Options.DiffCmdTemplate)
        CompareCounters.DiffCmdErrors += RunDiffCommand(reason, name);
}

// Classifies one file the search found and reports it unless it is equal.
// Returns the failure of the CRC calculation when that decides the outcome.
int CheckFoundFile(HDIR search, const FileFindBuf3& found, const std::string& path) {
    ++CompareCounters.FilesOnDisk;
    ShowFileStatus(path.c_str());
    CrcEntry* entry = FindCrcEntry(MainCrcList, path);
    uint32_t crc = 0;
    int crcRc = CrcOfFoundFile(search, found, crc);
    int crcErrno = errno;
    ShowFileStatus(nullptr);

    const char* reason = nullptr;
    bool withErrorText = false;
    int result = 0;
    if (!entry) {
        reason = REASON_NEW_FILE;
        ++CompareCounters.New;
    } else if (entry->Flags & ENTRY_CRC_UNKNOWN) {
        reason = REASON_MAYBE_DIFFERENT;
        withErrorText = crcRc != 0;
        ++CompareCounters.MaybeDifferent;
    } else if (crcRc != 0) {
        reason = REASON_CANT_ACCESS;
        withErrorText = true;
        result = crcRc;
        ++CompareCounters.MaybeDifferent;
    } else if (crc != entry->Crc || found.cbFile != entry->Size) {
        reason = REASON_DIFFERENT;
        ++CompareCounters.Different;
    } else if (Options.CompareTimes && (found.fdateLastWrite != entry->WriteDate ||
                                        found.ftimeLastWrite != entry->WriteTime)) {
        reason = REASON_TIME_DIFFERS;
        ++CompareCounters.Different;
    } else {
        ++CompareCounters.Same;
        return 0;
    }

    errno = crcErrno;
    ReportLine(reason, path, withErrorText ? LastErrorText() : nullptr);
    if (entry)
        ShowEntryDetails(*entry, true);
    FileStatus3 current;
    current.fdateLastWrite = found.fdateLastWrite;
    current.ftimeLastWrite = found.ftimeLastWrite;
    current.cbFile = found.cbFile;
    current.attrFile = found.attrFile;
    ShowStatusDetails(crcRc == 0, crc, current);
    RunDiffCommandIfSet(reason, path);
    return result;
}

// The walk of one directory: designDirectory is upper-cased and gives the
// look-up keys, nativeDirectory is where the files are on disk.
int ScanNativeDirectory(const std::string& designDirectory, const std::string& nativeDirectory,
                        const std::string& mask, bool recurse) {
    int result = 0;
    HDIR search = nullptr;
    FileFindBuf3 found;
    // One buffer for the paths of all files here: the directory stays, each
    // name replaces the one before.
    std::string path = designDirectory + "\\";
    const size_t nameStart = path.size();
    for (APIRET rc = DosFindFirst(nativeDirectory, mask, FIND_FILES, search, found); rc == NO_ERROR;
         rc = DosFindNext(search, found)) {
        path.replace(nameStart, std::string::npos, found.achName);
        UpperCaseAscii(path);
        KeepLastError(result, CheckFoundFile(search, found, path));
    }
    DosFindClose(search);
    if (!recurse)
        return result;

    search = nullptr;
    for (APIRET rc = DosFindFirst(nativeDirectory, "*.*", FIND_DIRECTORIES, search, found);
         rc == NO_ERROR; rc = DosFindNext(search, found)) {
        if (found.achName.empty() || found.achName[0] == '.' || !(found.attrFile & FILE_DIRECTORY))
            continue;
        KeepLastError(result, ScanNativeDirectory(
                                  designDirectory + "\\" + UpperCasedAscii(found.achName),
                                  NativeChildPath(nativeDirectory, found.achName), mask, true));
    }
    DosFindClose(search);
    return result;
}

} // namespace

int ScanDirectoryForCompare(const std::string& spec, bool recurse) {
    std::string directory, mask;
    SplitFileSpec(spec, directory, mask);
    UpperCaseAscii(directory);
    return ScanNativeDirectory(directory, ResolveNativePath(directory), mask, recurse);
}

int CompareSpec(const std::string& spec) {
    if (!spec.empty() && spec[0] == '+')
        return ScanDirectoryForCompare(spec.substr(1), true);
    if (!spec.empty() && spec[0] == '@')
        return ForEachListFileSpec(spec.substr(1), RC_COMPARE_LIST_FILE, CompareSpec);
    return ScanDirectoryForCompare(spec, false);
}

void ReportDeletedEntries(CrcList& list) {
    for (const CrcEntry& entry : list.Entries) {
        if (entry.Flags & ENTRY_SEEN)
            continue;
        std::string name(entry.Name);
        ReportLine(REASON_DELETED, name);
        ShowEntryDetails(entry, true);
        RunDiffCommandIfSet(REASON_DELETED, name);
        ++CompareCounters.Deleted;
    }
}

int WriteTotals(int result, const std::string& databaseName) {
    const CompareCounts& c = CompareCounters;
    if (c.FilesOnDisk == c.Same && c.Deleted == 0) {
        std::printf("All %lld file(s) match those listed in \"%s\".\n", c.FilesOnDisk,
                    databaseName.c_str());
        return result;
    }
    std::fprintf(stderr,
                 "\n  Files on Disk: %s\n           Same: %s\n      Different: %s\n"
                 "Maybe Different: %s\n            New: %s\n",
                 CountWithCommas(c.FilesOnDisk).c_str(), CountWithCommas(c.Same).c_str(),
                 CountWithCommas(c.Different).c_str(), CountWithCommas(c.MaybeDifferent).c_str(),
                 CountWithCommas(c.New).c_str());
    if (!Options.IgnoreDeleted)
        std::fprintf(stderr, "        Deleted: %s\n", CountWithCommas(c.Deleted).c_str());
    if (c.DiffCmdErrors != 0) {
        result = RC_DIFF_CMD_ERRORS;
        std::fprintf(stderr, "Diff Cmd Errors: %s\n", CountWithCommas(c.DiffCmdErrors).c_str());
    }
    if (result == 0)
        result = RC_DIFFERENCES;
    return result;
}

int CompareCommand(const std::string& databaseName, const std::vector<std::string>& params) {
    LoadCrcList(MainCrcList, databaseName);
    int result = 0;
    if (params.empty()) {
        for (const CrcVariable& variable : MainCrcList.Variables) {
            if (variable.Name == "FileSpec")
                KeepLastError(result, CompareSpec(BackslashedSpec(variable.Value)));
        }
    } else if (IsListedFilesOnlyParameter(params[0])) {
        result = CompareListedFilesOnly(MainCrcList);
        BeepDone();
        return result;
    } else {
        if (!PathExists(params[0]))
            SyntaxError(RC_INVALID_PARAMETER,
                        "Invalid parameter of \"%s\" specified (or CRC database does not exist).",
                        params[0].c_str());
        result = CompareTwoDatabases(MainCrcList, params[0]);
    }
    if (!Options.IgnoreDeleted)
        ReportDeletedEntries(MainCrcList);
    result = WriteTotals(result, MainCrcList.Name);
    BeepDone();
    return result;
}
