// One run per working folder: a second run on the same folder would fight
// the first over the browser profile, the log and token.txt.
#pragma once

#include <string>

namespace tolvanek {

class FolderLock {
 public:
  // Takes the lock file cef/tolvanek.lock in the folder (creating cef/).
  // On failure Held() is false and Error() says why (naming the other run's
  // process id when known).
  explicit FolderLock(const std::string& exeDir);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace tolvanek
