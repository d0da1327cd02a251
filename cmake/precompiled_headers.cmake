# Precompiled headers: the standard, Boost.Asio and logging headers that most of the project's
# files include, parsed once per program instead of in every file. Only outside headers, never
# the project's own, so that editing a project header rebuilds no precompiled header, and the
# generated header names no folder of the checkout (a fresh clone then reuses ccache's entries;
# scripts/ccache-env sets the sloppiness that caching precompiled headers needs).
set(LADDERSCOPE_PCH_COMMON
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <deque> <filesystem> <functional>
  <memory> <mutex> <optional> <span> <string> <string_view> <utility> <variant> <vector>
  <boost/container/small_vector.hpp> <boost/unordered/unordered_flat_map.hpp>
  <fmt/format.h> <spdlog/logger.h>
  <boost/asio/any_completion_handler.hpp> <boost/asio/any_io_executor.hpp>
  <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp> <boost/asio/experimental/awaitable_operators.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/this_coro.hpp>
  <boost/asio/use_awaitable.hpp> <boost/circular_buffer.hpp>)
# The test programs add GoogleTest and what the tests themselves drive Asio with.
set(LADDERSCOPE_PCH_TESTS ${LADDERSCOPE_PCH_COMMON}
  <fstream> <thread> <boost/asio/io_context.hpp> <boost/asio/use_future.hpp>
  <gtest/gtest.h> <gmock/gmock.h>)
# clang stamps its precompiled headers with a time, which would defeat ccache for every file
# compiled with them; the fuzz build (clang) parses the headers as written.
if(LADDERSCOPE_FUZZ)
  set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON)
endif()
