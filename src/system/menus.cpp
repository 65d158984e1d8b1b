/*
 * Keeps the menu tree's nodes paired with menu records, and turns script commands 52 to 55 into
 * edits, reads and displays of that tree. Each command binds its arguments, takes engine_lock and
 * resolves its path with resolve_menu. A node's menu_record hangs from its kind_record and is
 * deleted just before the node. rebuild_menu_set copies a subtree's visible records into a
 * menu_set_model built on its own, then stores it in menu_sets under menu_sets_lock, so a reader
 * sees either the old set or the whole new one. Nodes made before install_menu_tree_hooks runs get
 * no record from it.
 */
#include "system/menus.h"

#include <new>

#include "core/engine_state.h"
#include "core/error_report.h"
#include "core/object_tree.h"
#include "resources/command_table.h"
#include "script/argument_binding.h"
#include "system/command_output.h"

// One model per set, indexed by set number. Only rebuild_menu_set and clear_menu_sets write it,
// and both hold menu_sets_lock.
menu_set_model menu_sets[menu_set_count];
std::mutex menu_sets_lock;
menu_link_table menu_links;

namespace {

// Shift-JIS lead bytes: the first byte of a two-byte character.
bool sjis_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Tree hook: gives a new node a record whose caption is the node's name, and returns -1 when the
// record cannot be allocated.
int menu_payload(object_node* node) {
  menu_record* r = alloc_menu_record(node->name);
  if (!r) return -1;
  node->kind_record = r;
  return 0;
}

void free_menu_node(object_node* node) {
  // The record is deleted first, reached through the node's kind_record, because the node is freed
  // right after.
  delete menu_node_record(node);
  node->kind_record = nullptr;
  free_object_node(node);
}

// Every descendant, deepest first; the node itself stays.
void delete_menu_children(object_node* node) {
  // The loop takes first_child again on each pass because detaching a child makes its next sibling
  // the first. The recursion goes as deep as the tree.
  while (object_node* c = node->first_child) {
    delete_menu_children(c);
    detach_node(c);
    free_menu_node(c);
  }
}

// Result of resolve_menu: the path resolved against the current path, whether it names a group,
// and the node found (null when there is none).
struct resolved_menu {
  std::string path;
  bool group = false;
  object_node* node = nullptr;
  std::string missing_group;  // quiet lookups: the group on the way that does not exist
};

// `quiet`: a missing group on the way is left in `missing_group` for the
// command to report, instead of the lookup's own report.
int resolve_menu(const char* name, resolved_menu& out, int mode_for_group, bool quiet = false) {
  // Kind 1 means the name resolved as a group, and a negative kind fails the call. A tree with no
  // root leaves node null and returns 0. A quiet lookup stops at the first missing group without
  // searching for the node.
  const int kind = resolve_object_path(out.path, name, object_current_path(tree_menus), 0);
  if (kind < 0) return -1;
  out.group = kind == 1;
  object_node* root = object_trees[tree_menus].root;
  if (!root) return 0;
  if (out.path.empty()) {  // the tree's root: a group
    out.group = true;
    out.node = root;
  } else if (quiet && !(out.missing_group = missing_group_in_path(root, out.path)).empty()) {
    out.node = nullptr;
  } else {
    out.node = find_object_by_path(root, out.path, out.group ? mode_for_group : find_leaf);
  }
  return 0;
}

// The name of a command's parameter in the command file (messages).
std::string parameter_name_of(unsigned command_number, unsigned parameter_id) {
  // Empty when the command file has no such parameter.
  const command_parameter_record* p = command_parameter(command_number, parameter_id);
  return p ? p->name : std::string();
}

uint32_t assignment_of(uint32_t parameter_id) {
  // Position 0 means the argument was not bound, so the operator is 0, plain assignment.
  const uint32_t pos = argument_position(parameter_id);
  return pos ? argument_slots.assignment_operator[pos] : 0;
}

// The position operators of command 52: subtracting never goes below 1 and
// dividing by 0 keeps the position.
int64_t combine_position(uint32_t op, int64_t old, int64_t value) {
  // Example: old 3 minus 5 gives -2, so the result is 1. Old 3 times 4 gives 12. An unknown
  // operator assigns.
  switch (op) {
    case 0: return value;
    case 1: return old + value;
    case 2: return old - value <= 0 ? 1 : old - value;
    case 3: return old * value;
    case 4: return value != 0 ? old / value : old;
    default: return value;
  }
}

int32_t clamp_position(int64_t p) {
  // The combined value is 64-bit. A product such as 100000 * 100000 would overflow int32, so it is
  // clamped to INT32_MAX instead.
  if (p > INT32_MAX) return INT32_MAX;
  if (p < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(p);
}

}  // namespace

// A null node gives a null record, so an unresolved lookup can be passed straight in.
menu_record* menu_node_record(const object_node* node) {
  return node ? static_cast<menu_record*>(node->kind_record) : nullptr;
}

std::string cut_sjis_text(std::string_view text, size_t limit) {
  // Cuts only at whole characters. With limit 3, "ab" followed by a two-byte character keeps "ab",
  // because that character would end at byte 4. "a" followed by one two-byte character fills
  // exactly 3 bytes and is kept whole.
  if (text.size() <= limit) return std::string(text);
  size_t i = 0;
  while (i < limit) {
    const size_t step = sjis_lead(static_cast<uint8_t>(text[i])) ? 2 : 1;
    if (i + step > limit) break;
    i += step;
  }
  return std::string(text.substr(0, i));
}

menu_record* alloc_menu_record(std::string_view caption) {
  // nothrow new, so an allocation failure is reported as error 100010 and returned as null rather
  // than thrown.
  menu_record* r = new (std::nothrow) menu_record();
  if (!r) {
    report_error(100010, 1);
    return nullptr;
  }
  r->caption = cut_sjis_text(caption, menu_caption_max);
  return r;
}

void install_menu_tree_hooks() {
  // The root and the first node created both get a record from menu_payload.
  object_tree_hooks[tree_menus].root = menu_payload;
  object_tree_hooks[tree_menus].first_node = menu_payload;
}

// Appends one item per visible child. A child with visible 0 is skipped together with its whole
// subtree. An empty caption makes a greyed separator, even for a group. A group with children
// becomes a submenu and is counted in set.menu_count before its own children are built. Reaching
// menu_set_capacity fails the whole build with -1, leaving items partly filled. A group without
// children becomes an ordinary item.
int build_menu_from_node(menu_set_model& set, const object_node* node, std::vector<menu_item_model>& items) {
  for (const object_node* c = node->first_child; c; c = c->next_sibling) {
    const menu_record* r = menu_node_record(c);
    if (!r || r->visible == 0) continue;
    menu_item_model item;
    item.id = static_cast<uint32_t>(r->command_id);
    item.caption = r->caption;
    item.greyed = r->enabled == 0;
    item.checked = r->checked == 1;
    if (r->caption.empty()) {
      item.separator = 1;
      item.greyed = 1;
    } else if (c->is_group && c->first_child) {
      if (set.menu_count >= menu_set_capacity) return -1;
      ++set.menu_count;
      item.has_submenu = 1;
      if (build_menu_from_node(set, c, item.submenu) != 0) return -1;
    }
    items.push_back(std::move(item));
  }
  return 0;
}

int rebuild_menu_set(int set, const object_node* node) {
  // A set out of range or a null node is rejected before anything is built.
  if (set < 0 || set >= menu_set_count || !node) return -1;
  menu_set_model fresh;
  // menu_count counts menus, not items. The bar set starts at 1, and every other set adds 1 for
  // the submenu of its single wrapping item, giving 2 before any child group.
  fresh.menu_count = 1;  // the top menu
  int result = 0;
  if (set == menu_set_bar) {
    // The bar set uses the node's children as its top-level items. Every other set nests them
    // under one item with id 1.
    result = build_menu_from_node(fresh, node, fresh.items);
  } else {
    menu_item_model top;
    top.id = 1;
    top.caption = "MENUSET";
    top.has_submenu = 1;
    ++fresh.menu_count;
    result = build_menu_from_node(fresh, node, top.submenu);
    fresh.items.push_back(std::move(top));
  }
  std::lock_guard<std::mutex> g(menu_sets_lock);
  // The set is built outside the lock and moved in under it. A failed build stores an empty set
  // rather than a partial one.
  menu_sets[set] = result == 0 ? std::move(fresh) : menu_set_model{};
  return result;
}

void clear_menu_sets() {
  std::lock_guard<std::mutex> g(menu_sets_lock);
  // Every set becomes an empty, default model.
  for (menu_set_model& s : menu_sets) s = menu_set_model{};
}

// ---------------------------------------------------------------- command 52

int cmd_menu_item() {
  // Parameters: 0 path, 1 caption, 2 position, 3 visible, 4 enabled, 5 checked, 6 command id.
  // engine_lock is held for the whole command, and the menu tree must have a root.
  constexpr int number = 52;
  if (bind_command_arguments(number) != 0) return -1;
  std::lock_guard<engine_mutex> g(engine_lock);
  object_node* root = object_trees[tree_menus].root;
  if (!root) return -1;
  // A missing group on the way is said once, here, rather than by the
  // lookup and again by the creation.
  resolved_menu target;
  if (resolve_menu(parameter_text(0), target, find_group, true) != 0) return -1;
  if (!target.missing_group.empty()) {
    report_error_at_line_fmt(100230, 1, target.missing_group);
    return -1;
  }
  object_node* node = target.node;

  // Position starts at the node's key2, or at 1 for a new node. A given position is combined with
  // it by the argument's assignment operator, so an adding operator with 2 on a new node gives 3.
  int32_t position = node ? node->key2 : 1;
  if (parameter_given(2)) position = clamp_position(combine_position(assignment_of(2), position, parameter_int(2)));

  // A new node needs both a caption and a position. Each missing one gets its own error: one names
  // the path, the other names the position parameter.
  if (!node) {
    if (!parameter_given(1)) {
      report_error_at_line_fmt(100260, 1, command_name(number), target.path);
      return -1;
    }
    if (!parameter_given(2)) {
      report_error_at_line_fmt(100240, 1, command_name(number), target.group ? "menu group" : "menu item",
                               parameter_name_of(number, 2));
      return -1;
    }
    node = create_object_by_path(root, target.path, target.group ? 1 : 0, 0, position);
    if (!node) return -1;
    menu_record* r = alloc_menu_record(parameter_text(1));
    // When the record cannot be allocated, the new node is unlinked and freed, so the tree keeps
    // no node that was created without a record.
    if (!r) {
      detach_node(node);
      free_object_node(node);
      return -1;
    }
    node->kind_record = r;
  } else {
    // The root is never moved, but its caption can still change.
    if (parameter_given(2) && node != root) reorder_node(node, 0, position);
    if (parameter_given(1)) {
      if (menu_record* r = menu_node_record(node)) r->caption = cut_sjis_text(parameter_text(1), menu_caption_max);
    }
  }
  menu_record* r = menu_node_record(node);
  // A node without a record only keeps its place, because the flags below are stored in the
  // record.
  if (!r) return 0;
  if (parameter_given(3)) r->visible = static_cast<int8_t>(parameter_int(3));
  if (parameter_given(4)) r->enabled = static_cast<int16_t>(parameter_int(4));
  if (parameter_given(5)) r->checked = static_cast<int8_t>(parameter_int(5));
  if (parameter_given(6)) r->command_id = parameter_int(6);
  return 0;
}

// ---------------------------------------------------------------- command 53

int cmd_popup_menu() {
  // Parameter 1 must be exactly 1 for anything to happen. When it is left out it counts as 0, and
  // the command does nothing.
  if (bind_command_arguments(53) != 0) return -1;
  if (parameter_int(1, 0) != 1) return 0;
  object_node* node = nullptr;
  {
    std::lock_guard<engine_mutex> g(engine_lock);
    resolved_menu target;
    if (resolve_menu(parameter_text(0), target, find_any, true) != 0) return -1;
    // A group missing on the way is an error, as in every menu lookup; a menu
    // that does not exist (yet) shows nothing and the script goes on.
    if (!target.missing_group.empty()) {
      report_error_at_line_fmt(100230, 1, target.missing_group);
      return -1;
    }
    node = target.node;
    // A group's name without its "/" still names the group: said as the
    // mistake it is rather than showing nothing.
    const bool group_without_slash =
        !node && !target.group && find_object_by_path(object_trees[tree_menus].root, target.path, find_group);
    // A path that names nothing shows nothing and returns 0.
    if (!node && !group_without_slash) return 0;
    // An item has no items to show: the game would wait for a choice that
    // never comes.
    if (group_without_slash || (!node->is_group && node != object_trees[tree_menus].root)) {
      report_error_at_line_fmt(100270, 1, command_name(53), parameter_text(0));
      return -1;
    }
    // The set is rebuilt under engine_lock, so the tree cannot change while it is copied. A failed
    // build, for example one past menu_set_capacity, fails the command.
    if (rebuild_menu_set(menu_set_popup, node) != 0) return -1;
  }
  // Shown where the cursor is when the tick ends.
  if (menu_links.request_popup) menu_links.request_popup(menu_set_popup);
  return 0;
}

// ---------------------------------------------------------------- command 54

int cmd_delete_menu_item() {
  if (bind_command_arguments(54) != 0) return -1;
  std::lock_guard<engine_mutex> g(engine_lock);
  resolved_menu target;
  // Not quiet: a missing group on the way is reported by the lookup itself. A missing target is
  // not an error.
  if (resolve_menu(parameter_text(0), target, find_group) != 0) return -1;
  object_node* node = target.node;
  if (!node) return 0;
  // A group loses all its descendants first, so freeing it below leaves nothing behind.
  if (target.group) delete_menu_children(node);
  // The tree's root is never deleted: a path naming it only empties it.
  if (node == object_trees[tree_menus].root) return 0;
  detach_node(node);
  free_menu_node(node);
  return 0;
}

// ---------------------------------------------------------------- command 55

int cmd_get_menu_item() {
  // Parameter 0 is the output variable and parameter 1 the path. Without an output variable
  // nothing is looked up.
  if (bind_command_arguments(55) != 0) return -1;
  const command_output out = command_output_of(0);
  if (!out.variable) return 0;
  std::lock_guard<engine_mutex> g(engine_lock);
  resolved_menu target;
  if (resolve_menu(parameter_text(1), target, find_group) != 0) return -1;
  const menu_record* r = menu_node_record(target.node);
  // A missing node, or one without a record, clears the output. Only an existing item can store 1
  // for parameter 3.
  if (!r) {
    clear_output(out);
    return 0;
  }
  // Only the first selector given, in this order, is answered: 3 existence, 5 visible, 6 enabled,
  // 4 position, 7 checked, 8 command id, 2 caption. With no selector given, the output is left as
  // it was.
  if (parameter_given(3))
    store_output_number(out, 1);
  else if (parameter_given(5))
    store_output_number(out, r->visible);
  else if (parameter_given(6))
    store_output_number(out, r->enabled);
  else if (parameter_given(4))
    store_output_number(out, target.node->key2);
  else if (parameter_given(7))
    store_output_number(out, r->checked);
  else if (parameter_given(8))
    store_output_number(out, r->command_id);
  else if (parameter_given(2))
    store_output_text(out, r->caption);
  return 0;
}
