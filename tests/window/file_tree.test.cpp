/*
 * Turns request paths into files and checks each step: a path is cleaned to a name relative to the
 * tree or refused, the name's extension picks the content type, and a tree finds the name in
 * memory or on disk. Both kinds of tree are opened through the same call and give either the
 * content or an error text, which the cases search for a telling part. The disk cases lay out
 * their own temporary directory, with the served folder one level below its top. The last case
 * concerns accepted origins and uses no tree.
 */
#include "window/file_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/process.h"
#include "platform/page_origin.h"

namespace orvane::window {
namespace {

TEST(FileTree, RequestPathsStayInsideTheTree) {
  struct Case {
    std::string request;
    std::optional<std::string> cleaned;
  };
  // Query and fragment are cut off and empty or "." segments drop out, so "//assets/./a.css"
  // becomes "assets/a.css". A path with ".." is refused whole, not folded: "/assets/../../x" gives
  // nullopt, never "x".
  const std::vector<Case> cases = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/index-1.js?v=2#x", "assets/index-1.js"},
      {"//assets/./a.css", "assets/a.css"},
      {"/../etc/passwd", std::nullopt},
      {"/assets/../../x", std::nullopt},
      {"/a\\..\\b", std::nullopt},
      {"/%2e%2e/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanRequestPath(c.request), c.cleaned) << c.request;
}

TEST(FileTree, ContentTypesByExtension) {
  EXPECT_EQ(ContentTypeFor("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("assets/a.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("assets/a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("files/fira-code.woff2"), "font/woff2");
  EXPECT_EQ(ContentTypeFor("files/fira-code.woff"), "font/woff");
  EXPECT_EQ(ContentTypeFor("logo.svg"), "image/svg+xml");
  // The dot here belongs to the folder. Taking all that follows the last dot would give "v2/noext"
  // as the extension.
  EXPECT_EQ(ContentTypeFor("dir.v2/noext"), "application/octet-stream");
}

TEST(FileTree, EmbeddedAndDirectoryTreesServeTheSameWay) {
  static const EmbeddedFile files[] = {{"index.html", "<html>"}, {"assets/a.js", "let a"}};
  auto embedded = MakeEmbeddedTree(files);
  auto index = embedded->Open("/");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->Bytes(), "<html>");
  EXPECT_EQ(index->contentType, "text/html; charset=utf-8");
  auto missing = embedded->Open("/missing.js");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing.js"), std::string::npos) << missing.error();

  orvane::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "dist/assets");
  std::ofstream(dir.path() / "dist/assets/a.js") << "let a";
  // The file really exists beside dist, so the failed open below comes from the refused path and
  // not from a missing file.
  std::ofstream(dir.path() / "secret.txt") << "outside";
  auto disk = MakeDirectoryTree((dir.path() / "dist").string());
  auto js = disk->Open("/assets/a.js");
  ASSERT_TRUE(js) << js.error();
  EXPECT_EQ(js->Bytes(), "let a");
  EXPECT_FALSE(disk->Open("/../secret.txt"));
  // This dist was given no index.html, unlike the embedded tree above.
  EXPECT_FALSE(disk->Open("/index.html"));
}

// -l serves whatever sits in ./frontend/dist: anything that is not a readable
// regular file is an error text for the host's error answer, never a fault.
TEST(FileTree, DirectoriesMissingAndUnreadableFilesAreErrorsNotFaults) {
  orvane::testing::TempDir dir;
  auto dist = dir.path() / "dist";
  std::filesystem::create_directories(dist / "assets");
  std::ofstream(dist / "index.html") << "<html>";
  std::ofstream(dist / "locked.js") << "let a";
  std::filesystem::permissions(dist / "locked.js", std::filesystem::perms::none);
  // A blocking open of a pipe for reading waits for a writer, and none ever comes here, so the
  // file's type has to be found out without such a wait.
  ASSERT_EQ(::mkfifo((dist / "pipe.js").c_str(), 0600), 0);
  std::filesystem::create_directory_symlink(dist / "assets", dist / "linked");
  auto disk = MakeDirectoryTree(dist.string());
  struct Case {
    std::string request;
    std::string errorHas;
  };
  std::vector<Case> cases = {
      {"/assets", "is a directory"},   {"/assets/", "is a directory"},     {"/linked", "is a directory"},
      {"/missing.js", "No such file"}, {"/pipe.js", "not a regular file"},  // and it must not hang
  };
  // Root reads any file whatever its mode; the mode check only means
  // something for other users.
  if (::geteuid() != 0) cases.push_back({"/locked.js", "Permission denied"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Starts out as a success, so a throwing Open cannot pass for an error result in the check
    // below.
    text::Result<FileContent> content = FileContent{};
    EXPECT_NO_THROW(content = disk->Open(c.request));
    ASSERT_FALSE(content);
    EXPECT_NE(content.error().find(c.errorHas), std::string::npos) << content.error();
  }
  auto index = disk->Open("/");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->Bytes(), "<html>");
}

TEST(WindowOrigin, OnlyThePageOriginIsAccepted) {
  EXPECT_TRUE(platform::IsAcceptedOrigin("orvane://localhost"));
  EXPECT_FALSE(platform::IsAcceptedOrigin("http://evil.example"));
  EXPECT_FALSE(platform::IsAcceptedOrigin("orvane://localhost.evil"));
  EXPECT_FALSE(platform::IsAcceptedOrigin(""));
#ifndef ORVANE_DEV_WINDOW
  EXPECT_FALSE(platform::IsAcceptedOrigin("http://localhost:5173"));
#endif
}

}  // namespace
}  // namespace orvane::window
