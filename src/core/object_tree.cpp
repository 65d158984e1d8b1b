/*
 * Keeps a fixed set of named object trees. Each node's children are held twice: once in a doubly
 * linked list ordered by two sort keys, and once in a per-parent index of name keys, sorted
 * ascending and bucketed by their top byte. Paths are '/'-separated Shift-JIS names.
 * resolve_object_path turns a script's name into a full path against a tree's current path, and
 * lookup and creation walk every component but the last through group children. Creation,
 * detaching and renaming update the index and the list together. Until create_tree_roots runs, the
 * roots are null and lookups return null.
 */
#include "core/object_tree.h"

#include <algorithm>
#include <new>

#include "core/error_report.h"
#include "core/sjis.h"
#include "format/hashes.h"

// One record and one set of payload hooks per tree, indexed by tree number; create_tree_roots
// calls the root and first_node hooks when they are set.
object_tree_record object_trees[object_tree_count];
object_tree_payload_hooks object_tree_hooks[object_tree_count];

namespace {

// The top bit of a name key marks a group, and the low 31 bits come from name_hash. Because
// buckets are taken from the top byte, group keys fall in buckets 128 to 255 and leaf keys in 0 to
// 127.
constexpr uint32_t group_bit = 0x80000000u;
constexpr size_t npos = std::string_view::npos;

// Position of the next separator at or after pos; a '/' that is the second
// byte of a double-byte character does not count.
size_t find_separator(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    if (s[pos] == '/') return pos;
    pos = sjis_next(s, pos);
  }
  return npos;
}

// Only bytes that start a character are tested, so trail bytes never count as '.', ':' or '/'. A
// name with none of them is taken as a plain child of the current path.
bool has_path_special(std::string_view s) {
  for (size_t i = 0; i < s.size(); i = sjis_next(s, i)) {
    char c = s[i];
    if (c == '.' || c == ':' || c == '/') return true;
  }
  return false;
}

bool has_space(std::string_view s) {
  for (size_t i = 0; i < s.size(); i = sjis_next(s, i))
    if (s[i] == ' ') return true;
  return false;
}

// Compares bytes exactly, so names that differ only in case are different names.
bool same_name(const object_node* n, std::string_view name) {
  return n->name.size() == name.size() && std::equal(name.begin(), name.end(), n->name.begin());
}

// Walks the components before the last one; each must be a child group. On a
// missing one reports 100230 naming it and returns null; `last` receives the
// final component.
object_node* walk_to_parent(object_node* root, std::string_view path, std::string_view& last) {
  // For "a/b/c" this looks up group "a" under root, then group "b" under it, and leaves last =
  // "c". A path without '/' returns root with the whole path as last. A leaf of the same name
  // never satisfies an intermediate component.
  object_node* parent = root;
  size_t pos = 0;
  for (;;) {
    size_t sep = find_separator(path, pos);
    if (sep == npos) break;
    std::string_view component = path.substr(pos, sep - pos);
    object_node* child = find_child_by_name(parent, component);
    if (!child) {
      report_error_at_line_fmt(100230, 1, component);
      return nullptr;
    }
    parent = child;
    pos = sep + 1;
  }
  last = path.substr(pos);
  return parent;
}

}  // namespace

// The same walk as walk_to_parent, but silent. It returns the first intermediate component with no
// group child of that name, or an empty string when all exist or root is null; the last component
// is never checked.
std::string missing_group_in_path(object_node* root, std::string_view path) {
  object_node* parent = root;
  size_t pos = 0;
  for (size_t sep; parent && (sep = find_separator(path, pos)) != npos; pos = sep + 1) {
    std::string_view component = path.substr(pos, sep - pos);
    parent = find_child_by_name(parent, component);
    if (!parent) return std::string(component);
  }
  return std::string();
}

namespace {

// Index range of the keys whose top byte is the key's.
void bucket_range(const object_child_index& ix, uint32_t key, size_t& lo, size_t& hi) {
  // key >> 24 picks one of 256 buckets. bucket_start[b] is where bucket b begins in keys and
  // nodes, and bucket_count[b] is how many entries it holds, so the whole keys array stays sorted.
  uint32_t b = key >> 24;
  lo = ix.bucket_start[b];
  hi = lo + ix.bucket_count[b];
}

void index_insert(object_child_index& ix, object_node* node) {
  uint32_t key = node->hash;
  size_t lo, hi;
  bucket_range(ix, key, lo, hi);
  // A new key goes before an equal one.
  size_t pos = static_cast<size_t>(std::lower_bound(ix.keys.begin() + lo, ix.keys.begin() + hi, key) - ix.keys.begin());
  uint32_t b = key >> 24;
  // Every bucket after b now starts one slot later; bucket_start is written up to index 256.
  for (uint32_t j = b + 1; j <= 256; ++j) ix.bucket_start[j] += 1;
  ix.bucket_count[b] += 1;
  ix.keys.insert(ix.keys.begin() + pos, key);
  ix.nodes.insert(ix.nodes.begin() + pos, node);
}

void index_remove(object_child_index& ix, object_node* node) {
  size_t lo, hi;
  bucket_range(ix, node->hash, lo, hi);
  size_t pos = npos;
  // Several nodes can share a key, so the entry is found by pointer within the bucket.
  for (size_t i = lo; i < hi; ++i) {
    if (ix.nodes[i] == node) {
      pos = i;
      break;
    }
  }
  if (pos == npos) {
    // The hash was changed behind the index's back: find the node anywhere.
    auto it = std::find(ix.nodes.begin(), ix.nodes.end(), node);
    if (it == ix.nodes.end()) return;
    pos = static_cast<size_t>(it - ix.nodes.begin());
  }
  // The bucket comes from the stored key, not node->hash, so the counts are corrected in the
  // bucket where the entry actually sat.
  uint32_t b = ix.keys[pos] >> 24;
  for (uint32_t j = b + 1; j <= 256; ++j) ix.bucket_start[j] -= 1;
  ix.bucket_count[b] -= 1;
  ix.keys.erase(ix.keys.begin() + pos);
  ix.nodes.erase(ix.nodes.begin() + pos);
}

}  // namespace

// The same name gives the same value as a group and as a leaf, except for bit 31.
uint32_t object_name_key(std::string_view name, bool group) {
  return (group ? group_bit : 0u) | (name_hash(name) & 0x7FFFFFFFu);
}

// ---------------------------------------------------------------- paths

int resolve_object_path(std::string& out, std::string_view name, std::string_view current_path, int allow_spaces) {
  // A name with no '.', ':' or '/' is appended to the current path and returns 0, with no space
  // check: "x" under "W0" gives "W0/x".
  if (!has_path_special(name)) {
    std::string r;
    if (!current_path.empty()) {
      r.assign(current_path);
      r += '/';
    }
    r.append(name);
    out = std::move(r);
    return 0;
  }

  std::string work;
  // A leading ':' starts from the root, so ":/A/B" and ":A/B" both give "A/B". Otherwise a leading
  // '/' is dropped and the rest is still taken relative to the current path.
  if (!name.empty() && name[0] == ':') {
    work.assign(name.substr(name.size() > 1 && name[1] == '/' ? 2 : 1));
  } else {
    std::string_view rest = name;
    if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    if (!current_path.empty()) {
      work.assign(current_path);
      work += '/';
    }
    work.append(rest);
  }
  // An empty result returns 0 and leaves out as it was.
  if (work.empty()) return 0;
  if (!allow_spaces && has_space(work)) {
    report_error_at_line_fmt(100242, 1, work);
    return -1;
  }

  std::string result;
  std::vector<size_t> starts;  // where each copied component begins in `result`
  bool ended_in_separator = false;
  size_t pos = 0;
  // "." is dropped, and ".." removes the last copied component (at the top it does nothing). With
  // current path "W0" and name "x/../y/./z", work is "W0/x/../y/./z" and the result is "W0/y/z".
  // The final component has no separator after it, so it is copied as it stands, even if it is "."
  // or "..".
  while (pos < work.size()) {
    size_t sep = find_separator(work, pos);
    std::string_view component = std::string_view(work).substr(pos, sep == npos ? npos : sep - pos);
    if (sep == npos) {
      result.append(component);
      ended_in_separator = false;
      break;
    }
    if (component == ".") {
      // dropped
    } else if (component == "..") {
      if (!starts.empty()) {
        result.resize(starts.back());
        starts.pop_back();
      }
    } else {
      starts.push_back(result.size());
      result.append(component);
      result += '/';
    }
    ended_in_separator = true;
    pos = sep + 1;
  }
  // A path ending in '/' loses that separator and returns 1, so ":A/B/" gives "A/B". If every
  // component was dropped, out becomes empty and 0 is returned.
  if (ended_in_separator && !result.empty()) {
    result.pop_back();
    out = std::move(result);
    return 1;
  }
  out = std::move(result);
  return 0;
}

// Finds group children only, by a linear scan of the list; a null name is treated as empty.
object_node* find_child_by_name(object_node* parent, const char* name, size_t length) {
  if (!parent) return nullptr;
  std::string_view n(name ? name : "", name ? length : 0);
  uint32_t key = object_name_key(n, true);
  for (object_node* c = parent->first_child; c; c = c->next_sibling)
    if (c->hash == key && same_name(c, n)) return c;
  return nullptr;
}

object_node* find_object_by_path(object_node* root, std::string_view path, int mode) {
  if (!root) return nullptr;
  std::string_view last;
  object_node* parent = walk_to_parent(root, path, last);
  if (!parent) return nullptr;
  uint32_t h = name_hash(last) & 0x7FFFFFFFu;
  // The leaf lookup uses the index. lower_bound gives the first equal key in the bucket, and
  // entries with that key are then compared by name. Group keys carry bit 31, so only leaves can
  // match.
  if (mode == find_leaf) {
    if (!parent->index) return nullptr;
    const object_child_index& ix = *parent->index;
    size_t lo, hi;
    bucket_range(ix, h, lo, hi);
    auto it = std::lower_bound(ix.keys.begin() + lo, ix.keys.begin() + hi, h);
    for (size_t i = static_cast<size_t>(it - ix.keys.begin()); i < hi && ix.keys[i] == h; ++i)
      if (same_name(ix.nodes[i], last)) return ix.nodes[i];
    return nullptr;
  }
  // The group and any-kind lookups scan the list in sort order. find_any masks bit 31, so it
  // returns the first child of that name of either kind. Any other mode returns null.
  if (mode == find_group) {
    for (object_node* c = parent->first_child; c; c = c->next_sibling)
      if (c->hash == (h | group_bit) && same_name(c, last)) return c;
    return nullptr;
  }
  if (mode == find_any) {
    for (object_node* c = parent->first_child; c; c = c->next_sibling)
      if ((c->hash & 0x7FFFFFFFu) == h && same_name(c, last)) return c;
  }
  return nullptr;
}

// ---------------------------------------------------------------- creation and detaching

object_node* create_object_by_path(object_node* root, const char* path, int group, uint32_t secondary_key,
                                   int32_t primary_key) {
  if (!path) {
    report_error(900020, 1);
    return nullptr;
  }
  return create_object_by_path(root, std::string_view(path), group, secondary_key, primary_key);
}

object_node* create_object_by_path(object_node* root, std::string_view path, int group, uint32_t secondary_key,
                                   int32_t primary_key) {
  // An empty path with non-null data is accepted: the last component is then empty, and a node
  // with an empty name is made, as the task tree's first node is.
  if (!root || (path.data() == nullptr && path.empty())) {
    report_error(900020, 1);
    return nullptr;
  }
  std::string_view last;
  // No existing child of the same name is checked for; a duplicate is added beside it, and in the
  // index it lands before an equal key.
  object_node* parent = walk_to_parent(root, path, last);
  if (!parent) return nullptr;

  std::unique_ptr<object_node> node;
  try {
    node = std::make_unique<object_node>();
    node->name.assign(last);
    node->name_length = static_cast<int32_t>(last.size());
    node->is_group = group ? 1 : 0;
    node->hash = object_name_key(last, group != 0);
    if (!parent->index) parent->index = std::make_unique<object_child_index>();
    // Reserve first so that the insertion below cannot fail half-way.
    object_child_index& ix = *parent->index;
    if (ix.keys.size() == ix.keys.capacity()) ix.keys.reserve(std::max<size_t>(16, ix.keys.size() * 2));
    if (ix.nodes.size() == ix.nodes.capacity()) ix.nodes.reserve(std::max<size_t>(16, ix.nodes.size() * 2));
  } catch (const std::bad_alloc&) {
    report_error(100010, 1);
    return nullptr;
  }
  // Nothing allocates from here on. secondary_key becomes the list's key1 and primary_key its
  // key2.
  object_node* n = node.release();
  index_insert(*parent->index, n);
  insert_node_sorted(parent, n, secondary_key, primary_key);
  return n;
}

// Returns the former parent. The node keeps its name, children and index and is not freed.
object_node* detach_node(object_node* node) {
  if (!node || !node->parent) return nullptr;
  object_node* parent = node->parent;
  if (parent->index) index_remove(*parent->index, node);
  unlink_node(parent, node);
  node->parent = nullptr;
  return parent;
}

int rename_object_node(object_node* node, std::string_view name) {
  if (!node) return -1;
  try {
    // The copy is made before the entry is removed, so a failing copy leaves the node indexed
    // under its old key.
    std::string copy(name);
    object_node* parent = node->parent;
    if (parent && parent->index) index_remove(*parent->index, node);
    node->name = std::move(copy);
    node->name_length = static_cast<int32_t>(node->name.size());
    // The group flag is kept, and a rename does not change the node's place in the list.
    node->hash = object_name_key(node->name, node->is_group != 0);
    // Removing one entry left room for it again, so this cannot allocate.
    if (parent && parent->index) index_insert(*parent->index, node);
  } catch (const std::bad_alloc&) {
    report_error(100010, 1);
    return -1;
  }
  return 0;
}

// Frees the name and this node's child index, but neither the node nor its children;
// free_object_node deletes the node itself.
void release_object_node_storage(object_node* node) {
  if (!node) return;
  std::string().swap(node->name);
  node->name_length = 0;
  node->index.reset();
}

void free_object_node(object_node* node) { delete node; }

// ---------------------------------------------------------------- ordered child list

void insert_node_sorted(object_node* parent, object_node* node, uint32_t key1, int32_t key2) {
  if (!parent || !node) return;
  node->parent = parent;
  object_node* k = parent->first_child;
  while (k && !(k->key2 > key2 || (k->key2 == key2 && k->key1 > key1))) k = k->next_sibling;
  if (k) {
    node->next_sibling = k;
    node->prev_sibling = k->prev_sibling;
    if (k->prev_sibling)
      k->prev_sibling->next_sibling = node;
    else
      parent->first_child = node;
    k->prev_sibling = node;
  } else {
    node->next_sibling = nullptr;
    node->prev_sibling = parent->last_child;
    if (parent->last_child)
      parent->last_child->next_sibling = node;
    else
      parent->first_child = node;
    parent->last_child = node;
  }
  // The keys are stored on the node so that later inserts and reorder_node compare against them.
  node->key1 = key1;
  node->key2 = key2;
  parent->child_count += 1;
}

void unlink_node(object_node* parent, object_node* node) {
  if (!parent || !node) return;
  // Head and tail move only when the node is at them. The parent pointer is left set, and
  // child_count never goes below zero.
  if (node->prev_sibling)
    node->prev_sibling->next_sibling = node->next_sibling;
  else if (parent->first_child == node)
    parent->first_child = node->next_sibling;
  if (node->next_sibling)
    node->next_sibling->prev_sibling = node->prev_sibling;
  else if (parent->last_child == node)
    parent->last_child = node->prev_sibling;
  node->prev_sibling = nullptr;
  node->next_sibling = nullptr;
  if (parent->child_count > 0) parent->child_count -= 1;
}

int reorder_node(object_node* node, uint32_t key1, int32_t key2) {
  // Returns 0 for a null or detached node, or 1 after moving the node to where its new keys sort.
  if (!node || !node->parent) return 0;
  object_node* parent = node->parent;
  unlink_node(parent, node);
  insert_node_sorted(parent, node, key1, key2);
  return 1;
}

object_node* nth_child(object_node* parent, int64_t n) {
  if (!parent) return nullptr;
  object_node* c = parent->first_child;
  // Counts from 1: n of 1 or less gives the first child, and n past the end gives null.
  for (int64_t i = 1; c && i < n; ++i) c = c->next_sibling;
  return c;
}

// ---------------------------------------------------------------- roots

void set_object_current_path(int tree, std::string_view path) {
  if (tree < 0 || tree >= object_tree_count) return;
  size_t end = 0;
  // Keeps whole characters while the total stays within object_current_path_max bytes, so a
  // double-byte character is never cut in half.
  for (size_t i = 0; i < path.size();) {
    size_t next = sjis_next(path, i);
    if (next > object_current_path_max) break;
    end = next;
    i = next;
  }
  object_trees[tree].current_path.assign(path.substr(0, end));
}

const std::string& object_current_path(int tree) {
  static const std::string none;
  // An out-of-range tree gets a static empty string.
  return tree >= 0 && tree < object_tree_count ? object_trees[tree].current_path : none;
}

namespace {
struct first_node_spec {
  const char* name;
  int group;
  int32_t primary_key;
};

object_node* make_first_node(int tree, const first_node_spec& s) {
  object_node* n = create_object_by_path(object_trees[tree].root, s.name, s.group, 0, s.primary_key);
  if (!n) return nullptr;
  // A hook that returns nonzero fails the first node, but the node already made stays in the tree.
  if (object_tree_hooks[tree].first_node && object_tree_hooks[tree].first_node(n) != 0) return nullptr;
  return n;
}
}  // namespace

int create_tree_roots() {
  // Each first node is made under its tree's root with key1 0 and the listed key2. The task tree
  // gets an empty-named group, then the leaf "SYSTEM"; both have key2 100, so "SYSTEM" sorts after
  // the group.
  static const first_node_spec layers[] = {{"W0", 1, 1}};
  static const first_node_spec tasks[] = {{"", 1, 100}, {"SYSTEM", 0, 100}};
  static const first_node_spec sounds[] = {{"S0", 1, 1}};
  static const first_node_spec menus[] = {{"M0", 1, 0}};
  struct tree_spec {
    const first_node_spec* first;
    size_t count;
    const char* current_path;
  };
  static const tree_spec specs[object_tree_count] = {
      {layers, 1, "W0"}, {tasks, 2, ""}, {sounds, 1, "S0"}, {menus, 1, "M0"}};

  for (int t = 0; t < object_tree_count; ++t) {
    // A tree that already has a root is skipped entirely, so a repeated call only builds trees
    // whose root is still missing. A failure returns -1, and trees already built are kept.
    if (object_trees[t].root) continue;  // made already
    object_node* root = new (std::nothrow) object_node();
    if (!root) {
      report_error(100010, 1);
      return -1;
    }
    object_trees[t].root = root;
    if (object_tree_hooks[t].root && object_tree_hooks[t].root(root) != 0) return -1;
    for (size_t i = 0; i < specs[t].count; ++i)
      if (!make_first_node(t, specs[t].first[i])) return -1;
    set_object_current_path(t, specs[t].current_path);
  }
  return 0;
}
