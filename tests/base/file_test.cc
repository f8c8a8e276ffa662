#include "base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vandrell {
namespace {

// Whether `fd` is open on /dev/null.
bool on_dev_null(int fd) {
  struct stat opened {};
  struct stat null {};
  return ::fstat(fd, &opened) == 0 && ::stat("/dev/null", &null) == 0 &&
         opened.st_rdev == null.st_rdev && S_ISCHR(opened.st_mode);
}

// In a child, so that the test's own descriptors stay as they are: with
// 0, 1 and 2 closed in every combination, each closed one is /dev/null
// afterwards and a later open gets a descriptor above 2.
TEST(StandardDescriptors, EachClosedOneOpensOnDevNull) {
  for (int closed = 1; closed < 8; ++closed) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int fd = 0; fd <= 2; ++fd) {
        if ((closed & (1 << fd)) != 0) ::close(fd);
      }
      open_standard_descriptors();
      int failures = 0;
      for (int fd = 0; fd <= 2; ++fd) {
        if ((closed & (1 << fd)) != 0 && !on_dev_null(fd)) ++failures;
        if (::fcntl(fd, F_GETFD) == -1) ++failures;
      }
      const int next = ::open("/dev/null", O_RDONLY);
      if (next <= 2) ++failures;
      ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "closed mask " << closed;
  }
}

}  // namespace
}  // namespace vandrell
