// A library whose loading is seen from outside: its constructor writes the
// file named by ZARVIK_TEST_MARKER. A game ships it as data to find out
// whether any player loads it.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void mark_loaded() {
  const char* path = std::getenv("ZARVIK_TEST_MARKER");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "w")) {
    std::fputs("loaded\n", f);
    std::fclose(f);
  }
}
