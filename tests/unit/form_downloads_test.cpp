// The window's side of downloads: what it records as written and what it
// logs, with the browser played by the fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/form.h"
#include "app/log.h"
#include "fake_browser.h"
#include "platform/base/files.h"

namespace tolvanek {
namespace {

namespace fs = std::filesystem;

class FormDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tolvanek-formdl-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "cmd.txt") << "";
    SetStatusSink([this](std::string_view t) { log.emplace_back(t); });
    form = std::make_unique<TForm1>(loop, browser, AppPaths::ForFolder(dir.string()),
                                    StartOptions{"/usr/bin/chromium", true, false});
    loop.OnMessage = [this](uint32_t m) { form->Dispatch(m); };
    form->OnClosed = [this] { closed = true; };
    form->OnSummary = [](const std::string&) {};
    form->FormShow();
    browser.OnAfterCreated();
    loop.RunFor(10);
  }
  void TearDown() override {
    form.reset();
    SetStatusSink(nullptr);
    CloseLogFileForTests();
    fs::remove_all(dir);
  }
  void DownloadFile(const std::string& url, const std::string& path) {
    form->Chromium1ProcessMessageReceived(PageContext{}, {"Ext.DownloadFile", {url, path}});
  }
  size_t Logged(const std::string& line) const {
    return static_cast<size_t>(std::count(log.begin(), log.end(), line));
  }
  // files_written of the run summary the close wrote.
  std::vector<std::string> FilesWritten() const {
    for (const auto& e : fs::directory_iterator(dir / "log")) {
      if (e.path().extension() != ".json") continue;
      auto j = nlohmann::json::parse(ReadFileBytes(e.path().string()));
      return j.at("files_written").get<std::vector<std::string>>();
    }
    ADD_FAILURE() << "no run summary";
    return {};
  }

  fs::path dir;
  EventLoop loop;
  FakeBrowser browser;
  std::unique_ptr<TForm1> form;
  std::vector<std::string> log;
  bool closed = false;
};

TEST_F(FormDownloadsTest, TheSummaryNamesTheFilesUnderTheNamesTheyWereSavedAs) {
  std::string out = (dir / "out").string() + "/";
  DownloadFile("http://h/1", "same.bin");
  browser.downloadSavedAs = out + "same (2).bin";
  DownloadFile("http://h/2", "same.bin");
  form->Dispatch(WM_CLOSE);
  ASSERT_TRUE(closed);
  // Both were asked for under the same name; the browser chose the second's.
  EXPECT_EQ(std::count(browser.calls.begin(), browser.calls.end(),
                       "download http://h/2 -> " + out + "same.bin"),
            1);
  EXPECT_EQ(FilesWritten(), (std::vector<std::string>{out + "same.bin", out + "same (2).bin"}));
}

TEST_F(FormDownloadsTest, TheHostsOwnDownloadIsLoggedAsItBeginsAndNeedsNoAnswer) {
  browser.holdDownloads = true;
  DownloadFile("http://h/1", "a.bin");
  EXPECT_EQ(Logged("Chromium1BeforeDownload"), 0u) << "DownloadFile itself logs nothing";
  browser.OnBeforeDownload(DownloadItem{"G1", "http://h/1", "a.bin"}, nullptr);
  EXPECT_EQ(Logged("Chromium1BeforeDownload"), 1u);
  ASSERT_EQ(browser.heldDownloads.size(), 1u);
  browser.heldDownloads[0](true, (dir / "out" / "a.bin").string());
  // Not taken for a download of the page's: the close does not wait for it.
  form->Dispatch(WM_CLOSE);
  EXPECT_TRUE(closed);
  // A download the page starts is still answered with the latest target.
  std::string answer;
  browser.OnBeforeDownload(DownloadItem{"G2", "http://h/p", "p.bin"},
                           [&answer](std::string path) { answer = path; });
  EXPECT_EQ(answer, (dir / "out" / "a.bin").string());
  EXPECT_EQ(Logged("Chromium1BeforeDownload"), 2u);
}

}  // namespace
}  // namespace tolvanek
