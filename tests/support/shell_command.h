// Runs a shell command line from a test and keeps what it prints.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <string>

struct command_result {
  int status = -1;  // the exit status, -1 when it did not exit
  std::string output;
};

// `command` through the shell; `output` is its standard output (add " 2>&1"
// for standard error too).
inline command_result run_shell(const std::string& command) {
  command_result r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A path or word quoted for the shell (the tests' paths hold no quote).
inline std::string shell_quoted(const std::string& s) { return "'" + s + "'"; }
