// SPDX-License-Identifier: Apache-2.0
#include "tests/network/endless_printer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace morv::test {

// A listening socket on a free loopback port, whose number goes to `port`; -1 on failure.
int LoopbackListener(int* port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    if (listener >= 0) close(listener);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return listener;
}

EndlessPrinter::EndlessPrinter(bool drip) : drip_(drip), listener_(LoopbackListener(&port_)) {
  EXPECT_GE(listener_, 0);
  thread_ = std::thread([this] { Serve(); });
}

EndlessPrinter::~EndlessPrinter() {
  shutdown(listener_, SHUT_RDWR);
  thread_.join();
  close(listener_);
}

void EndlessPrinter::Serve() {
  const int client = accept(listener_, nullptr, nullptr);
  if (client < 0) return;
  char request[4096];
  (void)!read(client, request, sizeof request);
  // The answer's head: HTTP, then the IPP header and the start of the printer attributes.
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string ipp_head("\x02\x00\x00\x00\x00\x00\x00\x01\x04", 9);
  head += Chunk(ipp_head);
  // One value of printer-info after another, without end.
  const std::string name = "printer-info";
  std::string value(200, 'x');
  std::string attribute = "\x41" + std::string("\x00", 1) + static_cast<char>(name.size()) + name +
                          std::string("\x00", 1) + static_cast<char>(value.size()) + value;
  std::string more;
  for (int i = 0; i < 64; ++i) more += attribute;
  bool ok = Send(client, head);
  for (size_t at = 0; ok && sent_ < (size_t{1} << 32); ++at) {
    if (drip_) {
      ok = Send(client, Chunk(more.substr(at % more.size(), 1)));
      // A second between bytes, unless the asker hangs up meanwhile (the rest of what it
      // says is read and dropped).
      pollfd peer = {client, POLLIN, 0};
      if (poll(&peer, 1, 1000) > 0 && read(client, request, sizeof request) <= 0) break;
    } else {
      ok = Send(client, Chunk(more));
    }
  }
  close(client);
}
std::string EndlessPrinter::Chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}
bool EndlessPrinter::Send(int fd, const std::string& data) {
  const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
  if (n > 0) sent_ += static_cast<size_t>(n);
  return n == static_cast<ssize_t>(data.size());
}

}  // namespace morv::test
