// SPDX-License-Identifier: Apache-2.0
// Printers on loopback that misbehave, for the tests of asking a printer over IPP.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace morv::test {

/// A listening socket on a free loopback port, whose number goes to `port`; -1 on failure.
int LoopbackListener(int* port);

// A printer on loopback that answers Get-Printer-Attributes with attributes that never end:
// as fast as it can, or one byte a second. It counts the bytes it got out.
class EndlessPrinter {
 public:
  explicit EndlessPrinter(bool drip);
  ~EndlessPrinter();
  std::string uri() const { return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print"; }
  size_t sent() const { return sent_; }

 private:
  void Serve();
  static std::string Chunk(const std::string& data);
  bool Send(int fd, const std::string& data);

  bool drip_;
  int port_ = 0;
  int listener_ = -1;
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

}  // namespace morv::test
