// SPDX-License-Identifier: MIT
// The log of an agent with a mesh: its server's lines and its mesh's go to one stream, each line
// whole and one at a time, so that a reader (journald, a test) can follow both in the order
// they happened.
#pragma once

#include <iosfwd>
#include <mutex>
#include <ostream>
#include <string>

#include "run/LineSink.h"

namespace quillmere::cli::mesh {

class TAgentLog {
 public:
  explicit TAgentLog(std::ostream& out) : FOut(out) {}
  TAgentLog(const TAgentLog&) = delete;
  TAgentLog& operator=(const TAgentLog&) = delete;

  // The server's stream: one writer at a time (the server holds a lock of its own around each
  // line), its lines handed on whole.
  std::ostream& Server() { return FServer; }
  // A line of the mesh, "quillmere-cli agent: mesh: " before it; from any thread.
  void Mesh(const std::string& line) { Write("quillmere-cli agent: mesh: " + line); }

 private:
  void Write(const std::string& line) {
    std::lock_guard lock(FLock);
    FOut << line << std::endl;
  }

  std::ostream& FOut;
  std::mutex FLock;
  TLineSink FSink{[this](std::string line) { Write(line); }};
  std::ostream FServer{&FSink};
};

}  // namespace quillmere::cli::mesh
