// The key of /K as a command takes it: loaded from its key file, or the run
// ended with the refusal's message and code. Part of commands.
#pragma once

#include <optional>
#include <string>

#include "crc/digest.h"

// nullptr without a key file.
MacStream LoadRunKey(const std::optional<std::string>& keyFile);
