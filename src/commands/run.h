// The steps every command takes with its RunRecord: set up from the
// options, the /J report begun and ended, the key of /K loaded once. Part
// of commands: may include every room below it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compare/json_report.h"
#include "compare/run_record.h"
#include "crclist/crclist.h"
#include "frame/settings.h"

// The options and the status line (quiet with /Q) of a run; no pipeline yet.
void SetUpRun(RunRecord& run, const ProgramOptions& options);

// Starts the pipeline of the run's reads with the options' worker count.
void StartRunPipeline(RunRecord& run);

// With /K, loads the key file into run.Key (a refused one ends the run with
// 372 and its message); nothing without it.
void LoadRunKey(RunRecord& run);

// With /J, opens the report (a failure ends the run with 358 and its
// message), makes its summary of totals ready for every ending and writes
// its start record for databaseName in mode; nothing without /J.
void StartRunReport(RunRecord& run, const std::string& databaseName, const char* mode,
                    std::vector<JsonTotal> totals);

// Ends the run's /J report, if it has one, with its summary (result as the
// exit code); returns result, or 358 after its message when a write of the
// report failed.
int EndRunReport(RunRecord& run, int result, std::string_view message = {});

// ReadCrcList with the run's delimiter, status line, key (each block
// verified with it) and pipeline, then CheckCrcListComplete: an empty, cut
// or incomplete database ends the run with 261 and its message.
void LoadWholeCrcList(RunRecord& run, CrcList& list, const std::string& databaseName);
