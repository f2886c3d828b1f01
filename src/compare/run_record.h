// What every command's run is made of, set up once by the command and
// handed down: the record the commands share, and COMPARE's and UPDATE's
// runs are made on. May include crclist and every room below.
#pragma once

#include "compare/json_report.h"
#include "console/console.h"
#include "crc/digest.h"
#include "frame/settings.h"
#include "pipeline/pipeline.h"
#include "platform/paths.h"

// One run: the options the flags chose, the status line, the pipeline of
// the reads (none until the command starts it), the case resolver's
// folders, read once in the run, the key of /K, loaded once, and the /J
// report, whose summary every ending of the run writes.
struct RunRecord {
    ProgramOptions Options;
    StatusLine Status;
    PipelineOfRun Line;
    ResolverCache Resolver;
    MacStream Key;
    JsonReport Json; // Fd < 0: no JSON report
};
