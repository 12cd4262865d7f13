/*
 * Mounts a tmpfs while the object is built and detaches it when it is destroyed; if the root check
 * or the mount call fails, why_ keeps the reason and nothing is unmounted later.
 */
#include "tests/small_mount.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

SmallMount::SmallMount(const std::string& at, const std::string& size)
    : at_(fs::absolute(at).string()) {
  if (::geteuid() != 0) {
    why_ = "mounting a small tmpfs needs root";
    return;
  }
  std::error_code ec;
  fs::create_directory(at_, ec);
  const std::string options = "size=" + size;
  mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  if (!mounted_) why_ = "cannot mount a tmpfs on " + at_ + ": " + std::strerror(errno);
}

SmallMount::~SmallMount() {
  // MNT_DETACH lets the unmount go through even while a file there is still open.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

bool SmallMount::make_read_only() {
  return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}
