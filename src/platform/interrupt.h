// Interrupts. Every signal whose default action ends the process and that
// can be caught (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ,
// SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF) ends the run at once: the
// database output is undone (platform/database_output.h), the status line
// erased, INTERRUPTED_MESSAGE written on standard error (WRITTEN_MESSAGE
// once the database is at its name), and the exit status is 128 + the
// signal. The SIGXFSZ that the system sends for a write past the file size
// limit only lets that write fail (EFBIG).
//
// The same handler ends a run that ran out of memory (EndOutOfMemory), so
// both write the /J summary record that SetEndingRecord made ready.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"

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

// A count that the ending record reads at any moment: a lock-free atomic,
// moved as the run counts, copied as its value.
struct LiveCount {
    std::atomic<long long> Value{0};
    LiveCount() = default;
    LiveCount(const LiveCount& other) : Value(other.Value.load(std::memory_order_relaxed)) {}
    LiveCount& operator=(const LiveCount& other) {
        Value.store(other.Value.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
    operator long long() const { return Value.load(std::memory_order_relaxed); }
    LiveCount& operator++() {
        Value.fetch_add(1, std::memory_order_relaxed);
        return *this;
    }
    LiveCount& operator+=(long long more) {
        Value.fetch_add(more, std::memory_order_relaxed);
        return *this;
    }
};

// One piece of the ending record: its text, then a value. Sum adds up the
// counts; ExitCode is 128 + the signal, or 52 for want of memory, and
// ExitStatus what the shell sees of it; UtcTime is "2026-12-25T11:48:43Z".
// A piece with OnlyInterrupted is left out unless a signal ends the run.
enum class EndingValue { None, Sum, ExitCode, ExitStatus, UtcTime };
struct EndingPiece {
    std::string Text;
    EndingValue Value = EndingValue::None;
    std::vector<const LiveCount*> Counts; // for Sum
    bool OnlyInterrupted = false;
};

// The record the ending writes on fd (the /J report) as one line before
// the process ends: the pieces in order, the counts read as they are then.
// fd < 0 clears it. The counts must outlive the record. quote makes the
// field a message is added as (",\"message\":\"...\"") for EndWithRecord.
using MessageField = std::string (*)(std::string_view message);
void SetEndingRecord(int fd, std::vector<EndingPiece> pieces, MessageField quote = nullptr);
// Writes the record with exitCode as a run that ends itself on an error
// does (the fatal endings of the frame), with the message it printed
// before its last piece, and clears it: whatever ends a run, its report
// ends with the summary.
void EndWithRecord(int exitCode, std::string_view message = {});
// The record's bytes as the ending would write them now, for the exit
// code and whether a signal ended the run: the handler's own formatting,
// for tests.
std::string EndingRecordNow(int exitCode, bool interrupted);

// Writes one line of the record the ending also writes to (the /J
// report), all of it as one write where the system allows. An interrupt
// that comes meanwhile waits until the line is whole, so the ending's
// record always starts a line of its own. The failure, if any.
SysFailure WriteRecordLine(int fd, const char* bytes, size_t size);

// What the run does, for the message of an ending for want of memory:
// "creating \"db.crc\"" gives "tavlo: out of memory while creating
// \"db.crc\"; the database was not changed".
void SetOutOfMemoryWhat(const std::string& doing);
// Called first in main: from then on an allocation failure that no code
// catches (a std::bad_alloc that would reach std::terminate) ends the run
// through EndOutOfMemory, not with abort(); the calling thread is the main
// thread.
void InstallOutOfMemoryEnding();
// Ends the run for want of memory, from any thread: the main thread's
// handler undoes the database output, erases the status line, writes the
// ending record (exit code 52) and the message on standard error and ends
// the process with 52. A worker thread waits there for its end.
[[noreturn]] void EndOutOfMemory();
