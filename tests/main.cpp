// The test program's entry. Like the app, it ends at once when its work is done: background threads of
// the run time, tunnels and drivers are not torn down by static destructors while they still run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(result);
}
