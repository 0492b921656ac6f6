#include "pkg/log/logger.h"

namespace qox::log {

void OstreamSink::Write(std::string_view line) {
  std::lock_guard lk(mu_);
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
}

log::Logger GetLogger(bool console, bool noColor, std::ostream* w) {
  std::shared_ptr<log::Sink> sink;
  if (w) sink = std::make_shared<OstreamSink>(*w);
  auto logger = console ? log::Logger::Console(sink, noColor) : log::Logger::Json(sink);
  return logger.WithLevel(log::Level::Trace);
}

}  // namespace qox::log
