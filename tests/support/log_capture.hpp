#pragma once

// Sends every log record of the program's targets to a temporary file for one test.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "log/logging.hpp"

namespace ladderscope::testing {

class LogCapture {
 public:
  LogCapture() {
    static int counter = 0;
    path_ =
        std::filesystem::temp_directory_path() / ("ladderscope-test-" + std::to_string(::getpid()) +
                                                  "-" + std::to_string(++counter) + ".log");
    (void)log::open_file(path_.string());
    log::LogFilter filter;
    (void)filter.add("ladderscope=trace");
    log::install(filter);
  }
  ~LogCapture() {
    log::reset();
    std::filesystem::remove(path_);
  }

  std::string text() const {
    std::ifstream in(path_);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // Waits until the log holds `needle`; true if it does within the timeout.
  bool wait_for(const std::string& needle,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text().find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Waits until `needle` occurs `times` times; true if it does within the timeout.
  bool wait_for_count(const std::string& needle, std::size_t times,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count(needle) < times) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::size_t count(const std::string& needle) const {
    const std::string all = text();
    std::size_t n = 0;
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace ladderscope::testing
