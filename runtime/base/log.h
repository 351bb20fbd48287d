#pragma once
// The runtime's console log. Start-up lines and every other log line of the
// runtime go through one sink: standard output (flushed per line) unless a
// host or a test installs its own.
#include <chrono>
#include <functional>
#include <string>

namespace vanrix {

using LogSink = std::function<void(const std::string& line)>;

// Writes one line (without its line feed) to the current sink.
void LogLine(const std::string& line);
// printf-style convenience for LogLine.
void LogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Installs a sink; an empty function restores standard output. Returns the
// previous sink.
LogSink SetLogSink(LogSink sink);
// What LogLine does without a sink: the line and a line feed on standard
// output, flushed.
void WriteStandardOutput(const std::string& line);
// A limit as a log line names it: "10 s" for whole seconds, else "300 ms".
std::string SpanText(std::chrono::milliseconds span);

}  // namespace vanrix
