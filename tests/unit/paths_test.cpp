/*
 * Tests the path helpers. FolderPart, NamePart and CombinePath split and join at '/' only.
 * ExtensionOf and ChangeExtension look only inside the name part. EnsureFolder creates folders
 * without ever throwing. ResolveOutputPath places bare names under the executable folder's "out".
 * The characters < > | ", control characters and an embedded NUL make the helpers that check names
 * throw PathError.
 */
#include "actions/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/base/files.h"

namespace tolvanek {
namespace {

namespace fs = std::filesystem;

// The folder part keeps its trailing slash, so folder plus name rebuilds the input; the loop
// checks this for every case.
TEST(Paths, FolderAndNameSplitAtTheLastSlash) {
  struct Case {
    const char* p;
    const char* folder;
    const char* name;
  } cases[] = {
      {"", "", ""},
      {"a.pdf", "", "a.pdf"},
      {"/", "/", ""},
      {"/r.pdf", "/", "r.pdf"},
      {"a/b/c.pdf", "a/b/", "c.pdf"},
      {"sub/", "sub/", ""},
      {"a\\b.pdf", "", "a\\b.pdf"},  // backslash and colon are name characters here
      {"c:x.pdf", "", "c:x.pdf"},
      {"a//b", "a//", "b"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(FolderPart(c.p), c.folder) << c.p;
    EXPECT_EQ(NamePart(c.p), c.name) << c.p;
    EXPECT_EQ(FolderPart(c.p) + NamePart(c.p), c.p);
  }
}

// An absolute second part replaces the first. A '/' is inserted unless the first part already ends
// in one, so "a:" and "a\\" still get a slash. An empty part on either side returns the other part
// without checking it.
TEST(Paths, CombinePath) {
  struct Case {
    const char* a;
    const char* b;
    const char* out;
  } cases[] = {
      {"", "b", "b"},        {"", "x<y", "x<y"},  // an empty first part skips the check
      {"a<", "", "a<"},      {"a", "b", "a/b"},         {"a/", "b", "a/b"},
      {"a", "/b", "/b"},     {"/x/", "/b", "/b"},       {"a:", "b", "a:/b"},
      {"a\\", "b", "a\\/b"}, {"a", "b/c*?", "a/b/c*?"},  // * and ? are allowed
  };
  for (auto& c : cases) EXPECT_EQ(CombinePath(c.a, c.b), c.out) << c.a << " + " << c.b;

  // Each pair carries a forbidden character in one of its parts. The last pair shows that an
  // absolute second part is checked too.
  const char* bad[][2] = {{"a<", "b"},    {"a", "b>"},    {"a|", "b"},  {"a", "\"b"},
                          {"a\x01", "b"}, {"a", "b\x1F"}, {"a", "/b\n"}};
  for (auto& c : bad) EXPECT_THROW(CombinePath(c[0], c[1]), PathError) << c[0] << " + " << c[1];
}

// The extension starts at the last dot of the name part and keeps that dot. "d.x/f" has none, and
// ".pdf" counts wholly as an extension. The case of the new extension is used as given.
TEST(Paths, ExtensionOfAndChangeExtension) {
  struct Case {
    const char* p;
    const char* ext;
    const char* asPdf;  // ChangeExtension(p, ".pdf")
  } cases[] = {
      {"", "", ""},
      {"report", "", "report.pdf"},
      {"report.txt", ".txt", "report.pdf"},
      {"Report.PDF", ".PDF", "Report.pdf"},
      {"a.b.c", ".c", "a.b.pdf"},
      {"file.", ".", "file.pdf"},
      {".pdf", ".pdf", ".pdf"},
      {"sub/", "", "sub/.pdf"},
      {"d.x/f", "", "d.x/f.pdf"},
      {"/out/a.png", ".png", "/out/a.pdf"},
      {"a\\b.c", ".c", "a\\b.pdf"},
      {"what?.*", ".*", "what?.pdf"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(ExtensionOf(c.p), c.ext) << c.p;
    EXPECT_EQ(ChangeExtension(c.p, ".pdf"), c.asPdf) << c.p;
  }
  // The new extension loses at most one leading dot before a single dot is added. So "png" and
  // ".png" both give "a.png", "" gives "a.", and ".." gives "a..".
  EXPECT_EQ(ChangeExtension("a.txt", "png"), "a.png");  // leading dot optional
  EXPECT_EQ(ChangeExtension("a.txt", ""), "a.");
  EXPECT_EQ(ChangeExtension("a", ".."), "a..");  // only one dot removed

  for (const char* p : {"x<y.pdf", "a>b", "a|b.c", "q\"", "tab\t.pdf", "\x1F"}) {
    EXPECT_THROW(ExtensionOf(p), PathError) << p;
    EXPECT_THROW(ChangeExtension(p, ".pdf"), PathError) << p;
  }
  // The explicit length 6 keeps the NUL inside the string rather than ending it.
  const std::string withNul("n\0.pdf", 6);
  EXPECT_THROW(ExtensionOf(withNul), PathError);
  EXPECT_THROW(ChangeExtension(withNul, ".pdf"), PathError);
}

class PathsOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and exeDir_ ends in '/' as an executable folder
    // would.
    root_ = fs::temp_directory_path() / ("paths_test_" + std::to_string(::getpid()));
    fs::create_directories(root_);
    exeDir_ = root_.string() + "/";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  std::string exeDir_;
};

// EnsureFolder handles nested paths, a trailing slash, an existing folder and the empty path. A
// symlink to a folder is left as a link. A file in the way stays untouched and produces no
// exception.
TEST_F(PathsOnDisk, EnsureFolderCreatesParentsAndNeverReports) {
  std::string deep = (root_ / "a" / "b" / "c").string();
  EnsureFolder(deep);
  EXPECT_TRUE(FolderExists(deep));
  EnsureFolder(deep);  // exists already
  EnsureFolder(deep + "/d/");
  EXPECT_TRUE(FolderExists(deep + "/d"));
  EnsureFolder("");

  fs::create_directory_symlink(root_ / "a", root_ / "link");
  EnsureFolder((root_ / "link").string());  // a link to a folder counts
  EXPECT_TRUE(fs::is_symlink(root_ / "link"));

  std::ofstream(root_ / "file") << "x";
  EXPECT_NO_THROW(EnsureFolder((root_ / "file" / "sub").string()));
  EXPECT_NO_THROW(EnsureFolder((root_ / "file").string()));
  EXPECT_TRUE(FileExists((root_ / "file").string()));
}

// A path with a folder part comes back unchanged and unchecked, and "out" is not created. A bare
// name or an empty path resolves into exeDir_ + "out", which is created first. An empty path takes
// the default name, and no default gives nullopt. For example, "report" with default "output.png"
// gives out/report, because the default's extension is not applied.
TEST_F(PathsOnDisk, ResolveOutputPath) {
  std::string out = exeDir_ + "out";
  struct Case {
    std::string path;
    std::optional<std::string> def;
    std::optional<std::string> result;
    bool createsOut;
  } cases[] = {
      {"sub/r.pdf", "output.pdf", "sub/r.pdf", false},  // relative folder: unchanged
      {"/abs/r.pdf", "output.pdf", "/abs/r.pdf", false},
      {"sub/", "output.pdf", "sub/", false},
      {"x<y/r.pdf", "output.pdf", "x<y/r.pdf", false},  // unchecked with a folder
      {"", "output.pdf", out + "/output.pdf", true},
      {"", std::nullopt, std::nullopt, true},
      {"report", "output.png", out + "/report", true},
      {"a b*.pdf", std::nullopt, out + "/a b*.pdf", true},
  };
  for (auto& c : cases) {
    fs::remove_all(out);
    EXPECT_EQ(ResolveOutputPath(c.path, c.def, exeDir_), c.result) << c.path;
    EXPECT_EQ(FolderExists(out), c.createsOut) << c.path;
  }

  // A bad name fails only after "out" was made.
  fs::remove_all(out);
  // The bad default name in the second call is rejected just as the bad path is.
  EXPECT_THROW(ResolveOutputPath("x<y.pdf", "output.pdf", exeDir_), PathError);
  EXPECT_TRUE(FolderExists(out));
  EXPECT_THROW(ResolveOutputPath("", std::string("bad|name"), exeDir_), PathError);

  // An executable folder without the trailing slash still gets one.
  EXPECT_EQ(ResolveOutputPath("r.pdf", std::nullopt, root_.string()), out + "/r.pdf");
}

}  // namespace
}  // namespace tolvanek
