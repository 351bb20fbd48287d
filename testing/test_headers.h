// Headers that nearly every test program includes: GoogleTest and the
// standard library's usual suspects. A build tree compiles them once and
// every test program reuses the result (cmake/VanrixHelpers.cmake), which
// takes about half of each test program's compile time away. A test still
// includes what it uses; this list only saves the work.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>
