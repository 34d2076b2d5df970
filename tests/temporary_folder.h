// A fixture with a fresh folder of its own under /tmp for each test,
// removed with all it holds when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>

class TemporaryFolderTest : public ::testing::Test {
 protected:
  // The folder's name begins with `prefix`.
  explicit TemporaryFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    std::string name = "/tmp/" + prefix_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir = name;
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;

 private:
  std::string prefix_;
};
