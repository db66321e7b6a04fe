/*
 * Tests WriteOutputFile against a temporary folder. A write creates missing parent folders, stores
 * the bytes exactly (including NUL and high bytes), and replaces an existing file so that shorter
 * content leaves no old tail. A bad target throws runtime_error naming the file, and leaves
 * existing files and folders unchanged with nothing added.
 */
#include "actions/output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "temp_folder.h"

namespace tolvanek {
namespace {

namespace fs = std::filesystem;

using test::ReadAll;

class OutputFileTest : public ::testing::Test {
 protected:
  // directory_iterator order is unspecified, so a listing with several entries is sorted before it
  // is compared.
  std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }
  test::TempFolder temp_{"outfile"};
  const fs::path root_ = temp_.Path();
};

TEST_F(OutputFileTest, CreatesFoldersAndReplacesWholeFiles) {
  fs::path target = root_ / "a" / "b" / "shot.png";
  const std::string bytes("\x89PNG\0\x01\xff", 7);
  WriteOutputFile(target.string(), bytes);
  EXPECT_EQ(ReadAll(target), bytes);

  WriteOutputFile(target.string(), "short");
  EXPECT_EQ(ReadAll(target), "short");
  // Only shot.png remains, so no side file from the write is left in the folder.
  EXPECT_EQ(Names(target.parent_path()), std::vector<std::string>{"shot.png"});
}

TEST_F(OutputFileTest, FailuresThrowAndLeaveNothingBehind) {
  fs::create_directories(root_ / "dir");
  std::ofstream(root_ / "file") << "keep";

  // The empty path, a folder, a path ending in a slash, and a path through a regular file must
  // each fail.
  const std::string targets[] = {
      "",
      (root_ / "dir").string(),             // a folder is in the way
      (root_ / "dir").string() + "/",       // no file name
      (root_ / "file" / "x.png").string(),  // a file stands where the folder should be
  };
  for (auto& t : targets) {
    SCOPED_TRACE(t);
    EXPECT_THROW(WriteOutputFile(t, "data"), std::runtime_error);
  }
  try {
    WriteOutputFile((root_ / "file" / "x.png").string(), "data");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("x.png"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadAll(root_ / "file"), "keep");
  EXPECT_TRUE(fs::is_empty(root_ / "dir"));
  auto names = Names(root_);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dir", "file"}));
}

}  // namespace
}  // namespace tolvanek
