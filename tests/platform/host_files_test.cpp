/*
 * Tests PosixHostFiles, which maps game paths onto one host folder and guards every change to it.
 * Lookups take either slash, any letter case and Shift-JIS names, and match each path component
 * against what is on disk. Writes are allowed only under the write roots: the game folder, roots
 * added later, the player's own folders and single-file roots. Links are followed to their real
 * targets before that check, and a set of registered player files refuses every write route with
 * EACCES and one listener report. replace_file writes a temporary file and then renames it; the
 * next replace removes that file's own leftovers, and script paths convert against a script folder
 * the engine's own paths ignore.
 */
#include "platform/posix/host_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "core/sjis.h"
#include "support/temp_folder.h"

TEST(HostFiles, CaseInsensitiveComponentsAndSjisNames) {
  temp_folder dir;
  dir.write("Data/BG/Title.PNG", std::string("png"));
  dir.write("ゲーム/表.txt", std::string("jp"));
  // The names on disk are mixed-case, so the lower-case, backslash lookups below only succeed
  // through per-component case matching.
  PosixHostFiles files(dir.path());
  std::vector<uint8_t> out;
  ASSERT_TRUE(files.read_file("data\\bg\\title.png", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "png");
  // The name is sent as Shift-JIS bytes while the name on disk came from a UTF-8 literal, so a
  // match proves the name is converted before comparing.
  ASSERT_TRUE(files.read_file(utf8_to_sjis("ゲーム\\表.TXT"), out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "jp");
  EXPECT_EQ(files.kind("DATA"), host_entry_kind::folder);
  EXPECT_EQ(files.kind("data/none"), host_entry_kind::missing);
  EXPECT_FALSE(files.read_file("data", out));  // a folder is never read as a file
}

TEST(HostFiles, WritesStayInsideTheRoots) {
  temp_folder dir;
  temp_folder outside;
  dir.write("sub/keep.txt", std::string("x"));
  // The game root is a subfolder of dir, so sub/keep.txt is one ".." outside it; the folder is
  // only made after construction and writes still work.
  PosixHostFiles files(dir.path() + "game/");
  ::mkdir((dir.path() + "game").c_str(), 0755);
  EXPECT_TRUE(files.write_file("a.txt", "1", 1));
  // Escapes are refused whether they are spelled with backslashes or with slashes.
  EXPECT_FALSE(files.write_file("..\\sub\\keep.txt", "2", 1));
  EXPECT_FALSE(files.remove_file("../sub/keep.txt"));
  EXPECT_FALSE(files.write_file(outside.path() + "x.txt", "3", 1));
  // A link inside the game folder that points out of it is no way out.
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir.path() + "game/link").c_str()), 0);
  // The link resolves to a folder outside the game folder, so the write is judged by its target,
  // not by its spelling.
  EXPECT_FALSE(files.write_file("link/evil.txt", "4", 1));
  files.add_write_root(outside.path());
  EXPECT_TRUE(files.write_file(outside.path() + "x.txt", "3", 1));
}

TEST(HostFiles, ReplaceKeepsOldFileOnFailureAndReplacesAtomically) {
  temp_folder dir;
  PosixHostFiles files(dir.path());
  // The first call creates the file and the second replaces content of a different length.
  ASSERT_TRUE(files.replace_file("save.sd", "old", 3));
  ASSERT_TRUE(files.replace_file("save.sd", "newer", 5));
  std::vector<uint8_t> out;
  ASSERT_TRUE(files.read_file("save.sd", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "newer");
  // A missing parent folder makes the call fail, and the listing that follows shows it left no
  // temporary file behind.
  EXPECT_FALSE(files.replace_file("missing-folder/save.sd", "x", 1));
  EXPECT_EQ(files.list_folder("").size(), 1u);  // no temporary left behind
}

TEST(HostFiles, ASaveKilledMidWriteLeavesOneFileAfterTheNextSave) {
  temp_folder dir;
  PosixHostFiles files(dir.path());
  ASSERT_TRUE(files.replace_file("save01.sd", "old", 3));
  // A child writes a large save and is killed between its temporary file and
  // the rename; the big write keeps that window wide open.
  const size_t big = size_t{256} << 20;
  // A 256 MiB read-only anonymous mapping with MAP_NORESERVE reads as zeros and commits no memory,
  // so the child gets a huge buffer cheaply.
  void* block = ::mmap(nullptr, big, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's result is ignored because it is meant to die before the rename.
    files.replace_file("save01.sd", block, big);
    ::_exit(0);
  }
  // Collects names starting with this save's temporary prefix; this is the only sign the child has
  // reached the window between writing and renaming.
  auto temporaries = [&] {
    std::vector<std::string> names;
    for (const host_folder_entry& e : files.list_folder(""))
      if (e.name.rfind("save01.sd.tmp", 0) == 0) names.push_back(e.name);
    return names;
  };
  // Polls every 200 µs for up to 20 s; if no temporary appears, the kill still happens and the
  // checks below report the miss.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (temporaries().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::munmap(block, big);
  // A normal exit means the write and rename finished first, so the leftover case was never
  // produced.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the write ended before it could be killed";
  ASSERT_EQ(temporaries().size(), 1u);
  std::vector<uint8_t> out;
  ASSERT_TRUE(files.read_file("save01.sd", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "old");  // the save itself is intact

  // Look-alikes that are not this file's leftovers stay.
  for (const char* other : {"save01.sd.tmp", "save01.sd.tmpABCDEFG", "save02.sd.tmpABCDEF", "xsave01.sd.tmpABCDEF"})
    dir.write(other, std::string("keep"));
  ASSERT_TRUE(files.replace_file("save01.sd", "new", 3));
  ASSERT_TRUE(files.read_file("save01.sd", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "new");
  std::vector<std::string> names;
  for (const host_folder_entry& e : files.list_folder("")) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  // The killed child's temporary is gone, and every look-alike is still there.
  EXPECT_EQ(names, (std::vector<std::string>{"save01.sd", "save01.sd.tmp", "save01.sd.tmpABCDEFG",
                                             "save02.sd.tmpABCDEF", "xsave01.sd.tmpABCDEF"}));
}

TEST(HostFiles, ReadAtIsBounded) {
  temp_folder dir;
  dir.write("p.kpf", std::string("0123456789"));
  PosixHostFiles files(dir.path());
  // An upper-case name finds p.kpf through the same case matching as read_file.
  auto f = files.open_read("P.KPF");
  ASSERT_TRUE(f);
  char buf[4];
  // Offset 6 plus 4 bytes ends exactly at the 10-byte end, so it is accepted; from offset 7 it
  // would pass the end by one byte.
  EXPECT_TRUE(f->read_at(6, buf, 4));
  EXPECT_FALSE(f->read_at(7, buf, 4));
  // With offset ~0 the sum offset + length would wrap around, and it must be refused rather than
  // read from the start.
  EXPECT_FALSE(f->read_at(~0ull, buf, 1));
}

TEST(HostFiles, ScriptPathsRefuseOtherSystemsAndFollowTheScriptFolder) {
  temp_folder dir;
  dir.write("Work/Deep/a.txt", std::string("a"));
  PosixHostFiles files(dir.path());
  struct row {
    const char* in;
    bool ok;
    const char* out;
  };
  // Drive letters (with or without a separator) and server shares (in either slash style) are
  // refused; a leading backslash becomes an absolute host path, ".." stays as written, and empty
  // stays empty.
  const row rows[] = {
      {"data\\x.txt", true, "data/x.txt"},      {"c:\\windows\\x", false, ""}, {"Z:x", false, ""},
      {"\\\\server\\share\\x", false, ""},     {"//server/share", false, ""}, {"\\tmp\\x", true, "/tmp/x"},
      {"..\\..\\x", true, "../../x"},           {"", true, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.in);
    std::string out = "?";
    EXPECT_EQ(files.script_path(r.in, out), r.ok);
    if (r.ok) {
      EXPECT_EQ(out, r.out);
    }
  }
  // The script folder moves relative paths (and only them); a missing
  // folder leaves it where it was.
  std::string game = utf8_to_sjis(files.game_folder_host());
  EXPECT_EQ(files.script_folder(), game);
  // The failed call must leave the script folder at the game folder.
  EXPECT_FALSE(files.set_script_folder("nowhere"));
  // Matches Work/Deep on disk despite the different case and separator.
  ASSERT_TRUE(files.set_script_folder("work\\DEEP"));
  std::string out;
  ASSERT_TRUE(files.script_path("a.txt", out));
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(files.read_file(out, bytes));
  // The engine's relative paths still resolve from the game folder, so a.txt is not found at its
  // root.
  EXPECT_EQ(files.kind("a.txt"), host_entry_kind::missing);  // the engine's own paths did not move
  // ".." from Work/Deep moves to Work, where deep/a.txt is then found.
  ASSERT_TRUE(files.set_script_folder(".."));
  ASSERT_TRUE(files.script_path("deep/a.txt", out));
  EXPECT_TRUE(files.read_file(out, bytes));
  // Round trip: the folder handed to scripts names the same folder again.
  std::string again = files.script_folder();
  // Setting the reported folder again must be accepted and leave it unchanged.
  ASSERT_TRUE(files.set_script_folder(again));
  EXPECT_EQ(files.script_folder(), again);
}

TEST(HostFiles, CopyFreeSpaceAndExecutables) {
  temp_folder dir;
  temp_folder outside;
  dir.write("from.txt", std::string("new"));
  dir.write("to.txt", std::string("old"));
  dir.write("run.sh", std::string("#!/bin/sh\n"));
  ::chmod((dir.path() + "run.sh").c_str(), 0755);
  PosixHostFiles files(dir.path());
  // The copy overwrites an existing destination.
  EXPECT_TRUE(files.copy_file("from.txt", "to.txt"));
  std::vector<uint8_t> out;
  ASSERT_TRUE(files.read_file("to.txt", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "new");
  EXPECT_FALSE(files.copy_file("missing.txt", "to.txt"));
  EXPECT_FALSE(files.copy_file("from.txt", outside.path() + "x.txt"));  // destination outside
  // A source reached by climbing out of another folder, where nothing exists, simply fails.
  EXPECT_TRUE(files.copy_file(outside.path() + "../" + "none", "y.txt") == false);
  // No temporary file is left behind by either.
  int entries = 0;
  // Counts every name containing ".tmp" to check that none of the copies left a temporary file
  // behind.
  for (const auto& e : files.list_folder("")) entries += e.name.find(".tmp") != std::string::npos;
  EXPECT_EQ(entries, 0);
  uint64_t space = 0;
  EXPECT_TRUE(files.free_space("", &space));
  EXPECT_GT(space, 0u);
  uint64_t for_missing = 0;
  EXPECT_TRUE(files.free_space("not/yet/made", &for_missing));  // the file system that would hold it
  EXPECT_GT(for_missing, 0u);
  EXPECT_TRUE(files.is_executable("run.sh"));
  EXPECT_FALSE(files.is_executable("from.txt"));
  // An empty path is the game folder itself, and a folder never counts as executable.
  EXPECT_FALSE(files.is_executable(""));  // a folder
}

// The player's own folders of a game: made on the first write, matched in any
// case before they exist; a file root admits that one file only; a dangling
// link is no place to write; a temporary folder name planted by someone else
// gives no root; appending drops an execute bit.
TEST(HostFiles, OwnFoldersFileRootsAndWhatWritingLeaves) {
  temp_folder dir, outside;
  ::mkdir((dir.path() + "game").c_str(), 0755);
  PosixHostFiles files(dir.path() + "game/");
  // The own folder is registered with the spelling "Game-1" but is not created until something
  // writes into it.
  files.add_own_folder(own_folder::data, dir.path() + "data/zarvik/Game-1/");
  files.add_write_file(dir.path() + "config/zarvik/registry/Game-1.txt");
  EXPECT_EQ(files.own_folder_host(own_folder::data), dir.path() + "data/zarvik/Game-1/");
  EXPECT_FALSE(dir.exists("data"));  // nothing made before a write
  // The lower-case "game-1" matches the registered folder, which is then made under its registered
  // spelling.
  EXPECT_TRUE(files.make_folder(dir.path() + "data/zarvik/game-1/maker/game"));  // as command 19 lower-cases
  EXPECT_TRUE(dir.exists("data/zarvik/Game-1/maker/game"));
  EXPECT_TRUE(files.write_file(dir.path() + "data/zarvik/game-1/maker/game/s.dat", "s", 1));
  EXPECT_TRUE(dir.exists("data/zarvik/Game-1/maker/game/s.dat"));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "data/zarvik/Game-1").c_str(), &st), 0);
  // The own folder is created with owner-only permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A sibling of the own folder, or its parent, is not inside any root.
  EXPECT_FALSE(files.write_file(dir.path() + "data/zarvik/other.txt", "x", 1));
  EXPECT_FALSE(files.write_file(dir.path() + "data/x.txt", "x", 1));
  // A file root admits only that exact path; a sibling file name or a folder at the same path is
  // refused.
  EXPECT_TRUE(files.replace_file(dir.path() + "config/zarvik/registry/Game-1.txt", "[k]", 3));
  EXPECT_FALSE(files.replace_file(dir.path() + "config/zarvik/registry/Game-2.txt", "[k]", 3));
  EXPECT_FALSE(files.make_folder(dir.path() + "config/zarvik/registry/Game-1.txt"));

  // The link points at a file that does not exist outside the game folder; none of the write
  // routes may create it.
  ASSERT_EQ(::symlink((outside.path() + "made.txt").c_str(), (dir.path() + "game/dangling").c_str()), 0);
  EXPECT_FALSE(files.write_file("dangling", "x", 1));
  EXPECT_FALSE(files.append_file("dangling", "x", 1));
  EXPECT_FALSE(files.make_folder("dangling"));
  EXPECT_FALSE(outside.exists("made.txt"));

  // Someone else's link at the temporary folder's name: no root, nothing made.
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir.path() + "planted").c_str()), 0);
  // Because the temporary folder's name is someone else's link, no root is recorded and the host
  // path reads back as empty.
  files.add_own_folder(own_folder::temp, dir.path() + "planted/");
  EXPECT_EQ(files.own_folder_host(own_folder::temp), "");
  EXPECT_FALSE(files.write_file(dir.path() + "planted/x.txt", "x", 1));
  ::mkdir((dir.path() + "mine").c_str(), 0777);
  files.add_own_folder(own_folder::temp, dir.path() + "mine");
  EXPECT_EQ(files.own_folder_host(own_folder::temp), dir.path() + "mine/");
  ASSERT_EQ(::stat((dir.path() + "mine").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Appending to a program leaves data (writes and copies: the real player's test).
  dir.write("game/a.sh", std::string("#!/bin/sh\n"));
  ::chmod((dir.path() + "game/a.sh").c_str(), 0755);
  // After appending, the file is no longer reported executable.
  EXPECT_TRUE(files.append_file("a.sh", "x", 1));
  EXPECT_FALSE(files.is_executable("a.sh"));
  // in_game_folder is true for a game-relative path and false for a path in the player's temporary
  // folder.
  EXPECT_TRUE(files.in_game_folder("a.sh"));
  EXPECT_FALSE(files.in_game_folder(dir.path() + "mine/x"));
}

TEST(HostFiles, ThePlayersOwnFilesAreOutOfReachByEveryRoute) {
  temp_folder dir;
  dir.write("RIRud.so", std::string("library"));
  dir.write("payload.dat", std::string("payload"));
  dir.write("system/ZIVer/readme.txt", std::string("x"));
  dir.write("a.txt", std::string("a"));
  // A symlink, a folder link and a hard link each reach a player file under another name; the
  // checks go by file identity, so all three are blocked.
  ASSERT_EQ(::symlink("RIRud.so", (dir.path() + "lib.dat").c_str()), 0);
  ASSERT_EQ(::symlink("system/ZIVer", (dir.path() + "ziverlink").c_str()), 0);
  ASSERT_EQ(::link((dir.path() + "RIRud.so").c_str(), (dir.path() + "hard.dat").c_str()), 0);
  PosixHostFiles files(dir.path());
  // The game folder reached through a link of its own: identity, not spelling.
  ASSERT_EQ(::symlink(dir.path().c_str(), (dir.path() + "self").c_str()), 0);
  // Some of these player files do not exist, so their names must also be refused for creation.
  for (const char* f : {"RIRud.so", "zarvik", "zarvik-settings", "system/ZIVer/ZIVer"})
    files.add_player_file(dir.path() + f);
  std::vector<std::string> told;
  // The listener receives the operation and the path as the caller spelled it.
  files.set_player_file_listener([&](const char* op, std::string_view path) {
    told.push_back(std::string(op) + " " + std::string(path));
  });
  struct row {
    const char* route;
    std::function<bool()> change;
    const char* told;
  };
  // replace_file is reported as "write"; renaming a folder that holds a player file and making a
  // folder at a player file's path are refused too.
  const std::vector<row> rows = {
      {"write", [&] { return files.write_file("RIRud.so", "x", 1); }, "write RIRud.so"},
      {"append", [&] { return files.append_file("rirud.so", "x", 1); }, "append rirud.so"},
      {"replace", [&] { return files.replace_file("RIRUD.SO", "x", 1); }, "write RIRUD.SO"},
      {"copy", [&] { return files.copy_file("payload.dat", "RIRud.so"); }, "copy RIRud.so"},
      {"delete", [&] { return files.remove_file("RIRud.so"); }, "delete RIRud.so"},
      {"rename away", [&] { return files.rename("RIRud.so", "old.so"); }, "rename RIRud.so"},
      {"rename onto", [&] { return files.rename("a.txt", "RIRud.so"); }, "rename RIRud.so"},
      {"rename the folder holding one", [&] { return files.rename("system", "elsewhere"); }, "rename system"},
      {"create where absent", [&] { return files.write_file("Zarvik-Settings", "x", 1); }, "write Zarvik-Settings"},
      {"create the program", [&] { return files.copy_file("payload.dat", "ZARVIK"); }, "copy ZARVIK"},
      {"create as a folder", [&] { return files.make_folder("system/ziver/ziver/sub"); },
       "create folder system/ziver/ziver/sub"},
      {"through a symlink", [&] { return files.write_file("lib.dat", "x", 1); }, "write lib.dat"},
      {"through a folder link, absent", [&] { return files.write_file("ziverlink/ZIVer", "x", 1); },
       "write ziverlink/ZIVer"},
      {"through the folder's own link", [&] { return files.write_file("self/RIRud.so", "x", 1); },
       "write self/RIRud.so"},
      {"through a hard link", [&] { return files.append_file("hard.dat", "x", 1); }, "append hard.dat"},
      {"delete a hard link", [&] { return files.remove_file("hard.dat"); }, "delete hard.dat"},
  };
  for (const row& r : rows) {
    told.clear();
    errno = 0;
    // Each route must fail with errno set to EACCES and produce exactly one report.
    EXPECT_FALSE(r.change()) << r.route;
    EXPECT_EQ(errno, EACCES) << r.route;
    EXPECT_EQ(told, std::vector<std::string>{r.told}) << r.route;
  }
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(files.read_file("RIRud.so", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "library");
  // None of the refused creations left anything behind, whatever the spelling.
  for (const char* absent : {"zarvik-settings", "Zarvik-Settings", "ZARVIK", "system/ZIVer/ZIVer", "system/ziver/ziver"})
    EXPECT_EQ(files.kind(absent), host_entry_kind::missing) << absent;
  // write_check classifies a path without writing: player file, outside the roots, or allowed.
  EXPECT_EQ(files.write_check("RIRud.so"), write_refusal::player_file);
  EXPECT_EQ(files.write_check("../x.txt"), write_refusal::outside);
  EXPECT_EQ(files.write_check("a.txt"), write_refusal::none);

  // Their neighbours stay the game's: near names, other files in the
  // compiler's folder, a new folder beside, the folder above them made.
  told.clear();
  // Near names and new folders beside the player files succeed without any report.
  EXPECT_TRUE(files.write_file("RIRud.so.bak", "x", 1));
  EXPECT_TRUE(files.write_file("system/ZIVer/notes.txt", "x", 1));
  EXPECT_TRUE(files.copy_file("payload.dat", "zarvik-settings.txt"));
  EXPECT_TRUE(files.make_folder("tools/ziver"));
  EXPECT_TRUE(files.rename("a.txt", "b.txt"));
  EXPECT_TRUE(files.remove_folder("tools/ziver"));
  EXPECT_TRUE(told.empty());
}
