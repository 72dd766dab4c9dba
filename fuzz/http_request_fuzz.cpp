// libFuzzer target for the tool server's request parser (configure with -DPELMORA_BUILD_FUZZ=ON, build the target
// http_request_fuzz, give it a folder of sample requests as its corpus):
//   build/http_request_fuzz -max_total_time=60
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "assistant/parser_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto problem = pelmora::testing::check_parser_on(input);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
