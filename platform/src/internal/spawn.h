// Starting a program from an argument vector, without a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform_internal {

// Starts `program` (looked up on PATH when it holds no "/") with `argv`
// (argv[0] first) and the current environment. Returns the child's id, or
// -1 with *err set to the reason.
pid_t spawn_program(const std::string& program, const std::vector<std::string>& argv, int* err);

}  // namespace platform_internal
