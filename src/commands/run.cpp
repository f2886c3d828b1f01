#include "commands/run.h"

#include <cstdio>
#include <utility>

#include "commands/key.h"
#include "console/console.h"
#include "crclist/crclist.h"
#include "frame/endings.h"
#include "frame/exit_codes.h"
#include "platform/errors.h"
#include "platform/names.h"
#include "platform/report_output.h"

void SetUpRun(RunRecord& run, const ProgramOptions& options) {
    run.Options = options;
    run.Status = StatusLineFor(options.Quiet);
}

void StartRunPipeline(RunRecord& run) {
    run.Line = StartPipelineOfRun(run.Options.Threads);
}

void LoadRunKey(RunRecord& run) {
    run.Key = LoadRunKey(run.Options.KeyFile);
}

void StartRunReport(RunRecord& run, const std::string& databaseName, const char* mode,
                    std::vector<JsonTotal> totals) {
    if (!run.Options.JsonReport)
        return;
    const std::string& target = *run.Options.JsonReport;
    if (!StartJsonReport(run.Json, target, AbsoluteNativePath(databaseName), mode,
                         std::move(totals)))
        FatalError(RC_CANT_WRITE_REPORT,
                   "Can't open the report file \"" + NameForConsole(target) + "\" (" +
                       (run.Json.Refusal.empty() ? ErrorText(run.Json.Errno) : run.Json.Refusal) +
                       ")\n");
}

int EndRunReport(RunRecord& run, int result, std::string_view message) {
    if (run.Json.Fd < 0)
        return result;
    EndJsonReport(run.Json, result, message);
    if (!run.Json.Failed)
        return result;
    std::fprintf(stderr, "Can't write the report file \"%s\" (%s)\n",
                 NameForConsole(run.Json.Target).c_str(), ErrorText(run.Json.Errno).c_str());
    return RC_CANT_WRITE_REPORT;
}

void LoadWholeCrcList(RunRecord& run, CrcList& list, const std::string& databaseName) {
    CrcListError error = ReadCrcList(list, databaseName, run.Options.Delimiter, run.Status,
                                     run.Key.get(), nullptr, run.Line.get());
    if (!error)
        error = CheckCrcListComplete(list);
    if (error)
        FatalError(error.Code, error.Message);
}
