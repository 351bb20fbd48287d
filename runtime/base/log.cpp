/*
 * Sends every log line through one process-wide sink guarded by a mutex, falling back to a locked,
 * flushed write on standard output when none is installed. LogFormat formats into a string and
 * hands it to LogLine, and SetLogSink swaps the sink under the same mutex, so no line reaches a
 * sink while it is being replaced.
 */
#include "runtime/base/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace vanrix {
namespace {

// Function-local statics are built on first call, so logging from another static object's
// constructor does not depend on initialisation order.
std::mutex& SinkMutex() {
    static std::mutex m;
    return m;
}

LogSink& Sink() {
    static LogSink sink;
    return sink;
}

}  // namespace

void WriteStandardOutput(const std::string& line) {
    // One locked write: another thread's output never lands between the
    // line and its end.
    ::flockfile(stdout);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    ::funlockfile(stdout);
}

void LogLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    if (Sink()) {
        // Called with the mutex held, so lines from different threads reach the sink one at a
        // time.
        Sink()(line);
        return;
    }
    WriteStandardOutput(line);
}

void LogFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measures on a copy because vsnprintf consumes its list; "%d items" with 12 gives n = 8 and a
    // 9-byte buffer.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // An empty result or a formatting error (negative n) logs an empty line.
    if (n > 0) {
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<size_t>(n));
    }
    va_end(args);
    LogLine(text);
}

LogSink SetLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    LogSink previous = std::move(Sink());
    Sink() = std::move(sink);
    return previous;
}

std::string SpanText(std::chrono::milliseconds span) {
    const auto ms = span.count();
    // 10000 ms gives "10 s", 1500 ms gives "1500 ms", 0 gives "0 s".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace vanrix
