// A small tmpfs mounted on a folder for the life of a test: a disk that
// fills up, or one that can be made read-only, without touching the host's.
// Mounting needs root and permission to mount; where either is missing the
// test skips with the reason.
#pragma once

#include <string>

class SmallMount {
 public:
  // Mounts a tmpfs of `size` (as the mount option takes it, e.g. "256k") on
  // the folder `at`, made if it is missing.
  SmallMount(const std::string& at, const std::string& size);
  ~SmallMount();  // unmounts, before the temporary folder is removed
  SmallMount(const SmallMount&) = delete;
  SmallMount& operator=(const SmallMount&) = delete;

  // Returns true iff the tmpfs is mounted; else why() says why not.
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Returns true iff the mount could be made read-only.
  bool make_read_only();

 private:
  std::string at_;
  bool mounted_ = false;
  std::string why_;
};
