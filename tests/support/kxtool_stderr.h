// Runs the built kxtool with its standard error kept, for tests that check
// what it says.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_folder.h"

// The exit status (-1 when it did not exit); `err` gets standard error.
inline int kxtool_keeping_stderr(const std::string& arguments, std::string& err, const temp_folder& scratch) {
  const std::string log = scratch.path() + "/stderr.txt";
  const std::string command =
      "'" + std::string(ZARVIK_BINARY_DIR) + "/kxtool' " + arguments + " >/dev/null 2>'" + log + "'";
  const int status = std::system(command.c_str());
  err.clear();
  if (FILE* f = std::fopen(log.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) err += static_cast<char>(c);
    std::fclose(f);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
