// Process services: priority, tones and waits, the end of the process, the
// terminal and processor the program runs on, and the command processor.
#pragma once

#include "platform/errors.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Asks for a higher scheduling priority (a lower nice value); a refusal is
// ignored. Returns 0 or the error code, which callers ignore.
APIRET DosSetPriority();

// Called first by a worker thread: names it "tavlo-worker" (ps -L, top -H,
// a profile) and sets it WORKER_PRIORITY_STEPS below the thread that made
// it (a higher nice value, which needs no right), so that with more
// runnable threads than cores the thread that walks and writes, which the
// workers wait for, is not the one kept waiting.
inline constexpr int WORKER_PRIORITY_STEPS = 4;
void BecomeWorkerThread();

// The blocks the process has read from a disk so far (what the page cache
// did not hold), and a clock that only moves forward, in nanoseconds:
// together they tell whether a run is waiting for a disk.
uint64_t BlocksReadFromDisk();
int64_t SteadyClockNs();

// How many files the work of a run may hold open at once: the process's
// soft limit less the 8 the run holds itself (standard streams, the
// database, its output and lock, a report); a large number when there is
// no limit. The workers take a quarter of it at most, the folders a walk
// holds another quarter, those it opens ahead and keeps an eighth each.
size_t OpenFilesForWork();

// A tone is the bell of the terminal on standard output: BEL written and
// flushed, then a wait of the tone's duration. Nothing at all, and no wait,
// when standard output is not a terminal.
void DosBeep(uint32_t frequencyHz, uint32_t durationMs);
void DosSleep(uint32_t durationMs);

// Flushes the standard streams and ends the process. The shell sees
// ExitStatusFor(code) (platform/errors.h).
[[noreturn]] void DosExit(int code);

// True on an aarch64 processor whose kernel reports the CRC32 instructions
// (the hardware capabilities of the auxiliary vector); false elsewhere.
bool CpuHasArmCrc32();

// True when standard output is a terminal (asked once per process).
bool StdoutIsTerminal();

// The name of this host as the system has it (uname's node name); empty
// when it cannot be had.
std::string HostName();
// The columns of the terminal standard output is on; 0 when it is none or
// does not say.
int StdoutTerminalColumns();

// True when standard output is a terminal whose locale uses UTF-8.
bool StdoutIsUtf8Terminal();

// Runs one command through the command processor and waits for it: the
// program COMSPEC names when that is an existing file and not a directory,
// otherwise "sh" found along PATH, started as <processor> -c <command> with
// the program's environment and the "NAME=value" entries of environment
// (which replace variables of the same names). Returns its exit status; -1
// when no processor can be found or started; 99 when it was ended by a signal.
int RunCommandProcessor(const std::string& command,
                        const std::vector<std::string>& environment = {});

// How many of wanted worker threads fit in half the process's limit on
// virtual memory (all of wanted with no limit): each takes its stack and
// the allocator's own heap. The other half stays for the run itself, whose
// names and reads need memory after the threads are made.
unsigned WorkerThreadsThatFit(unsigned wanted);
