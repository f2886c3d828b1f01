#include <cstdarg>
#include <cstdio>
#include <string>

#include "frame/endings.h"
#include "frame/settings.h"
#include "platform/interrupt.h"
#include "platform/process.h"

namespace {

const char* const PauseLine =
    "-------------------------[ Press ENTER to continue ]-------------------------";

const char* const FrameLine =
    "[]-----------------------------------------------------------------[]\n";

// The four pages of help; the screen pauses after each of the first three.
const char* const HelpPages[4] = {
    "CORRECT SYNTAX:\n"
    "~~~~~~~~~~~~~~~\n"
    "   #1. TAVLO [/Flags] CREATE  [+]CrcFile [+][Dir1\\][Mask1]|@FileList1 ... OR\n"
    "   #2. TAVLO [/Flags] COMPARE    CrcFile                                  OR\n"
    "   #3. TAVLO [/Flags] COMPARE    CrcFile $ListedFilesOnly\n"
    "   #4. TAVLO [/Flags] COMPARE    CrcFile CrcFileNewer\n"
    "\n"
    "The \"CrcFile\" parameter names the CRC list file being created/appended or\n"
    "compared with.\n"
    "\n"
    "In #2 the same filemasks originally used when creating the CRC file are used\n"
    "to compare the current state with that previously recorded.\n"
    "\n"
    "In #3 only those files specifically mentioned in the crc file are compared.\n"
    "\n",
    "\n"
    "The \"Directory\" parameter if specified must be an absolute or relative\n"
    "path.  It must also end with a backslash (\\) character if a file mask is\n"
    "not supplied.  Warning, relative paths are stored in the CrcFile if used!\n"
    "Preceed the name with '+' to process the directory tree and not just 1 dir.\n"
    "\n"
    "The \"FileMask\" parameter defaults to \"*.*\" if not supplied.\n"
    "\n"
    "AVAILABLE FLAGS:\n"
    "~~~~~~~~~~~~~~~~\n"
    "    /Ccmd :Specify a command which is called for every difference.  Use 'C'\n"
    "           format specs for strings (%s etc) for the 2 parameters. Note that\n"
    "           both parameters may contain spaces, filename is 1st, then reason.\n"
    "    /D?   :Specify delimiter used in database (normally a tab).\n"
    "    /O    :Allow overwriting of the database if it already exists.\n"
    "    /P    :Don't up priority of this process to server class.\n"
    "    /Q    :Want quiet mode, no beeps in normal situations etc.\n"
    "    /T    :Also compare date/time to decide if files differ.\n"
    "    /-    :Ignore deleted files during compare.\n"
    "    /1    :Expect at least one match/spec while updating database.\n"
    "\n",
    "\n"
    "EXAMPLES:\n"
    "~~~~~~~~~\n"
    "   (1a) TAVLO    CREATE  D:\\CDRIVE.CRC +C:\\*.*\n"
    "   (1b) TAVLO /T COMPARE D:\\CDRIVE.CRC\n"
    "\n"
    "   (2a) TAVLO /O CREATE  C:\\SOME_OS2.CRC +C:\\OS2\\MDOS\\*.*  C:\\OS2\\INSTALL\\*.*\n"
    "   (2b) TAVLO    CREATE +C:\\SOME_OS2.CRC  C:\\OS2\\*.*\n"
    "   (2c) TAVLO \"/Ccaptdiff.cmd %s*%s\" COMPARE C:\\SOME_OS2.CRC 2>C:\\DETAILS.LST\n"
    "\n"
    "   (3a) TAVLO    CREATE  C:\\LISTED.CRC @C:\\LISTED.LST\n"
    "\n",
    "\n"
    "NOTES:\n"
    "~~~~~~\n"
    "   * Rc=0=OK, Rc=1=Differences, other return codes indicate one/more errors.\n"
    "   * '@' file lists:\n"
    "     - Can contain other '@' lists.\n"
    "     - Leading & trailing whitespace is ignored.\n"
    "     - Comments (starting with ';') & blank lines are ignored.\n"
    "     - TIP: The name of the '@' file is used when comparing (default).\n"
    "   * When creating database on non-zero RC check CRC file for messages.\n"
    "   * Filename case is currently not checked.\n"
    "   * Only last write date/time is checked.\n"
    "   * Currently contents of EA's are not checked.\n"
    "   * Currently only validates files, will not check directories.\n"};

__attribute__((format(printf, 1, 0))) std::string FormatMessage(const char* format,
                                                                va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<size_t>(length));
    return text;
}

void WriteBanner() {
    std::fputs("\n", stdout);
    std::fputs(FrameLine, stdout);
    std::string name = "| Tavlo.EXE, Version ";
    name += TAVLO_VERSION;
    name.append(41, ' ');
    name += "|\n";
    std::fputs(name.c_str(), stdout);
    std::fputs(FrameLine, stdout);
}

} // namespace

void PressEnterToContinue() {
    std::fputs(PauseLine, stdout);
    std::fflush(stdout);
    std::fflush(stderr);
    int c;
    do
        c = std::getchar();
    while (c != '\n' && c != EOF);
}

void SyntaxError(int code, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string message = FormatMessage(format, arguments);
    va_end(arguments);

    WriteBanner();
    std::fputs("\nSYNTAX ERROR:\n~~~~~~~~~~~~~\n   ", stdout);
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputs("\a\a\n\n", stdout);
    for (int page = 0; page < 4; ++page) {
        std::fputs(HelpPages[page], stdout);
        if (page < 3)
            PressEnterToContinue();
    }
    // A moment to read the screen before the shell's prompt follows it; a
    // log or a pipe needs none.
    if (StdoutIsTerminal())
        DosSleep(500);
    EndWithRecord(code, message); // the /J report's summary, with this code
    DosExit(code);
}

void FatalError(int code, const std::string& message) {
    std::fflush(stdout);
    std::fwrite(message.data(), 1, message.size(), stderr);
    EndWithRecord(code, message); // the /J report's summary, with this code
    DosExit(code);
}
