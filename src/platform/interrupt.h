// Interrupts. SIGINT, SIGTERM and SIGHUP end the run at once: the database
// output is undone (platform/database_output.h), the status line erased,
// INTERRUPTED_MESSAGE written on standard error, and the exit status is
// 128 + the signal.
#pragma once

inline constexpr const char* INTERRUPTED_MESSAGE =
    "tavlo: interrupted; the database was not changed\n";
void InstallInterruptHandler();
// The console tells how many characters of status are on the screen, so an
// interrupt can erase them.
void NoteStatusShown(int characters);
