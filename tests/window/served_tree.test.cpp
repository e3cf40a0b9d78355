// Which directories -l may serve: each case changes one thing in a tree that
// is otherwise the user's own (frontend/dist with a file and a folder) and
// names what the check must say about it.
#include "window/served_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/process.h"

namespace orvane::window {
namespace {

namespace fs = std::filesystem;

// A user that exists for the kernel only.
constexpr uid_t kOtherUser = 61001;

// Keeps just the top and derives the rest, so a case can still name a directory after it has
// removed or renamed it.
struct Tree {
  fs::path top;  // the working directory: top/frontend/dist
  fs::path frontend() const { return top / "frontend"; }
  fs::path dist() const { return top / "frontend" / "dist"; }
};

// Builds the tree that the check accepts. Each row then spoils or varies one thing in it, so an
// error can be put down to that one change.
Tree makeTree(const fs::path& base) {
  Tree tree{base / "work"};
  fs::create_directories(tree.dist() / "assets");
  std::ofstream(tree.dist() / "index.html") << "<html>";
  std::ofstream(tree.dist() / "assets" / "a.js") << "let a";
  // Whatever the umask: directories 0755, files 0644.
  for (const fs::path& dir : {tree.top, tree.frontend(), tree.dist(), tree.dist() / "assets"})
    ::chmod(dir.c_str(), 0755);
  // chmod is not masked by the umask, while creation is. Under a umask of 002 the new files would
  // be 0664 and the folders 0775, and even the unchanged tree would be refused as writable by its
  // group.
  for (const fs::path& file : {tree.dist() / "index.html", tree.dist() / "assets" / "a.js"})
    ::chmod(file.c_str(), 0644);
  return tree;
}

// Changes a link itself and not its target. ASSERT_EQ returns from the enclosing function on
// failure, which is why this one returns void; the test body that called it goes on.
void chown(const fs::path& path, uid_t uid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
}

TEST(ServedTree, OnlyADirectoryThatIsTheUsersOwnIsServed) {
  struct Case {
    std::string name;
    std::function<void(const Tree&)> change;
    std::string errorHas;  // empty: accepted
    bool needsRoot = false;
  };
  // The texts hold the end of a path and the reason, so they match wherever the temporary
  // directory lies. Rows that begin with "/frontend" ask for more: even when the check was given
  // the relative "frontend/dist", its message must show something before "frontend".
  const std::vector<Case> cases = {
      {"the user's own tree", [](const Tree&) {}, ""},
      {"a link inside the tree to a file of the tree",
       [](const Tree& t) { fs::create_symlink("index.html", t.dist() / "start.html"); }, ""},
      {"a link inside the tree to a folder of the tree",
       [](const Tree& t) { fs::create_directory_symlink("assets", t.dist() / "more"); }, ""},
      {"no frontend/dist at all", [](const Tree& t) { fs::remove_all(t.frontend()); }, ""},
      {"a file writable by its group",
       [](const Tree& t) { ::chmod((t.dist() / "assets" / "a.js").c_str(), 0664); },
       "assets/a.js is writable by its group or by others"},
      {"a file writable by everyone", [](const Tree& t) { ::chmod((t.dist() / "index.html").c_str(), 0646); },
       "dist/index.html is writable by its group or by others"},
      {"a folder writable by everyone", [](const Tree& t) { ::chmod((t.dist() / "assets").c_str(), 0757); },
       "dist/assets is writable by its group or by others"},
      {"the served directory writable by everyone, even sticky",
       [](const Tree& t) { ::chmod(t.dist().c_str(), 01777); },
       "frontend/dist is writable by its group or by others"},
      {"a directory above writable by its group", [](const Tree& t) { ::chmod(t.frontend().c_str(), 0775); },
       "/frontend is writable by its group or by others"},
      {"a directory above writable by everyone but sticky (like /tmp)",
       [](const Tree& t) { ::chmod(t.frontend().c_str(), 01777); }, ""},
      {"the served directory missing below a directory others may write in",
       [](const Tree& t) {
         // The sticky bit keeps others from renaming or removing a user's entries, but not from
         // creating new ones. The same 01777 directory is therefore accepted in the row above,
         // where dist exists, and refused here, where someone else could make it.
         fs::remove_all(t.dist());
         ::chmod(t.frontend().c_str(), 01777);
       },
       "/frontend is writable by others, who could create"},
      {"a link out of the tree",
       [](const Tree& t) {
         // The target exists, which sets this row apart from the link that leads nowhere: it is
         // refused for where it points.
         std::ofstream(t.top / "secret.txt") << "x";
         fs::create_symlink(t.top / "secret.txt", t.dist() / "secret.txt");
       },
       "dist/secret.txt is a symbolic link out of the served directory"},
      {"a link that leads nowhere",
       [](const Tree& t) { fs::create_symlink("/nonexistent/x", t.dist() / "x.js"); },
       "dist/x.js is a symbolic link that leads nowhere"},
      {"the served directory is a link",
       [](const Tree& t) {
         // The directory is moved first because a link cannot be created under a name still in
         // use. Its files keep their owner and modes, so the link is the one thing left to object
         // to.
         fs::rename(t.dist(), t.top / "elsewhere");
         fs::create_directory_symlink(t.top / "elsewhere", t.dist());
       },
       "frontend/dist is a symbolic link"},
      {"a directory above is a link",
       [](const Tree& t) {
         fs::rename(t.frontend(), t.top / "real-frontend");
         fs::create_directory_symlink(t.top / "real-frontend", t.frontend());
       },
       "/frontend is a symbolic link"},
      {"the served path is a file",
       [](const Tree& t) {
         // The directory has to go first, since a stream cannot open a directory for writing.
         fs::remove_all(t.dist());
         std::ofstream(t.dist()) << "x";
       },
       "frontend/dist is not a directory"},
      {"a file of another user", [](const Tree& t) { chown(t.dist() / "assets" / "a.js", kOtherUser); },
       "assets/a.js belongs to another user (uid 61001)", true},
      {"the served directory of another user", [](const Tree& t) { chown(t.dist(), kOtherUser); },
       "frontend/dist belongs to another user (uid 61001)", true},
      {"a directory above of another user", [](const Tree& t) { chown(t.frontend(), kOtherUser); },
       "/frontend belongs to another user (uid 61001)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Skips the row and not the whole test, so the remaining cases still run for an ordinary user.
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a file away
    orvane::testing::TempDir dir;
    Tree tree = makeTree(dir.path());
    c.change(tree);
    // As -l names it (relative to the working directory) and as an absolute path.
    fs::path before = fs::current_path();
    fs::current_path(tree.top);
    text::Status relative = CheckServedTree("frontend/dist");
    // The working directory belongs to the whole process. It is put back before the absolute
    // check, which must not depend on it, and before the temporary directory goes away at the end
    // of the round.
    fs::current_path(before);
    text::Status absolute = CheckServedTree(tree.dist().string());
    for (const text::Status* status : {&relative, &absolute}) {
      if (c.errorHas.empty()) {
        EXPECT_TRUE(*status) << status->error();
      } else {
        ASSERT_FALSE(*status);
        EXPECT_NE(status->error().find(c.errorHas), std::string::npos) << status->error();
      }
    }
  }
}

}  // namespace
}  // namespace orvane::window
