// Entry of the Windows suites: the process ends the way the program does,
// without static destructors or joins, once the results are out. The gRPC
// runtime's teardown under Wine has been seen to wait for good on threads of
// its own after every test had passed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
