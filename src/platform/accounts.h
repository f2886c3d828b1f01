// The names of users and groups, by their numbers (getpwuid_r, getgrgid_r),
// for reports that show an owner as a person reads it. Each number is asked
// for once a run: a report may name the same owner thousands of times, and
// each look-up may read /etc/passwd or ask a directory service.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

// What a run has looked up so far; owned by the run, used by one thread.
struct AccountNames {
    std::unordered_map<uint32_t, std::string> Users;
    std::unordered_map<uint32_t, std::string> Groups;
};

// The name of the user or group with that number, or the number in decimal
// when the system knows no name for it (as a listing of files shows it).
const std::string& UserNameOf(AccountNames& names, uint32_t uid);
const std::string& GroupNameOf(AccountNames& names, uint32_t gid);
