// Interrupts. SIGINT, SIGTERM and SIGHUP end the run at once: the database
// output is undone (platform/database_output.h), the status line erased,
// INTERRUPTED_MESSAGE written on standard error, and the exit status is
// 128 + the signal.
#pragma once

#include <functional>
#include <thread>

inline constexpr const char* INTERRUPTED_MESSAGE =
    "tavlo: interrupted; the database was not changed\n";
void InstallInterruptHandler();
// Blocks SIGINT, SIGTERM and SIGHUP on the calling thread for its life: a
// worker thread calls it first, so the handler runs on the main thread only.
void BlockInterruptsOfThisThread();
// The console tells how many characters of status are on the screen, so an
// interrupt can erase them.
void NoteStatusShown(int characters);
// Starts a thread that never takes SIGINT, SIGTERM or SIGHUP: it is made
// with them blocked from its first instruction, so the handler runs on the
// main thread only. An interrupt that comes meanwhile waits for the caller.
std::thread StartThreadWithoutInterrupts(std::function<void()> body);
