/*
 * Raises errors at a known source location and checks the returned code and the captured report,
 * whose address is derived from that location.
 */
#include "console/failure.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <source_location>
#include <string>

#include "tests/test_support.h"

namespace {

TEST(FailureTest, ReportIsByteExact) {
  watch_run_end();
  // Taken once and shared, so both reports and the expected addresses refer to the same line.
  std::source_location here = std::source_location::current();
  EXPECT_EQ(error_of([&] { raise_error(errors::illegal_function_call, here); }), 5);
  EXPECT_EQ(captured_report(),
            "\r\nIllegal function call in module BLORFT2  at address " + call_site_address(here) + "\r\n");
  // The next check reads from the start of the capture, so the first report must go.
  captured_report().clear();
  EXPECT_EQ(error_of([&] { raise_error(8, here); }), 8);
  const std::string unprintable = "\r\nUnprintable error in module BLORFT2  at address ";
  EXPECT_EQ(captured_report().substr(0, unprintable.size()), unprintable);
  std::string address = call_site_address(here);
  ASSERT_EQ(address.size(), 9u);
  EXPECT_EQ(address[4], ':');
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8})
    EXPECT_TRUE(std::isdigit(address[i]) || (address[i] >= 'A' && address[i] <= 'F')) << address;
  char line[5];
  std::snprintf(line, sizeof line, "%04X", here.line());
  EXPECT_EQ(address.substr(5), line);
}

}  // namespace
