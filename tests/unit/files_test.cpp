/*
 * These tests cover WriteFileAtomic, which replaces a file's content in one step. The replaced
 * file's permission bits, and its owner and group when run as the superuser, must carry over,
 * while a new file gets 0644 less the umask. With LinkAtTarget::Follow the write goes through
 * relative, absolute, chained and dangling links to the final target and leaves the links in
 * place; with Replace, a link at the name is swapped for a regular file. Failures must name the
 * path and leave the folder unchanged. The fixture works in a TempFolder, and Entries lists it
 * recursively, so any leftover temporary file shows.
 */
#include "platform/base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "temp_folder.h"

namespace tolvanek {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::TempFolder;

class WriteFileAtomicTest : public ::testing::Test {
 protected:
  std::string At(const std::string& name) const { return (dir_.Path() / name).string(); }
  // chmod after the write sets the exact mode whatever the umask is.
  void Put(const std::string& name, const std::string& bytes, mode_t mode) {
    WriteFileAtomic(At(name), bytes);
    ASSERT_EQ(::chmod(At(name).c_str(), mode), 0);
  }
  // lstat inspects a link itself rather than its target. The mask keeps the permission, setuid,
  // setgid and sticky bits and drops the file type.
  mode_t ModeOf(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::lstat(At(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }
  bool IsLink(const std::string& name) const {
    struct stat st {};
    return ::lstat(At(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  // recursive_directory_iterator does not follow directory links by default, so to-folder shows up
  // as an entry and is not descended.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(dir_.Path()))
      names.insert(e.path().lexically_relative(dir_.Path()).string());
    return names;
  }

  TempFolder dir_{"files_test"};
};

TEST_F(WriteFileAtomicTest, ReplacedFileKeepsItsPermissionBits) {
  for (LinkAtTarget link : {LinkAtTarget::Replace, LinkAtTarget::Follow}) {
    // The same file is rewritten on every iteration, and Put resets its mode each time. Even the
    // read-only 0444 file gets the new content and keeps 0444.
    for (mode_t mode : {0600, 0640, 0444, 0755}) {
      SCOPED_TRACE(std::to_string(mode) + (link == LinkAtTarget::Follow ? " follow" : " replace"));
      Put("secret.ini", "ProxyPassword=old\r\n", mode);
      WriteFileAtomic(At("secret.ini"), "ProxyPassword=new\r\n", true, link);
      EXPECT_EQ(ReadAll(At("secret.ini")), "ProxyPassword=new\r\n");
      EXPECT_EQ(ModeOf("secret.ini"), mode);
    }
  }
}

TEST_F(WriteFileAtomicTest, NewFileGetsTheUsualModeLessTheUmask) {
  // The umask can only be read by setting it, so it is set to 022 and the old value is put back at
  // once. With a mask of 077 the expected mode is 0644 & ~077 = 0600.
  mode_t mask = ::umask(022);
  ::umask(mask);
  WriteFileAtomic(At("new.txt"), "x");
  EXPECT_EQ(ModeOf("new.txt"), 0644 & ~mask);
}

TEST_F(WriteFileAtomicTest, SuperuserKeepsOwnerAndGroupOfReplacedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file away";
  Put("token.txt", "old", 0600);
  // A uid and gid other than the superuser's, so keeping them after the replace is observable.
  ASSERT_EQ(::chown(At("token.txt").c_str(), 65534, 65534), 0);
  WriteFileAtomic(At("token.txt"), "new");
  struct stat st {};
  ASSERT_EQ(::stat(At("token.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The user's own files may be links to a shared copy: the copy is updated,
// keeps its mode, and the link stays a link. Relative, absolute and chained
// links all lead to the same file.
TEST_F(WriteFileAtomicTest, FollowWritesThroughLinksAndKeepsThem) {
  ASSERT_TRUE(fs::create_directory(dir_.Path() / "shared"));
  Put("shared/real.ini", "[Proxy]\r\nProxyPassword=old\r\n", 0600);
  fs::create_directory(dir_.Path() / "app");
  fs::create_symlink("../shared/real.ini", dir_.Path() / "app" / "relative.ini");
  fs::create_symlink(At("shared/real.ini"), dir_.Path() / "app" / "absolute.ini");
  // chained.ini leads to relative.ini, which leads to ../shared/real.ini, so the write must
  // resolve two links.
  fs::create_symlink("relative.ini", dir_.Path() / "app" / "chained.ini");

  for (std::string link : {"app/relative.ini", "app/absolute.ini", "app/chained.ini"}) {
    SCOPED_TRACE(link);
    std::string content = "[Proxy]\r\nProxyPassword=" + link + "\r\n";
    WriteFileAtomic(At(link), content, true, LinkAtTarget::Follow);
    EXPECT_TRUE(IsLink(link));
    EXPECT_EQ(ReadAll(At("shared/real.ini")), content);
    EXPECT_EQ(ModeOf("shared/real.ini"), 0600u);
  }
  // No temporary file remains in either folder, and every link is still present.
  EXPECT_EQ(Entries(), (std::set<std::string>{"app", "app/relative.ini", "app/absolute.ini",
                                              "app/chained.ini", "shared", "shared/real.ini"}));
}

TEST_F(WriteFileAtomicTest, FollowThroughDanglingLinkCreatesItsTarget) {
  fs::create_symlink("later.ini", dir_.Path() / "config.ini");
  // The target is created next to the link, since "later.ini" is relative to the link's folder.
  WriteFileAtomic(At("config.ini"), "a=1", true, LinkAtTarget::Follow);
  EXPECT_TRUE(IsLink("config.ini"));
  EXPECT_EQ(ReadAll(At("later.ini")), "a=1");
}

// Output files must not be redirected by a link someone placed at their name.
TEST_F(WriteFileAtomicTest, ReplaceSwapsTheLinkForAFileAndLeavesItsTargetAlone) {
  Put("victim.txt", "precious", 0600);
  fs::create_symlink("victim.txt", dir_.Path() / "page.pdf");
  WriteFileAtomic(At("page.pdf"), "%PDF", false, LinkAtTarget::Replace);
  EXPECT_FALSE(IsLink("page.pdf"));
  EXPECT_EQ(ReadAll(At("page.pdf")), "%PDF");
  EXPECT_EQ(ReadAll(At("victim.txt")), "precious");
  EXPECT_EQ(ModeOf("victim.txt"), 0600u);

  fs::create_symlink("victim.txt", dir_.Path() / "default.png");
  WriteFileAtomic(At("default.png"), "PNG");  // replacing is what the plain call does
  EXPECT_FALSE(IsLink("default.png"));
  EXPECT_EQ(ReadAll(At("victim.txt")), "precious");
}

// The temporary name must not grow with the target's name: names up to the
// file system's limit of 255 bytes are written, and nothing else is left.
TEST_F(WriteFileAtomicTest, NamesUpToTheFileSystemLimitAreWritten) {
  // The name is padded with n so its total length is the given value; for 255 that is 251 n's plus
  // ".pdf". Writing twice covers both creating the file and replacing it.
  for (size_t length : {241, 250, 255}) {
    for (LinkAtTarget link : {LinkAtTarget::Replace, LinkAtTarget::Follow}) {
      SCOPED_TRACE(length);
      std::string name = std::string(length - 4, 'n') + ".pdf";
      WriteFileAtomic(At(name), "first", false, link);
      WriteFileAtomic(At(name), "second", false, link);
      EXPECT_EQ(ReadAll(At(name)), "second");
      EXPECT_EQ(Entries(), std::set<std::string>{name});
      fs::remove(At(name));
    }
  }
}

TEST_F(WriteFileAtomicTest, FailuresNameTheFileAndLeaveNothingBehind) {
  ASSERT_TRUE(fs::create_directory(dir_.Path() / "folder"));
  Put("folder/inside.txt", "keep", 0644);
  fs::create_symlink("folder", dir_.Path() / "to-folder");
  fs::create_symlink("loop-b", dir_.Path() / "loop-a");
  fs::create_symlink("loop-a", dir_.Path() / "loop-b");
  const std::set<std::string> before = Entries();

  struct Case {
    std::string name;
    LinkAtTarget link;
  };
  // Each case must throw, and none may add a file or remove one, the loop links included.
  for (const Case& c : {Case{"folder", LinkAtTarget::Replace},    // a folder at the name
                        Case{"to-folder", LinkAtTarget::Follow},  // a link to a folder
                        Case{"loop-a", LinkAtTarget::Follow},     // links in a circle
                        Case{"missing/out.pdf", LinkAtTarget::Replace}}) {
    SCOPED_TRACE(c.name);
    try {
      WriteFileAtomic(At(c.name), "content", true, c.link);
      ADD_FAILURE() << "write succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(At(c.name)), std::string::npos) << e.what();
    }
    EXPECT_EQ(Entries(), before);
  }
}

// A file size limit makes the write itself fail, also for the superuser.
TEST_F(WriteFileAtomicTest, FailedWriteKeepsOldContentAndLeavesNoTemporaryFile) {
  Put("config.ini", "[Position]\r\nTop=1\r\n", 0600);
  bool threw = false;
  // The 100-byte write exceeds the 4-byte limit. threw is checked only after the limit is lifted,
  // and the old content must survive with no temporary file beside it.
  test::WithFileSizeLimit(4, [&] {
    try {
      WriteFileAtomic(At("config.ini"), std::string(100, 'x'), true, LinkAtTarget::Follow);
    } catch (const std::runtime_error&) {
      threw = true;
    }
  });

  EXPECT_TRUE(threw);
  EXPECT_EQ(ReadAll(At("config.ini")), "[Position]\r\nTop=1\r\n");
  EXPECT_EQ(Entries(), std::set<std::string>{"config.ini"});
}

}  // namespace
}  // namespace tolvanek
