// The desktop's shared MIME database (the "globs2" and "magic" files of
// DATA_DIR/mime/): a file's type by its name and by its first bytes, as the
// desktop's opener would find it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class MimeDatabase {
 public:
  // Adds the globs2 and magic files of one "mime" folder (ending in '/').
  // False when the folder holds neither.
  bool add_folder(const std::string& mime_folder);
  // Adds the texts themselves (the tests' own small databases).
  void add_globs(const std::string& globs2_text);
  void add_magic(const std::string& magic_bytes);
  bool empty() const { return globs_.empty() && magic_.empty(); }

  // The type whose glob matches the file name (no folder) best: the highest
  // weight, then the longest pattern. Empty when none does.
  std::string type_by_name(const std::string& file_name) const;
  // The type of the first magic section (highest priority first) that the
  // bytes match. Empty when none does.
  std::string type_by_content(const uint8_t* bytes, size_t size) const;
  // How many leading bytes the magic rules look at, at most.
  size_t magic_extent() const { return extent_; }

 private:
  struct glob {
    int weight = 50;
    std::string type, pattern;
    bool case_sensitive = false;
  };
  struct rule {
    int indent = 0;
    uint32_t offset = 0, range = 1, word = 1;
    std::string value, mask;
  };
  struct section {
    int priority = 50;
    std::string type;
    std::vector<rule> rules;
  };
  bool rule_matches(const rule& r, const uint8_t* bytes, size_t size) const;
  bool rules_match(const std::vector<rule>& rules, size_t& i, int indent, const uint8_t* bytes, size_t size) const;

  std::vector<glob> globs_;
  std::vector<section> magic_;
  size_t extent_ = 0;
};

// The database of the folders the desktop reads: $XDG_DATA_HOME/mime, then
// each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share), read once.
const MimeDatabase& shared_mime_database();
