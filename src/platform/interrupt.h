// Interrupts. Every signal whose default action ends the process and that
// can be caught (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ,
// SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF) ends the run at once: the
// database output is undone (platform/database_output.h), the status line
// erased, INTERRUPTED_MESSAGE written on standard error (WRITTEN_MESSAGE
// once the database is at its name), and the exit status is 128 + the
// signal. The SIGXFSZ that the system sends for a write past the file size
// limit only lets that write fail (EFBIG).
#pragma once

#include <functional>
#include <thread>

inline constexpr const char* INTERRUPTED_MESSAGE =
    "tavlo: interrupted; the database was not changed\n";
inline constexpr const char* WRITTEN_MESSAGE = "tavlo: interrupted; the database was written\n";
void InstallInterruptHandler();
// The console tells how many characters of status are on the screen, so an
// interrupt can erase them.
void NoteStatusShown(int characters);
// Starts a thread that never takes the signals above: it is made
// with them blocked from its first instruction, so the handler runs on the
// main thread only. An interrupt that comes meanwhile waits for the caller.
std::thread StartThreadWithoutInterrupts(std::function<void()> body);
