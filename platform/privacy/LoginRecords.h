#pragma once
// The system's login records (utmp): when a user last logged in.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::privacy::LoginRecords {

// The latest login (whole seconds since 1970) among the user-process records
// of `user`, on any line; none when there is no such record. `file` empty
// reads the system's records; tests pass a file of their own.
std::optional<std::time_t> latestLogin(const std::string &user,
                                       const std::filesystem::path &file = {});

// The short name of the user this process runs as; empty when unknown.
std::string currentUserName();

} // namespace platform::privacy::LoginRecords
